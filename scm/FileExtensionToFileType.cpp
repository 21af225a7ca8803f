/*
 * Checks extension texts, splits them into bare extensions and maps those extensions to file
 * types. Setting the extensions of a type runs through all three steps: the text is validated, cut
 * into pieces, and merged into the sorted list of items, which the list owns. Looking up a file
 * goes the other way: the extension is cut from the name, searched for ignoring case, and answered
 * with the item's type or auto detect. The list is stored as a count followed by its items, and
 * reading replaces what was held.
 */
#include "FileExtensionToFileType.h"

#include "RecordReadHelpers.h"

#include <cstring>
#include <string>
#include <memory>
#include <string_view>

const char g_IllegalCharsForFileExt[] = "\\/?\"<>|";

namespace
{

bool Contains(std::string_view set, char c)
{
    return set.find(c) != std::string_view::npos;
}

// The view borrows the string's own buffer, so the CKRString must outlive it and stay unchanged
// while it is in use.
std::string_view View(const CKRString& text)
{
    return std::string_view(text.GetSafeStringPtr(), text.GetLength());
}

// The scan of algorithm "one extension after another": returns null when
// the text is accepted, else the reason.
const char* FindExtensionTextFault(std::string_view text, std::string_view separators)
{
    // For "*.c;*.h" with ';' as a separator, i passes '*', '.' and 'c', stops at the ';' on index
    // 3, and the outer loop starts again on the second '*'. The end of the text after 'h' accepts
    // it.
    size_t i = 0;
    const size_t n = text.size();
    for (;;)
    {
        // Blanks are skipped here even when they are not among the separators. Reaching the end at
        // this point is no fault, so an empty text or one with trailing separators is accepted.
        while (i < n && (Contains(separators, text[i]) || text[i] == ' '))
            ++i;
        if (i == n)
            return nullptr;
        if (text[i] != '*')
            return "File extension should start with a '*'";
        if (++i == n)
            return "Missing file extension after '.'.";
        if (text[i] != '.')
            return "First character after '*' must be a '.'";
        ++i;
        if (i == n || Contains(separators, text[i]) || text[i] == '*')
            return "First character after '.' is either missing or contains either a ':' or '*'.";
        // The character at i has already been checked, so the scan starts one further on. A
        // separator ends the extension; a blank that is not a separator is taken as part of it.
        for (++i; i < n && !Contains(separators, text[i]); ++i)
        {
            if (text[i] == '*')
                return "File extension cannot have '*'.";
            if (text[i] == '.')
                return "File extensions cannot have multiple '.'.";
        }
        if (i == n)
            return nullptr;
    }
}

// strtok-like: skips leading delimiters, then takes the piece up to the
// next delimiter (which it consumes). False when no piece is left.
bool NextPiece(std::string_view text, size_t& pos, std::string_view delimiters, std::string_view& piece)
{
    // On "*.c;*.h" the first call skips "*.", returns "c" and leaves pos at 4, just past the ';'.
    // The second skips "*." again and returns "h", and the third finds nothing left.
    while (pos < text.size() && Contains(delimiters, text[pos]))
        ++pos;
    if (pos >= text.size())
        return false;
    const size_t start = pos;
    while (pos < text.size() && !Contains(delimiters, text[pos]))
        ++pos;
    piece = text.substr(start, pos - start);
    if (pos < text.size())
        ++pos;
    return true;
}

} // namespace

bool IsFileExtensionsStringValid(const CKRString& text, CKRString* error, CKRString separators)
{
    const std::string_view seps = View(separators);
    std::string forbidden = g_IllegalCharsForFileExt;
    // Whichever of these three is not a separator in this call becomes forbidden. With ";" alone,
    // a colon or comma is refused; with " :;," nothing is added.
    for (char c : {':', ';', ','})
        if (!Contains(seps, c))
            forbidden += c;

    // The character check runs before the structural scan, so a text with both kinds of fault is
    // reported for its characters.
    CKRString reason;
    const std::string_view body = View(text);
    if (body.find_first_of(forbidden) != std::string_view::npos)
    {
        reason = "Cannot contain one or more of the following characters: ";
        reason += forbidden.c_str();
    }
    else if (const char* fault = FindExtensionTextFault(body, seps))
        reason = fault;
    else
        return true;

    if (error != nullptr)
    {
        *error = reason;
        *error += "\nUse '";
        *error += separators;
        *error += "' as separator if there are multiple file extensions.";
    }
    return false;
}

void ConvertFileExtensionStringToFileExtensionList(const CKRString& text, CKRStringList& list)
{
    if (list.GetCount() > 0)
        list.EmptyListAndDeleteContents();
    const std::string_view body = View(text);
    size_t pos = 0;
    std::string_view piece;
    std::string_view delimiters = " ,:;.*\t\r\n";
    while (NextPiece(body, pos, delimiters, piece))
    {
        // The piece is a view into the text without a terminator of its own, so its length has to
        // be passed along.
        list.AddStringToList(CKRString(CKRString::kConstructUTF8, piece.data(), static_cast<unsigned int>(piece.size())));
        // From the second piece on, tab, CR and LF no longer separate and stay inside the piece.
        delimiters = " ,:;.*";
    }
}

bool GetExtensionOfFileName(const CKRString& name, CKRString& extension)
{
    const std::string_view text = View(name);
    const size_t found = text.find_last_of("./\\");
    // Searching for dots and slashes together finds a dot only if no slash follows it: "a.b/c"
    // stops at the slash and has no extension, while "x.tar.gz" gives "gz". On this exit the
    // caller's extension is left untouched.
    if (found == std::string_view::npos || found == 0 || text[found] != '.')
        return false;
    const std::string_view tail = text.substr(found + 1);
    extension = CKRString(CKRString::kConstructUTF8, tail.data(), static_cast<unsigned int>(tail.size()));
    // A name ending in a dot, such as "name.", gets here with an empty tail: extension is
    // overwritten with the empty text and the result is false.
    return !extension.IsEmpty();
}

// --- CFileExtensionToFileTypeItem ---

CFileExtensionToFileTypeItem::CFileExtensionToFileTypeItem(const CKRString& extension, enumSCMFileType type)
    : m_strExtension(extension), m_eFileType(type)
{
}

void CFileExtensionToFileTypeItem::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strExtension;
    buffer += static_cast<int>(m_eFileType);
}

void CFileExtensionToFileTypeItem::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strExtension);
    m_eFileType = static_cast<enumSCMFileType>(records::ReadI32(buffer));
}

// --- CFileExtensionToFileTypeList ---

CFileExtensionToFileTypeList::~CFileExtensionToFileTypeList()
{
    EmptyListAndDeleteContents();
}

CompareResult CFileExtensionToFileTypeList::Compare(void* a, void* b)
{
    const int r = static_cast<CFileExtensionToFileTypeItem*>(a)->m_strExtension.Compare(
        static_cast<CFileExtensionToFileTypeItem*>(b)->m_strExtension, true);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void CFileExtensionToFileTypeList::EmptyListAndDeleteContents()
{
    // The slots still hold the deleted pointers until RemoveItemsAt clears them, so nothing may
    // use the list between the two steps.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete GetFileExtensionToFileTypeItemAt(i);
    RemoveItemsAt(GetCount(), 1);
}

CFileExtensionToFileTypeItem* CFileExtensionToFileTypeList::GetFileExtensionToFileTypeItemAt(unsigned int index) const
{
    if (index == 0 || index > GetCount())
        return nullptr;
    return static_cast<CFileExtensionToFileTypeItem*>(At(index));
}

CFileExtensionToFileTypeItem* CFileExtensionToFileTypeList::GetFileExtensionToFileTypeItemForExtension(
    const char* extension) const
{
    if (extension == nullptr || *extension == '\0')
        return nullptr;
    const CKRString wanted(CKRString::kConstructUTF8, extension);
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemAt(i);
        if (item != nullptr && item->m_strExtension.Compare(wanted, true) == 0)
            return item;
    }
    return nullptr;
}

enumSCMFileType CFileExtensionToFileTypeList::GetFileTypeForFile(const CKRString& name) const
{
    CKRString extension;
    if (GetCount() == 0 || !GetExtensionOfFileName(name, extension))
        return eSCMFileTypeAutoDetect;
    const CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemForExtension(extension.GetSafeStringPtr());
    return item != nullptr ? item->m_eFileType : eSCMFileTypeAutoDetect;
}

void CFileExtensionToFileTypeList::GetFileExtensionsForFileType(enumSCMFileType type, CKRString& text) const
{
    text.Empty();
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemAt(i);
        if (item == nullptr || item->m_eFileType != type)
            continue;
        // The separator goes in front of every extension but the first. The resulting form, such
        // as "*.c;*.h", is one that SetFileExtensionsForFileType accepts.
        if (!text.IsEmpty())
            text += ";";
        text += "*.";
        text += item->m_strExtension;
    }
}

void CFileExtensionToFileTypeList::SetFileExtensionsForFileType(enumSCMFileType type, const CKRString& text)
{
    // No error text is requested, so a refused text is dropped without notice; callers who want
    // the reason must run the check themselves. An empty text passes and removes every extension
    // of the type.
    if (!IsFileExtensionsStringValid(text, nullptr, " :;,"))
        return;
    CKRStringList extensions;
    ConvertFileExtensionStringToFileExtensionList(text, extensions);
    SetFileExtensionsForFileType(type, extensions);
}

void CFileExtensionToFileTypeList::SetFileExtensionsForFileType(enumSCMFileType type, const CKRStringList& extensions)
{
    // Running from the end keeps the indexes still to be visited valid when an item is removed.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemAt(i);
        if (item != nullptr && item->m_eFileType == type && !extensions.IsStringInList(item->m_strExtension, true))
        {
            // The slot goes first, so the list never holds a pointer to a deleted item.
            RemoveItemsAt(1, i);
            delete item;
        }
    }
    for (unsigned int i = 1; i <= extensions.GetCount(); ++i)
    {
        const CKRString* extension = extensions.GetStringAt(i);
        if (extension == nullptr || extension->IsEmpty())
            continue;
        // Changing the type in place is enough, because the sort order depends on the extension
        // alone. The search also sees items inserted earlier in this loop, so "*.c;*.C" yields a
        // single item, spelled "c".
        if (CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemForExtension(extension->GetSafeStringPtr()))
            item->m_eFileType = type;
        else
            Insert(new CFileExtensionToFileTypeItem(*extension, type));
    }
}

void CFileExtensionToFileTypeList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The loop below skips null slots, so the count must leave them out too; otherwise a reader
    // would expect more items than were written.
    uint32_t present = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        present += GetFileExtensionToFileTypeItemAt(i) != nullptr ? 1 : 0;
    buffer += static_cast<unsigned int>(present);
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CFileExtensionToFileTypeItem* item = GetFileExtensionToFileTypeItemAt(i))
            item->WriteToReqBuffer(buffer);
}

void CFileExtensionToFileTypeList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The old items go before the count is examined, so a refused count leaves the list empty
    // rather than unchanged.
    if (GetCount() > 0)
        EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    // This comes before AdjustAllocation so that an impossible count cannot drive the size of the
    // allocation.
    if (!buffer.CheckCountFits(count, CFileExtensionToFileTypeItem::kMinStoredBytes))
        return;
    if (count > 0)
        AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The unique_ptr frees the item if reading it throws; release hands it over to the list
        // once it has been filled.
        auto item = std::make_unique<CFileExtensionToFileTypeItem>();
        item->ReadFromReqBuffer(buffer);
        Insert(item.release());
    }
}
