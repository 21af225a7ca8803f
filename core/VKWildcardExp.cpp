#include "VKWildcardExp.h"

#include "KRString.h"

namespace {

unsigned char AsciiUpper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool IsQuotable(unsigned char c)
{
    return c == '*' || c == '?' || c == '\\';
}

const unsigned char* Bytes(const CKRString& text)
{
    return reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
}

}  // namespace

CVKWildcardExp::CVKWildcardExp(const CKRString& pattern, bool caseSensitive, bool escapes)
    : m_pPattern(&pattern), m_bCaseSensitive(caseSensitive), m_bEscapes(escapes)
{
}

bool CVKWildcardExp::MatchesByte(const unsigned char* p, unsigned char c, unsigned int* length) const
{
    *length = 1;
    unsigned char wanted = *p;
    if (wanted == '?')
        return true;
    if (m_bEscapes && wanted == '\\' && IsQuotable(p[1])) {
        *length = 2;
        wanted = p[1];
    }
    return m_bCaseSensitive ? wanted == c : AsciiUpper(wanted) == AsciiUpper(c);
}

bool CVKWildcardExp::IsMatch(const CKRString& text) const
{
    // The part before the first star must match the start of the text.
    const unsigned char* p = Bytes(*m_pPattern);
    const unsigned char* t = Bytes(text);
    while (*p != 0 && !IsStar(p)) {
        unsigned int length = 0;
        if (*t == 0 || !MatchesByte(p, *t, &length))
            return false;
        p += length;
        ++t;
    }
    if (*p == 0)
        return *t == 0;
    return RecursiveWildMatch(p, t);
}

bool CVKWildcardExp::RecursiveWildMatch(const unsigned char* star, const unsigned char* text) const
{
    // Where the latest star resumes: its pattern after the stars and the
    // text position its next attempt starts from.
    const unsigned char* resumePattern = nullptr;
    const unsigned char* resumeText = nullptr;
    const unsigned char* p = star;
    const unsigned char* t = text;
    for (;;) {
        if (IsStar(p)) {
            while (IsStar(p))
                ++p;
            if (*p == 0)
                return true;  // a trailing star takes the rest
            resumePattern = p;
            resumeText = t;
            continue;
        }
        unsigned int length = 0;
        if (*t != 0 && *p != 0 && MatchesByte(p, *t, &length)) {
            p += length;
            ++t;
            continue;
        }
        if (*t == 0 && *p == 0)
            return true;
        // A mismatch, or one side ended first: the latest star takes one
        // more byte. Earlier stars never need to: whatever they could take
        // the latest one can take too.
        if (resumePattern == nullptr || *resumeText == 0)
            return false;
        p = resumePattern;
        t = ++resumeText;
    }
}
