// CKRListboxData: the content of a multi-selection list box as the server
// hands it to a client or a web page: entries of a 32-bit id, a 16-bit flag
// word (1 marks a selected entry) and a text. It travels in request buffers
// and renders itself as the option elements of an HTML select element.
// Nothing in the analyzer builds one; it belongs to the server's request
// layer.
//
// Request-buffer form: i32 count (-1 for no list box), then per entry its
// u32 id, u16 flags and text.
//
// Choice made here: a stored count that the bytes left cannot hold (each
// entry takes at least 10 bytes) is damage: nothing is read and the reader
// gives false (a strict buffer throws the int 0); the entries held stay.
#pragma once

#include "LArray.h"

#include <cstdint>

class CKRReqBuffer;
class CKRString;

class CKRListboxData
{
public:
    CKRListboxData();
    // Deletes the texts.
    virtual ~CKRListboxData();
    CKRListboxData(const CKRListboxData&) = delete;
    CKRListboxData& operator=(const CKRListboxData&) = delete;

    // Removes every entry, deleting the texts.
    void ClearEntries();
    unsigned int GetCount() const { return m_texts.GetCount(); }
    // Inserts a copy of text with id and flags at index (-1 or past the
    // end: appends; 0 inserts at 1); the index the entry got, 0 on failure.
    int AddEntryAt(int index, uint32_t id, uint16_t flags, const CKRString& text);
    int AddEntryAt(int index, uint32_t id, uint16_t flags, const char* text);  // C-string rule
    // Inserts after every entry whose text does not sort after text
    // (case-insensitive); the index the entry got.
    int AddEntrySortedByText(uint32_t id, uint16_t flags, const CKRString& text);
    int AddEntrySortedByText(uint32_t id, uint16_t flags, const char* text);
    // Copies entry index's id, flags and text into the outs that are given;
    // false for an invalid index.
    bool GetEntryAt(int index, uint32_t* id, uint16_t* flags, CKRString& text) const;
    // Inert: changes nothing, false.
    bool SetTextAt(int index, const CKRString& text);

    // The form above; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The form of listbox, or the count -1 for null.
    static bool WriteToReqBuffer(const CKRListboxData* listbox, CKRReqBuffer& buffer);
    // Appends the stored entries to those held; false for a negative count
    // (nothing else read) and for a count the bytes left cannot hold.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A new copy made through a request buffer; the caller owns it.
    CKRListboxData* Clone() const;

    // One option element per entry ("<option value =7 selected>A</option>"
    // and CR), texts HTML-escaped; with onlySelected just the entries whose
    // flags are 1, none of them marked. The stored texts are not changed.
    void GenerateHTML(CKRString& out, bool onlySelected) const;
    // Replaces every occurrence of from by to in every text, or with
    // wholeTextOnly only in texts exactly equal to from. The result of the
    // last replacement made (wholeTextOnly when none was made).
    bool ReplaceCharSequence(const char* from, const char* to, bool wholeTextOnly);
    bool ReplaceCharSequence(const CKRString& from, const CKRString& to, bool wholeTextOnly);

private:
    CKRString* TextAt(int index) const;

    LList m_ids;     // entry i's id (4-byte items)
    LList m_flags;   // entry i's flags (2-byte items)
    LList m_texts;   // entry i's text (CKRString*, owned)
};

// The request-buffer forms of a list box (its own writer and reader).
CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRListboxData& listbox);
bool GetDetail(CKRReqBuffer& buffer, CKRListboxData& listbox);
// With a non-null out, a new list box read from buffer, or null (and
// nothing owned) when its reader fails. The caller owns it.
bool GetDetail(CKRReqBuffer& buffer, CKRListboxData** out);
