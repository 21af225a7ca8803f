// File-name extensions of the server options: the check of extension texts
// such as *.c;*.h with its messages, their splitting into extensions, and
// the mapping of extensions to file types (CFileExtensionToFileTypeList)
// that gives the type of a file added with the type "auto detect". The
// server database reads and writes the mapping as one text per file type;
// the repository cache asks GetFileTypeForFile when a file is added.
//
// Choices made here:
// - The list reader refuses a stored count that cannot fit in the bytes
//   left (8 bytes at least per item): a strict buffer throws the int 0,
//   otherwise the list stays empty.
#pragma once

#include "SCMConstants.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "KRStringList.h"
#include "USortedList.h"

#include <cstdint>

// The seven characters no extension text may hold: \ / ? " < > |
extern const char g_IllegalCharsForFileExt[];

// Checks an extension text against the separators (every caller of this
// system passes " :;,"). True when accepted; when refused and error is
// given, error receives the reason and a line on the separators.
bool IsFileExtensionsStringValid(const CKRString& text, CKRString* error, CKRString separators);

// Empties list, then adds the extensions of text in order: the pieces
// between blank, comma, colon, semicolon, dot and asterisk (the first piece
// also ends at tab, CR and LF); empty pieces are dropped.
void ConvertFileExtensionStringToFileExtensionList(const CKRString& text, CKRStringList& list);

// One extension (without dot or asterisk) and the type its files get.
class CFileExtensionToFileTypeItem
{
public:
    CFileExtensionToFileTypeItem() = default;
    CFileExtensionToFileTypeItem(const CKRString& extension, enumSCMFileType type);

    // The extension, then the type as an i32.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Smallest stored form: an empty extension and the type.
    static constexpr uint32_t kMinStoredBytes = 8;

    CKRString m_strExtension;                            // such as c
    enumSCMFileType m_eFileType = eSCMFileTypeAutoDetect;  // type of files with it
};

// Owning list of extension-to-type items, kept in ascending order of the
// extension ignoring case; an extension set through the text operations is
// held at most once.
class CFileExtensionToFileTypeList : public USortedList
{
public:
    CFileExtensionToFileTypeList() = default;
    ~CFileExtensionToFileTypeList() override;
    CFileExtensionToFileTypeList(const CFileExtensionToFileTypeList&) = delete;
    CFileExtensionToFileTypeList& operator=(const CFileExtensionToFileTypeList&) = delete;

    // Orders by extension, ignoring case.
    CompareResult Compare(void* a, void* b) override;

    // Deletes every item, last first, and removes all slots.
    void EmptyListAndDeleteContents();

    // The item at a 1-based index; null outside 1..count.
    CFileExtensionToFileTypeItem* GetFileExtensionToFileTypeItemAt(unsigned int index) const;
    // The first item whose extension equals extension ignoring case; null
    // for a null or empty argument or when none matches.
    CFileExtensionToFileTypeItem* GetFileExtensionToFileTypeItemForExtension(const char* extension) const;

    // The type of a file name or path by its extension; auto detect when the
    // name has no extension (a leading dot does not start one) or it is not
    // mapped.
    enumSCMFileType GetFileTypeForFile(const CKRString& name) const;

    // The extensions of type as *.c;*.h in list order (empty when none).
    void GetFileExtensionsForFileType(enumSCMFileType type, CKRString& text) const;
    // Makes the extensions of text exactly those of type; a text refused by
    // IsFileExtensionsStringValid changes nothing.
    void SetFileExtensionsForFileType(enumSCMFileType type, const CKRString& text);
    // Makes the given extensions exactly those of type: items of type not
    // given are deleted; a given extension held under another type moves.
    void SetFileExtensionsForFileType(enumSCMFileType type, const CKRStringList& extensions);

    // u32 count, then each item.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the list, reads the count and inserts each item read at its
    // sorted place.
    void ReadFromReqBuffer(CKRReqBuffer& buffer);
};

// The extension a name or path ends with, as GetFileTypeForFile finds it:
// the text after the last dot when that dot is neither the first character
// nor followed by a slash or backslash. False when there is none.
bool GetExtensionOfFileName(const CKRString& name, CKRString& extension);
