// Test helpers: one window encoded or decoded through a fresh handle, and
// deterministic test data.
#pragma once

#include "Delta.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace delta_test {

using Bytes = std::vector<uint8_t>;

inline Bytes EncodeWindow(const Bytes& source, const Bytes& target)
{
    Deltadisc_t disc;
    disc.data = source.data();
    disc.size = uint32_t(source.size());
    Delta_t* d = deltaOpen(nullptr, DeltaDiff);
    deltaDiscipline(d, source.empty() ? nullptr : &disc);
    uint8_t* out = nullptr;
    int n = diffFiles(d, target.data(), uint32_t(target.size()), &out);
    Bytes enc = n > 0 ? Bytes(out, out + n) : Bytes{};
    deltaClose(d);
    return enc;
}

// Decodes; returns the status (target length or negative) and fills target.
inline int DecodeWindow(const Bytes& source, const Bytes& enc, Bytes& target)
{
    Deltadisc_t disc;
    disc.data = source.data();
    disc.size = uint32_t(source.size());
    Delta_t* d = deltaOpen(source.empty() ? nullptr : &disc, DeltaUnDiff);
    uint8_t* out = nullptr;
    int n = undiffFiles(d, enc.data(), uint32_t(enc.size()), &out);
    target = n > 0 ? Bytes(out, out + n) : Bytes{};
    deltaClose(d);
    return n;
}

inline Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

// Data whose 1 KB blocks differ in their byte ranges, so that block
// signatures tell blocks apart (those of uniform random data all lie within
// about 1% of each other).
inline Bytes Blocky(size_t n, uint32_t seed)
{
    Bytes b = Random(n, seed);
    const Bytes masks = Random(n / 1024 + 1, seed + 1);
    for (size_t i = 0; i < n; ++i)
        b[i] &= uint8_t(masks[i / 1024] | 0x03);
    return b;
}

// Text-like data: words from a small vocabulary, so that 4-byte strings repeat.
inline Bytes Text(size_t n, uint32_t seed)
{
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "branch ", "label ", "commit ", "x "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

// Random letters of an alphabet: '0'/'1' text with "01", DNA with "ACGT".
inline Bytes Letters(size_t n, const char* alphabet, uint32_t seed)
{
    const size_t k = std::char_traits<char>::length(alphabet);
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(alphabet[rng() % k]);
    return b;
}

inline Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

inline Bytes Str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

}  // namespace delta_test
