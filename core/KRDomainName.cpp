// InternationalizedDomainName: the Punycode step of internationalised names.
#include "KRDomainName.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// RFC 3492 Punycode of the code points of one label.
std::string Punycode(const std::vector<uint32_t>& input)
{
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    for (uint32_t c : input)
        if (c < 0x80)
            out += static_cast<char>(c);
    const uint32_t basic = static_cast<uint32_t>(out.size());
    uint32_t handled = basic;
    if (basic > 0)
        out += '-';
    uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < input.size()) {
        uint32_t m = 0xFFFFFFFF;
        for (uint32_t c : input)
            if (c >= n && c < m)
                m = c;
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint32_t c : input) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            uint32_t q = delta;
            for (uint32_t k = base;; k += base) {
                const uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t)
                    break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

}  // namespace

const char* InternationalizedDomainName(const CKRString& name, CKRString& output)
{
    if (name.GetCharLength() == name.GetLength()) {
        output = name;
        return output.GetSafeStringPtr();
    }
    const unsigned int* codes = name.GetUTF32Ptr();
    std::string out;
    std::vector<uint32_t> label;
    auto flush = [&] {
        bool ascii = true;
        for (uint32_t c : label)
            ascii = ascii && c < 0x80;
        if (ascii) {
            for (uint32_t c : label)
                out += static_cast<char>(c);
        } else {
            out += "xn--" + Punycode(label);
        }
        label.clear();
    };
    for (unsigned int i = 0; codes != nullptr && codes[i] != 0; ++i) {
        if (codes[i] == '.') {
            flush();
            out += '.';
        } else {
            label.push_back(codes[i]);
        }
    }
    flush();
    output = CKRString(CKRString::kConstructUTF8, out.data(), static_cast<unsigned int>(out.size()));
    return output.GetSafeStringPtr();
}

