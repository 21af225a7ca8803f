// CArchiveHeaderWriter: appends the lines of a revision header block to a
// byte string, each a key, its value and one line feed. The info file and
// the data file build their blocks with it, so every value is written the
// same way: numbers in the C locale, empty reserved texts as "$NULL$",
// single-line values kept on one line, labels and comments made safe for
// the parsers and cut to their bounds.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <string>

class CArchiveHeaderWriter
{
public:
    // Appends to out, which the caller keeps alive.
    explicit CArchiveHeaderWriter(std::string& out) : m_out(out) {}

    // A marker line (its text with the line feed).
    void Marker(const char* line) { m_out += line; }
    // key + value; a line feed inside the value becomes a blank.
    void Text(const char* key, const CKRString& value);
    // The same with "$NULL$" for an empty value.
    void TextOrNull(const char* key, const CKRString& value);
    void Unsigned(const char* key, uint32_t value);
    void Signed(const char* key, int32_t value);
    // "%f".
    void Fixed(const char* key, double value);
    // "Labels:  " + the label made safe ("$NULL$" when empty).
    void Label(const CKRString& label);
    // "Comments:  " + the comment made safe ("$NULL$" when empty).
    void Comment(const CKRString& comment);
    // "Original Name:  " + the name, for a name that is valid text; an
    // empty name, or one that is not text (read from a damaged file), is
    // not written.
    void OriginalName(const CKRString& name);

private:
    // key + the text made safe by makeSafe ("$NULL$" when empty).
    void SafeText(const char* key, const CKRString& text, void (*makeSafe)(CKRString&));

    std::string& m_out;  // the block being built
};
