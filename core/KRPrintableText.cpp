/*
 * Walks a text one UTF-8 sequence at a time and replaces bytes that must not be shown raw with a
 * four-character escape. Nothing is copied until the first such byte turns up; from then on a
 * second string collects both escaped and good parts, and replaces the text at the end.
 */
#include "KRPrintableText.h"

#include <cstdio>
#include <string>

namespace {

// The length of the well-formed UTF-8 sequence at bytes (left bytes held),
// 0 when none starts there.
unsigned int SequenceAt(const unsigned char* bytes, unsigned int left)
{
    const unsigned char first = bytes[0];
    // Only a guess from the first byte: a stray 0x80 to 0xBF also gets 2, and the legality check
    // has the last word. Comparing with left first keeps that check inside the text.
    const unsigned int length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    if (length > left || !CKRString::IsLegalUTF8Sequence(bytes, length))
        return 0;
    return length;
}

bool Escaped(unsigned char byte, bool keepLineBreaks)
{
    // Carriage returns are not exempt: "\r\n" keeps its line feed but shows "\x0D" before it.
    if (keepLineBreaks && (byte == '\n' || byte == '\t'))
        return false;
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

void MakePrintableText(CKRString& text, bool keepLineBreaks)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
    const unsigned int length = text.GetLength();
    std::string out;
    bool escaping = false;  // out holds the text up to i
    for (unsigned int i = 0; i < length;) {
        unsigned int sequence = SequenceAt(bytes + i, length - i);
        if (sequence == 1 && Escaped(bytes[i], keepLineBreaks))
            sequence = 0;
        if (sequence != 0 && !escaping) {
            i += sequence;
            continue;
        }
        if (!escaping) {
            out.assign(reinterpret_cast<const char*>(bytes), i);
            escaping = true;
        }
        if (sequence == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
            out += hex;
            // Moves on by one byte only, so what follows a broken lead byte is judged afresh: 0xE2
            // then 'A' at the end gives "\xE2A".
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(bytes + i), sequence);
            i += sequence;
        }
    }
    // bytes points into text, so text may be replaced only after the loop.
    if (escaping)
        text = CKRString(CKRString::kConstructUTF8, out.data(), static_cast<unsigned int>(out.size()));
}

CKRString PrintableText(const CKRString& text)
{
    CKRString printable(text);
    MakePrintableText(printable, false);
    return printable;
}
