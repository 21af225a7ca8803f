// The generic xBase table: binding the wrappers of a concrete table, and
// the column helpers (dates, long texts over several columns).
#include "CbDbTblGeneric.h"

#include "KRScrambler.h"
#include "VKDate.h"
#include "VKDateTime.h"

#include <cstring>
#include <string>

// ---------------------------------------------------------------- binding

namespace {

// Adds "column NAME" (or "tag NAME") to the list of what an open missed.
void NoteMissing(CKRString& list, const char* kind, const char* name)
{
    if (!list.IsEmpty())
        list += ", ";
    list += kind;
    list += name;
}

}  // namespace

// Binds a wrapper to its column and keeps the wrapper's address in m_boundFields, so the wrapper
// must stay where it is while that list is in use. With no open table, or no such column, the
// wrapper is bound to a null column and the name joins m_strMissingColumns. A caller can therefore
// bind several columns in a row and get the full list of what is absent.
bool CCbDbTblGeneric::InitializeFieldObject(CKRField4& field, const char* name)
{
    field.Bind(this, m_table.data == nullptr ? nullptr : d4field(m_table.data, name));
    if (field.IsBound())
        m_boundFields.push_back(&field);
    else
        NoteMissing(m_strMissingColumns, "column ", name);
    return field.IsBound();
}

bool CCbDbTblGeneric::InitializeFieldObject(CKRField4Memo& field, const char* name)
{
    field.Bind(this, m_table.data == nullptr ? nullptr : d4field(m_table.data, name));
    if (field.IsBound())
        m_boundMemos.push_back(&field);
    else
        NoteMissing(m_strMissingColumns, "column ", name);
    return field.IsBound();
}

bool CCbDbTblGeneric::InitializeTagObject(Tag4& tag, const char* name)
{
    // The kit's init gives 0 for success, the reverse of the bool returned here.
    if (tag.init(m_table, name) == 0)
        return true;
    NoteMissing(m_strMissingColumns, "tag ", name);
    return false;
}

// ---------------------------------------------------------------- dates

bool CCbDbTblGeneric::Get8CharDateFieldValue(CKRField4& field, CVKDate* out)
{
    if (out == nullptr)
        return false;
    CKRString text;
    field.GetStringFieldValue(text, true);
    return out->SetDateFrom8CharFormat(text.GetSafeStringPtr());
}

bool CCbDbTblGeneric::Set8CharDateFieldValue(CKRField4& field, const CVKDate& value)
{
    CKRString text;
    value.GetDate8CharFormatGMT(text);
    return field.SetStringFieldValue(text);
}

// The column's text is read in the 16-character form that Set16CharDateFieldValue writes. The
// result is that of the parse, so text that does not parse gives false.
bool CCbDbTblGeneric::Get16CharDateFieldValue(CKRField4& field, CVKDate* out)
{
    if (out == nullptr)
        return false;
    CKRString text;
    field.GetStringFieldValue(text, true);
    return out->SetBaseDateTimeFrom16CharFormat(text.GetSafeStringPtr(), false);
}

bool CCbDbTblGeneric::Set16CharDateFieldValue(CKRField4& field, const CVKDate& value)
{
    CKRString text;
    value.GetDateTime16CharFormatGMT(text);
    return field.SetStringFieldValue(text);
}

bool CCbDbTblGeneric::GetDateTimeFieldValue(CKRField4& field, CVKDateTime* out)
{
    if (out == nullptr)
        return false;
    // The true below says only that there was an out to fill, not that the column held a date.
    field.GetDateTimeFieldValue(*out);
    return true;
}

bool CCbDbTblGeneric::SetDateTimeFieldValue(CKRField4& field, const CVKDateTime& value)
{
    return field.SetDateTimeFieldValue(value);
}

// ---------------------------------------------------------------- texts over several columns

bool CCbDbTblGeneric::WriteMultiColumnStringValue(CKRField4* fields, const CKRString& text, int count)
{
    // The text is cut by bytes to the width of each column in turn. With two columns of 255, a
    // text of 300 bytes goes in as 255 and 45. Once the text is used up, the remaining columns are
    // still assigned, with a length of 0, which blanks what an earlier, longer text left there.
    if (fields == nullptr)
        return false;
    const char* rest = text.GetSafeStringPtr();
    size_t left = text.GetLength();
    for (int i = 0; i < count; ++i) {
        CKRField4& field = fields[i];
        field.CheckBoundForWrite();
        const size_t piece = std::min<size_t>(left, field.len());
        if (f4assignN(field.field, rest, static_cast<unsigned int>(piece)) != 0)
            return false;
        rest += piece;
        left -= piece;
    }
    return true;
}

void CCbDbTblGeneric::ReadMultiColumnStringValue(CKRField4* fields, CKRString& out, int count)
{
    // The pieces are joined as raw bytes and decoded only afterwards, since a cut by byte count
    // can fall inside a multi-byte character. A null fields pointer gives an empty text.
    std::string bytes;
    for (int i = 0; fields != nullptr && i < count; ++i)
        bytes += fields[i].GetRawStringFieldValue();
    out = CKRString::fromUTF8(bytes.c_str());
    // Column padding and blanks at the text's own end look alike, so both go.
    out.TrimRightAscii(" ");
}

bool CCbDbTblGeneric::WriteEncryptedMultiColumnStringValue(CKRField4* fields, const CKRString& text, int count,
                                                           int padWidth, int level)
{
    CKRString scrambled;
    // The scrambled text is what gets split, so the columns must be wide enough for its length
    // rather than for that of the plain text.
    EncryptString(text.GetSafeStringPtr(), scrambled, static_cast<unsigned int>(padWidth), level);
    return WriteMultiColumnStringValue(fields, scrambled, count);
}

void CCbDbTblGeneric::ReadEncryptedMultiColumnStringValue(CKRField4* fields, CKRString& out, int count, int level)
{
    CKRString scrambled;
    ReadMultiColumnStringValue(fields, scrambled, count);
    DecryptString(scrambled.GetSafeStringPtr(), out, level);
}

// Writes the next piece of a long text and moves position past it, so that one call per row
// spreads the text over several rows. For 300 bytes, position goes from 0 to 255 to 300, and a
// further call writes an empty piece. On entry position must not lie beyond the text's end. A null
// text writes an empty piece and leaves position alone.
bool CCbDbTblGeneric::SetSpanningStringFieldValue(CKRField4& field, const char* text, unsigned long& position)
{
    constexpr size_t kMostBytes = 255;
    const char* from = text == nullptr ? "" : text + position;
    const std::string piece(from, strnlen(from, kMostBytes));
    position += piece.size();
    return field.SetRawStringFieldValue(piece.c_str());
}
