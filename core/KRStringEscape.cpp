// CKRString escapes that make a text fit for another medium.
#include "KRString.h"

#include <cstring>
#include <string>

void CKRString::EscForJS()
{
    if (IsEmpty())
        return;
    ReplaceCharSequence("\\", "\\\\");
    ReplaceCharSequence("\"", "\\\"");
    ReplaceCharSequence("'", "\\'");
    // CR LF first, so that the pair becomes one escape; the LFs left then
    // become escapes of their own.
    ReplaceCharSequence("\r\n", "\\n");
    ReplaceCharSequence("\n", "\\n");
}

namespace
{
// The HTML escapes, in the order of their table (double quote first).
const char* const kTagsHTML[4][2] = {{"\"", "&quot;"}, {">", "&gt;"}, {"<", "&lt;"}, {"'", "&#39;"}};
}  // namespace

bool CKRString::XtoE()
{
    if (IsEmpty())
        return true;
    bool all = true;
    for (int i = 3; i >= 0; --i)
        all = ReplaceCharSequence(kTagsHTML[i][0], kTagsHTML[i][1]) && all;
    return all;
}

bool CKRString::EtoX()
{
    if (IsEmpty())
        return true;
    bool all = true;
    for (int i = 3; i >= 0; --i)
        all = ReplaceCharSequence(kTagsHTML[i][1], kTagsHTML[i][0]) && all;
    return all;
}

namespace
{
// The XML escapes, in the order they are applied: '&' first, then the
// control bytes that XML 1.0 cannot carry (TAB, LF and CR stay).
struct XMLTag {
    char character[2];
    const char* entity;
};
constexpr XMLTag kTagsXML[31] = {
    {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"},
    {"\x01", ""}, {"\x02", ""}, {"\x03", ""}, {"\x04", ""}, {"\x05", ""}, {"\x06", ""}, {"\x07", ""},
    {"\x08", ""}, {"\x0B", ""}, {"\x0C", ""}, {"\x0E", ""}, {"\x0F", ""}, {"\x10", ""}, {"\x11", ""},
    {"\x12", ""}, {"\x13", ""}, {"\x14", ""}, {"\x15", ""}, {"\x16", ""}, {"\x17", ""}, {"\x18", ""},
    {"\x19", ""}, {"\x1A", ""}, {"\x1B", ""}, {"\x1C", ""}, {"\x1D", ""}, {"\x1E", ""}, {"\x1F", ""},
};

// The text with its tags dropped. A '<' starts a tag unless the next byte
// is LF, '<' or the end ("<>" is dropped whole); the tag runs to the next
// '>' and is kept when a '<' (or, with lfEndsTag, an LF) or the end comes
// first.
std::string WithoutTags(const char* text, bool lfEndsTag)
{
    const size_t n = std::strlen(text);
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            out += text[i++];
            continue;
        }
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (next == '>') {
            i += 2;
            continue;
        }
        size_t end = i + 1;
        if (next != '\n' && next != '\0' && next != '<') {
            while (end < n && text[end] != '>' && text[end] != '<' && !(lfEndsTag && text[end] == '\n'))
                ++end;
            if (end < n && text[end] == '>') {
                i = end + 1;
                continue;
            }
        }
        out += '<';
        ++i;
    }
    return out;
}
}  // namespace

void CKRString::EscForPCDATA()
{
    if (IsEmpty())
        return;
    for (const XMLTag& tag : kTagsXML)
        ReplaceCharSequence(tag.character, tag.entity);
}

bool CKRString::EscForCDATAAttrib(bool doubleQuoted)
{
    if (IsEmpty())
        return false;
    EscForPCDATA();
    return doubleQuoted ? ReplaceCharSequence("\"", "&quot;") : ReplaceCharSequence("'", "&apos;");
}

void CKRString::RemoveHTMLTags()
{
    const std::string out = WithoutTags(GetSafeStringPtr(), true);
    Initialize(out.data(), static_cast<unsigned int>(out.size()));
}

void CKRString::StripAllTags()
{
    const std::string out = WithoutTags(GetSafeStringPtr(), false);
    Initialize(out.data(), static_cast<unsigned int>(out.size()));
}

void CKRString::RemoveHTMLStyle()
{
    static const char kStart[] = "<style";
    static const char kEnd[] = "</style>";
    const char* text = GetSafeStringPtr();
    std::string out;
    out.reserve(std::strlen(text));
    for (const char* start; (start = std::strstr(text, kStart)) != nullptr;) {
        out.append(text, static_cast<size_t>(start - text));
        const char* end = std::strstr(start + sizeof kStart - 1, kEnd);
        if (end == nullptr) {
            text = "";
            break;
        }
        text = end + sizeof kEnd - 1;
    }
    out += text;
    Initialize(out.data(), static_cast<unsigned int>(out.size()));
}
