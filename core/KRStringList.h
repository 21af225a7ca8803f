// CKRStringList: the system's owning, 1-based list of strings (file names
// found in a directory, lines, values split from a delimited text, linked
// file names, option values). CKRStringListList is a list of such lists.
// Both travel in request buffers in the counted list form: a signed 32-bit
// count (-1 for no list) followed by the items. The two comparators sort
// string lists in ascending or descending case-insensitive order.
//
// Choices made here:
// - The shared comparators are created on first use and never deleted.
// - A stored count that cannot fit in the bytes that remain (at least 4
//   bytes per string or inner list) is damage: a strict buffer throws the
//   int 0; otherwise the list reads as empty (true), as a count beyond the
//   body always did.
// - FillListFromDelimetedString splits with strtok_r (same rules as strtok,
//   no shared state).
// - "No list" is written by the static WriteToReqBuffer(null, buffer).
#pragma once

#include "LArray.h"
#include "VKGrowList.h"

class CKRString;
class CKRReqBuffer;

class CKRStringList : public CVKGrowList
{
public:
    CKRStringList();
    // Deletes every string.
    ~CKRStringList() override;

    // Appends the pointer and takes ownership; false for null.
    bool AddStringToList(CKRString* text);
    // Appends a new string made by the C-string rule; false for null.
    bool AddStringToList(const char* text);
    // Appends a new string from UTF-8 bytes; false for null.
    bool AddStringToList(const unsigned char* utf8);
    // Appends a copy.
    bool AddStringToList(const CKRString& text);
    // Appends a copy of each of other's strings; false when one could not be
    // copied (a string without storage is skipped and makes it false).
    bool AddStringListToList(const CKRStringList& other);

    // The string at a 1-based index, null when the index is not valid.
    const CKRString* GetStringAt(unsigned int index) const;
    CKRString* GetNonConstStringAt(unsigned int index);

    // True at the first string equal to text (ignoreCase as given); its
    // 1-based index through index when given.
    bool IsStringInList(const unsigned char* utf8, bool ignoreCase, unsigned int* index = nullptr) const;
    bool IsStringInList(const CKRString& text, bool ignoreCase, unsigned int* index = nullptr) const;
    bool IsStringInList(const CKRString* text, bool ignoreCase, unsigned int* index = nullptr) const;
    // Text that is not well-formed UTF-8 is taken as Latin-1.
    bool IsStringInList(const char* text, bool ignoreCase, unsigned int* index = nullptr) const;

    // Deletes the first string equal to text and removes its entry; true
    // when one was found. The scan ends at a null entry.
    bool DeleteString(const CKRString* text, bool ignoreCase);
    bool DeleteString(const unsigned char* utf8, bool ignoreCase);
    bool DeleteString(const char* text, bool ignoreCase);
    bool DeleteStringAt(unsigned int index);
    void EmptyListAndDeleteContents();
    // Empties other, then appends a copy of each string of this list.
    void Clone(CKRStringList& other) const;

    // Appends the strings of a counted list; false for the count -1.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Writes the list, or -1 for a null list (then true).
    static bool WriteToReqBuffer(const CKRStringList* list, CKRReqBuffer& buffer);

    // Appends the joined strings to out (not cleared) and returns how many
    // were used: leading text, the strings with separator (CR LF for null;
    // the first always, later empty ones only with includeEmpty), the last
    // separator before the last element, the trailing text.
    int MakeStringFromElements(CKRString& out, const char* separator, const char* leading, const char* trailing,
                               bool includeEmpty, const char* lastSeparator) const;
    // ", " between the non-empty strings, or " and " when useAnd and
    // exactly two strings are non-empty.
    int MakeCommaStringFromElements(CKRString& out, bool useAnd, const char* leading, const char* trailing) const;
    // Appends each token of text split at any of the delimiter bytes
    // (runs of delimiters separate once).
    void FillListFromDelimetedString(const CKRString& text, const char* delimiters);

    void SortAscending();
    void SortDescending();

private:
    CKRString* StringAt(unsigned int index) const;
};

class CKRStringListList : public CVKGrowList
{
public:
    CKRStringListList();
    // Deletes the lists while it owns them.
    ~CKRStringListList() override;

    // Appends and takes ownership; false for null.
    bool AddStringListToList(CKRStringList* list);
    CKRStringList* GetStringListAt(unsigned int index) const;
    bool DeleteStringListAt(unsigned int index);
    void EmptyListAndDeleteContents();

    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    static bool WriteToReqBuffer(const CKRStringListList* list, CKRReqBuffer& buffer);
    // Copies this list into other (not emptied first) through a request buffer.
    void Clone(CKRStringListList& other) const;

protected:
    unsigned char m_bOwnsLists = true;  // delete the lists in the destructor
};

// Case-insensitive ascending order of string-list items (pointers to
// CKRString pointers); equality is case-sensitive.
class CKRStringListAscendingComparator : public LComparator
{
public:
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    static CKRStringListAscendingComparator* GetComparator();
};

class CKRStringListDescendingComparator : public LComparator
{
public:
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    static CKRStringListDescendingComparator* GetComparator();
};
