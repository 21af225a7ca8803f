/*
 * Appends header lines to the caller's string as key, value and line feed, so the order of the
 * calls is the order of the lines. Single-line values have their breaks blanked in Text, while
 * labels and comments go through a makeSafe function in SafeText.
 */
#include "ArchiveHeaderWriter.h"

#include "ArchiveHeaderText.h"
#include "SCMArchiveObj.h"

void CArchiveHeaderWriter::Text(const char* key, const CKRString& value)
{
    m_out += key;
    const size_t start = m_out.size();
    m_out.append(value.GetSafeStringPtr(), value.GetLength());
    // Starts after the key and keeps the length. A line feed left in the value would start a new
    // line, and a NUL would end the token for FindHeaderToken.
    for (size_t i = start; i < m_out.size(); ++i) {
        if (m_out[i] == '\n' || m_out[i] == '\0')
            m_out[i] = ' ';
    }
    m_out += '\n';
}

void CArchiveHeaderWriter::OriginalName(const CKRString& name)
{
    if (!name.IsEmpty() && name.IsValidText())
        Text(cszKeyOriginalName, name);
}

void CArchiveHeaderWriter::TextOrNull(const char* key, const CKRString& value)
{
    Text(key, value.IsEmpty() ? CKRString(cszNullValue) : value);
}

void CArchiveHeaderWriter::Unsigned(const char* key, uint32_t value)
{
    m_out += key;
    AppendUnsignedText(m_out, value);
    m_out += '\n';
}

void CArchiveHeaderWriter::Signed(const char* key, int32_t value)
{
    m_out += key;
    AppendSignedText(m_out, value);
    m_out += '\n';
}

void CArchiveHeaderWriter::Fixed(const char* key, double value)
{
    m_out += key;
    AppendFixedText(m_out, value);
    m_out += '\n';
}

void CArchiveHeaderWriter::SafeText(const char* key, const CKRString& text, void (*makeSafe)(CKRString&))
{
    // Works on a copy because makeSafe changes its argument in place; the caller's text stays as
    // it was.
    CKRString safe = text.IsEmpty() ? CKRString(cszNullValue) : text;
    makeSafe(safe);
    m_out += key;
    m_out.append(safe.GetSafeStringPtr(), safe.GetLength());
    m_out += '\n';
}

void CArchiveHeaderWriter::Label(const CKRString& label)
{
    SafeText(cszKeyLabels, label, MakeLabelSafeForParser);
}

void CArchiveHeaderWriter::Comment(const CKRString& comment)
{
    SafeText(cszKeyComments, comment, MakeCommentSafeForParser);
}
