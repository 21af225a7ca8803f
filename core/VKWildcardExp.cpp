#include "VKWildcardExp.h"

#include "KRString.h"

#include <cstring>

namespace {

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Span {
    const unsigned char* begin;
    const unsigned char* end;
};

Span BytesOf(const CKRString& text)
{
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
    return {begin, begin + text.GetLength()};
}

}  // namespace

CVKWildcardExp::CVKWildcardExp(const CKRString& pattern, bool caseSensitive, bool escapes)
    : m_pPattern(&pattern), m_bCaseSensitive(caseSensitive), m_bEscapes(escapes)
{
}

bool CVKWildcardExp::IsMatch(const CKRString& text) const
{
    const Span pattern = BytesOf(*m_pPattern);
    const Span whole = BytesOf(text);
    const unsigned char* p = pattern.begin;
    const unsigned char* t = whole.begin;
    // The part before the first star matches the start of the text.
    for (; p < pattern.end && !IsStar(p); p += ElementLength(p), ++t) {
        if (t == whole.end || !MatchesByte(p, *t))
            return false;
    }
    if (p == pattern.end)
        return t == whole.end;

    // The part after the last star matches the end of the text; each of
    // its elements takes exactly one byte, and never one the prefix took.
    const unsigned char* lastStar = p;
    unsigned int suffixBytes = 0;
    for (const unsigned char* q = p; q < pattern.end; q += ElementLength(q)) {
        if (IsStar(q)) {
            lastStar = q;
            suffixBytes = 0;
        } else {
            ++suffixBytes;
        }
    }
    if (static_cast<size_t>(whole.end - t) < suffixBytes)
        return false;
    const unsigned char* textEnd = whole.end - suffixBytes;
    const unsigned char* s = textEnd;
    for (const unsigned char* q = lastStar + 1; q < pattern.end; q += ElementLength(q), ++s) {
        if (!MatchesByte(q, *s))
            return false;
    }
    // What lies between the first and the last star goes to the search.
    return SearchBehindStar(p, lastStar + 1, t, textEnd);
}

bool CVKWildcardExp::RecursiveWildMatch(const unsigned char* star, const unsigned char* text) const
{
    return SearchBehindStar(star, star + std::strlen(reinterpret_cast<const char*>(star)), text,
                            text + std::strlen(reinterpret_cast<const char*>(text)));
}

const unsigned char* CVKWildcardExp::NextCandidate(const unsigned char* p, const unsigned char* t,
                                                   const unsigned char* textEnd) const
{
    if (t >= textEnd)
        return nullptr;  // the element at p needs a byte
    // A literal byte that matches only itself: skip to its next occurrence.
    const unsigned char wanted = ElementLength(p) == 2 ? p[1] : p[0];
    if (*p == '?' || (!m_bCaseSensitive && IsAsciiLetter(wanted)))
        return t;
    return static_cast<const unsigned char*>(std::memchr(t, wanted, static_cast<size_t>(textEnd - t)));
}

bool CVKWildcardExp::SearchBehindStar(const unsigned char* p, const unsigned char* patternEnd, const unsigned char* t,
                                      const unsigned char* textEnd) const
{
    // Where the latest star resumes: its pattern after the stars and the
    // text position of its current attempt.
    const unsigned char* resumePattern = nullptr;
    const unsigned char* resumeText = nullptr;
    for (;;) {
        if (p < patternEnd && IsStar(p)) {
            while (p < patternEnd && IsStar(p))
                ++p;
            if (p == patternEnd)
                return true;  // a trailing star takes the rest
            resumePattern = p;
            resumeText = t = NextCandidate(p, t, textEnd);
            if (t == nullptr)
                return false;
            continue;
        }
        if (p < patternEnd && t < textEnd && MatchesByte(p, *t)) {
            p += ElementLength(p);
            ++t;
            continue;
        }
        if (p == patternEnd && t == textEnd)
            return true;
        // A mismatch, or one side ended first: the latest star takes one
        // more byte. Earlier stars never need to: whatever they could take
        // the latest one can take too.
        if (resumePattern == nullptr)
            return false;
        resumeText = NextCandidate(resumePattern, resumeText + 1, textEnd);
        if (resumeText == nullptr)
            return false;
        p = resumePattern;
        t = resumeText;
    }
}
