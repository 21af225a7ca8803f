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
// - Matching stops at the first 0 byte of pattern and text.
// The search behind the stars is a loop that only ever returns to the
// latest star, so it takes time proportional to the product of the two
// lengths at worst and no stack.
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
    // Whether the pattern element at p matches the byte c; *length
    // receives the element's length in pattern bytes (2 for an escape).
    bool MatchesByte(const unsigned char* p, unsigned char c, unsigned int* length) const;
    // An unescaped star at p.
    bool IsStar(const unsigned char* p) const { return *p == '*'; }

    const CKRString* m_pPattern;  // the caller's pattern
    bool m_bCaseSensitive;        // false: a-z match A-Z
    bool m_bEscapes;              // a backslash quotes '*', '?' and '\'
};
