// CVKWildcardExp: matches a text against a pattern with '*' (any run of
// bytes, the empty one included) and '?' (exactly one byte), optionally
// ignoring the case of ASCII letters and with backslash escapes. The
// repository cache's searches select files and repositories by name with
// it.
//
// Choices made here:
// - Consecutive stars count as one.
// - A backslash that does not quote '*', '?' or a backslash, and every
//   backslash while escapes are off, is an ordinary byte matching itself.
// - Pattern and text are their whole byte lengths (RecursiveWildMatch,
//   which takes bare pointers, stops at their first 0 byte).
// Matching takes the part before the first star from the start of the
// text and the part after the last star from its end; the search between
// them is a loop that only ever returns to the latest star, so it needs no
// stack and at worst time proportional to the product of the two lengths.
#pragma once

class CKRString;

class CVKWildcardExp
{
public:
    // The pattern is not copied: it must outlive the matcher.
    CVKWildcardExp(const CKRString& pattern, bool caseSensitive, bool escapes);
    ~CVKWildcardExp() = default;
    CVKWildcardExp(const CVKWildcardExp&) = delete;
    CVKWildcardExp& operator=(const CVKWildcardExp&) = delete;

    // Whether the whole text matches the pattern.
    bool IsMatch(const CKRString& text) const;
    // The search behind a star: whether the text from text on matches the
    // pattern from star on (star points at an unescaped '*').
    bool RecursiveWildMatch(const unsigned char* star, const unsigned char* text) const;

private:
    // Pattern bytes of the element at p: 2 for an escape, else 1.
    unsigned int ElementLength(const unsigned char* p) const
    {
        return m_bEscapes && p[0] == '\\' && (p[1] == '*' || p[1] == '?' || p[1] == '\\') ? 2 : 1;
    }
    static unsigned char AsciiUpper(unsigned char c)
    {
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    }
    // Whether the element at p matches the byte c.
    bool MatchesByte(const unsigned char* p, unsigned char c) const
    {
        if (*p == '?')
            return true;
        const unsigned char wanted = ElementLength(p) == 2 ? p[1] : p[0];
        return m_bCaseSensitive ? wanted == c : AsciiUpper(wanted) == AsciiUpper(c);
    }
    // An unescaped star at p (an escaped one is never looked at: elements
    // are stepped whole).
    static bool IsStar(const unsigned char* p) { return *p == '*'; }
    // The first text position from t on (before textEnd) at which the
    // element at p can match, or null when there is none.
    const unsigned char* NextCandidate(const unsigned char* p, const unsigned char* t,
                                       const unsigned char* textEnd) const;
    // RecursiveWildMatch over explicit ends: the loop behind the stars.
    bool SearchBehindStar(const unsigned char* p, const unsigned char* patternEnd, const unsigned char* t,
                          const unsigned char* textEnd) const;

    const CKRString* m_pPattern;  // the caller's pattern
    bool m_bCaseSensitive;        // false: a-z match A-Z
    bool m_bEscapes;              // a backslash quotes '*', '?' and '\'
};
