// Test helper: an independent reader of one window encoding that lists its
// instructions, using the default code table as RFC 3284 section 5.6 prints
// it (rows of ranges), not the library's table builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcdiff_test {

struct Code
{
    int type1, size1, mode1, type2, size2, mode2;
};

// The 256 codes expanded from the RFC's 21 rows.
inline std::vector<Code> RfcDefaultTable()
{
    enum { NOOP = 0, ADD = 1, RUN = 2, COPY = 3 };
    std::vector<Code> t;
    t.push_back({RUN, 0, 0, NOOP, 0, 0});                        // row 1: index 0
    for (int s = 0; s <= 17; ++s)                                // row 2: [1,18]
        t.push_back({ADD, s, 0, NOOP, 0, 0});
    for (int m = 0; m <= 8; ++m) {                               // rows 3-11: [19,162]
        t.push_back({COPY, 0, m, NOOP, 0, 0});
        for (int s = 4; s <= 18; ++s)
            t.push_back({COPY, s, m, NOOP, 0, 0});
    }
    for (int m = 0; m <= 5; ++m)                                 // rows 12-17: [163,234]
        for (int a = 1; a <= 4; ++a)
            for (int c = 4; c <= 6; ++c)
                t.push_back({ADD, a, 0, COPY, c, m});
    for (int m = 6; m <= 8; ++m)                                 // rows 18-20: [235,246]
        for (int a = 1; a <= 4; ++a)
            t.push_back({ADD, a, 0, COPY, 4, m});
    for (int m = 0; m <= 8; ++m)                                 // row 21: [247,255]
        t.push_back({COPY, 4, m, ADD, 1, 0});
    return t;
}

struct Instr
{
    char type;      // 'A' add, 'R' run, 'C' copy
    uint32_t size;
    int mode;       // COPY only
    uint32_t addr;  // COPY only: the decoded address
    int code;       // the instruction code that carried it
    bool paired;    // shares its code with another instruction
};

struct Window
{
    uint32_t targetLength = 0;
    int indicator = 0;
    std::vector<uint8_t> data, inst, addr;
    std::vector<Instr> instrs;
    bool ok = false;
};

inline bool GetInt(const std::vector<uint8_t>& b, size_t& p, uint32_t& v)
{
    uint64_t x = 0;
    while (p < b.size()) {
        uint8_t c = b[p++];
        x = (x << 7) | (c & 0x7F);
        if (!(c & 0x80)) {
            v = uint32_t(x);
            return true;
        }
    }
    return false;
}

// Disassembles a window encoding with source length srcLen.
inline Window Disassemble(const std::vector<uint8_t>& enc, uint32_t srcLen)
{
    Window w;
    size_t p = 0;
    uint32_t dl, il, al;
    if (!GetInt(enc, p, w.targetLength) || p >= enc.size())
        return w;
    w.indicator = enc[p++];
    if (!GetInt(enc, p, dl) || !GetInt(enc, p, il) || !GetInt(enc, p, al) || p + dl + il + al != enc.size())
        return w;
    w.data.assign(enc.begin() + p, enc.begin() + p + dl);
    w.inst.assign(enc.begin() + p + dl, enc.begin() + p + dl + il);
    w.addr.assign(enc.begin() + p + dl + il, enc.end());
    static const std::vector<Code> table = RfcDefaultTable();
    uint32_t near[4] = {0, 0, 0, 0}, same[768] = {};
    int nextNear = 0;
    size_t ip = 0, ap = 0;
    uint32_t pos = 0;
    while (ip < w.inst.size()) {
        int code = w.inst[ip++];
        const Code& c = table[code];
        bool pair = c.type1 != 0 && c.type2 != 0;
        for (int half = 0; half < 2; ++half) {
            int type = half ? c.type2 : c.type1;
            if (type == 0)
                continue;
            uint32_t size = uint32_t(half ? c.size2 : c.size1);
            if (size == 0 && !GetInt(w.inst, ip, size))
                return w;
            Instr in{type == 1 ? 'A' : type == 2 ? 'R' : 'C', size, 0, 0, code, pair};
            if (type == 3) {
                int mode = half ? c.mode2 : c.mode1;
                uint32_t here = srcLen + pos, v = 0, a;
                if (mode < 6 && !GetInt(w.addr, ap, v))
                    return w;
                if (mode == 0)
                    a = v;
                else if (mode == 1)
                    a = here - v;
                else if (mode < 6)
                    a = near[mode - 2] + v;
                else {
                    if (ap >= w.addr.size())
                        return w;
                    a = same[(mode - 6) * 256 + w.addr[ap++]];
                }
                near[nextNear] = a;
                nextNear = (nextNear + 1) % 4;
                same[a % 768] = a;
                in.mode = mode;
                in.addr = a;
            }
            w.instrs.push_back(in);
            pos += size;
        }
    }
    w.ok = pos == w.targetLength;
    return w;
}

// A compact text of the instructions, as "A3 C5@0m0 R16".
inline std::string Describe(const Window& w)
{
    std::string s;
    for (const Instr& i : w.instrs) {
        if (!s.empty())
            s += ' ';
        s += i.type + std::to_string(i.size);
        if (i.type == 'C')
            s += '@' + std::to_string(i.addr) + 'm' + std::to_string(i.mode);
    }
    return s;
}

}  // namespace vcdiff_test
