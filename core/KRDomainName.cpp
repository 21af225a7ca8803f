// InternationalizedDomainName and LocalizeInternationalizedDomainName: the
// Punycode step of internationalised names, label by label.
#include "KRDomainName.h"

#include "KRPunycode.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kAcePrefix[] = "xn--";
constexpr unsigned int kAcePrefixLength = 4;
// The coded label is made in a 500-byte work area, one byte of which stays
// for the terminator.
constexpr unsigned int kMaxCodedLabelBytes = 499;
// Code points of a decoded label: what a 500-byte area holds with its
// terminating 0.
constexpr unsigned int kMaxDecodedCodePoints = 124;

bool HasNonAscii(const std::vector<unsigned int>& label)
{
    for (unsigned int c : label)
        if (c >= 0x80)
            return true;
    return false;
}

void AppendLabel(std::string& out, const std::vector<unsigned int>& label)
{
    if (!HasNonAscii(label)) {
        for (unsigned int c : label)
            out += static_cast<char>(c);
        return;
    }
    // Whatever the coder produced is used: a label too long for the work
    // area keeps the part that fitted.
    char coded[kMaxCodedLabelBytes + 1] = {};
    unsigned int length = kMaxCodedLabelBytes;
    punycode_encode(static_cast<unsigned int>(label.size()), label.data(), nullptr, &length, coded);
    out += kAcePrefix;
    out += coded;
}

// A code point that a UTF-8 text can hold.
bool IsScalarValue(unsigned int c)
{
    return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The decoded form of one label, or the label itself when it is not
// Punycode this side can show.
void AppendLocalizedLabel(CKRString& out, const char* label, unsigned int length)
{
    const CKRString copy(CKRString::kConstructUTF8, label, length);
    bool sevenBit = true;
    for (unsigned int i = 0; i < length; ++i)
        sevenBit = sevenBit && static_cast<unsigned char>(label[i]) < 0x80;
    if (!sevenBit || length < kAcePrefixLength || std::strncmp(label, kAcePrefix, kAcePrefixLength) != 0) {
        out += copy;
        return;
    }
    unsigned int codes[kMaxDecodedCodePoints + 1] = {};
    unsigned int count = kMaxDecodedCodePoints;
    if (punycode_decode(length - kAcePrefixLength, label + kAcePrefixLength, &count, codes, nullptr) !=
        punycode_success) {
        out += copy;
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (!IsScalarValue(codes[i])) {
            out += copy;
            return;
        }
    }
    CKRString decoded;
    decoded.SetFromUTF32(codes, count);
    out += decoded;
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
    out.reserve(100);
    std::vector<unsigned int> label;
    for (unsigned int i = 0; codes != nullptr && codes[i] != 0; ++i) {
        if (codes[i] == '.') {
            AppendLabel(out, label);
            out += '.';
            label.clear();
        } else {
            label.push_back(codes[i]);
        }
    }
    AppendLabel(out, label);
    output = CKRString(CKRString::kConstructUTF8, out.data(), static_cast<unsigned int>(out.size()));
    return output.GetSafeStringPtr();
}

void LocalizeInternationalizedDomainName(const CKRString& name, CKRString& output)
{
    CKRString result;
    const char* text = name.GetSafeStringPtr();
    const unsigned int length = name.GetLength();
    unsigned int start = 0;
    for (unsigned int i = 0; i <= length; ++i) {
        if (i < length && text[i] != '.')
            continue;
        if (start > 0)
            result += '.';
        AppendLocalizedLabel(result, text + start, i - start);
        start = i + 1;
    }
    output = result;
}
