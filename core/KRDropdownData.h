// CKRDropdownData: the content of a drop-down list as the server hands it
// to a client or a web page: entries of a 32-bit data value (a record id or
// a code) and a display text, plus the 1-based index of the selected entry
// (-1 none). It travels in request buffers, is cloned through them, and
// renders itself as the option elements of an HTML select element.
// CKRDropdownData_UsingPtrs refers to texts its caller owns instead of
// copying them; CKRDropdownDataList is an owning list of dropdowns. The
// repository cache fills one with the removed entries of a repository.
//
// Request-buffer form: i32 count (-1 for no dropdown), i32 selected index,
// then per entry its u32 data value and its text.
//
// Choices made here:
// - Data values are 32-bit (uint32_t) in memory as in the stored form.
// - A stored count that the bytes left cannot hold (each entry takes at
//   least 8 bytes) is damage: nothing is read and the reader gives false
//   (a strict buffer throws the int 0); the dropdown stays as it was.
// - The selection lists of the HTML generators hold 4-byte or
//   pointer-sized items; the low 32 bits of each are the data value.
#pragma once

#include "AdvDynamicArray.h"
#include "LArray.h"

#include <cstdint>

class CKRReqBuffer;
class CKRString;

class CKRDropdownData
{
public:
    // No entries, nothing selected, texts copied.
    CKRDropdownData();
    // ClearEntries.
    virtual ~CKRDropdownData();
    CKRDropdownData(const CKRDropdownData&) = delete;
    CKRDropdownData& operator=(const CKRDropdownData&) = delete;

    // --- entries ---
    // Removes every entry (deleting copied texts); nothing selected.
    virtual void ClearEntries();
    // Removes entry index; the selection goes when it was that entry and
    // is not shifted otherwise. False for an invalid index.
    virtual bool RemoveEntryAt(int index);
    // AddEntryAt(-1, ...).
    virtual int AddEntry(uint32_t data, const CKRString& text);
    // Inserts (index -1, or past the end: appends; 0 inserts at 1) a copy
    // of text with data; the index the entry got, 0 on failure.
    virtual int AddEntryAt(int index, uint32_t data, const CKRString& text);
    // Inserts after every entry whose text does not sort after text
    // (case-insensitive); the index the entry got.
    virtual int AddEntrySortedByText(uint32_t data, const CKRString& text);
    // Copies entry index's data (when data is given) and text. With data:
    // whether the data could be had; without: whether a text was copied.
    virtual bool GetEntryAt(int index, uint32_t* data, CKRString& text) const;
    // False for null or an invalid index.
    virtual bool GetEntryDataAt(int index, uint32_t* data) const;
    // False for null; else *text is entry index's text (null when invalid)
    // and the result whether the index was valid. The text stays owned here.
    virtual bool GetEntryTextPtrAt(int index, const CKRString** text) const;
    virtual unsigned int GetCount() const;

    // --- transfer and copies ---
    // The form above; true.
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the selected index and appends the stored entries to those held;
    // false for the count -1 (nothing else read) and for a count the bytes
    // left cannot hold.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Adds every entry of other, in its order, with AddEntrySortedByText.
    virtual void AppendDropdownData(const CKRDropdownData* other);
    // The form of dropdown, or the count -1 for null.
    static bool WriteToReqBuffer(const CKRDropdownData* dropdown, CKRReqBuffer& buffer);
    // A new copy made through a request buffer; the caller owns it.
    virtual CKRDropdownData* Clone() const;
    // Empties target, then fills it through a request buffer.
    virtual bool Clone(CKRDropdownData& target) const;
    virtual bool DropdownDataCopiesStringData() const { return m_bCopiesTexts != 0; }

    // --- lookups (0 or false when nothing matches) ---
    // The first entry with that data value.
    virtual int FindIndexOfData(uint32_t data) const;
    // The last entry whose text equals text ignoring case.
    virtual int FindIndexOfText(const CKRString& text) const;
    virtual int FindIndexOfText(const char* text) const;
    virtual bool GetTextForData(uint32_t data, CKRString& text) const;
    // GetTextForData of the value with its four bytes reversed.
    virtual bool GetTextForUnswappedData(uint32_t data, CKRString& text) const;
    virtual bool GetDataForText(const CKRString& text, uint32_t* data) const;

    // --- selection and changes ---
    virtual int GetSelectedIndex() const { return m_nSelectedIndex; }
    virtual void SetSelectedIndex(int index) { m_nSelectedIndex = index; }
    virtual void ClearSelectedIndex() { m_nSelectedIndex = -1; }
    // Replaces entry index's text; false when it has none.
    virtual bool SetTextAt(int index, const CKRString& text);
    // Inert: false.
    virtual bool SetTextAt(int index, const char* text) const;
    // Replaces entry index's data value; false for an invalid index.
    virtual bool SetDataAt(int index, uint32_t data);

    // --- text conversions of every text ---
    virtual void XtoE();
    virtual void EtoX();
    virtual void CR_LFtoCR();
    virtual void ReplaceCharSequence(const CKRString& find, const CKRString& replace);
    virtual void ReplaceCharSequence(const char* find, const char* replace);

    // --- HTML (CR line ends; the stored texts are left escaped) ---
    // One option element per entry with a text ("<option value =5
    // selected>Open</option>"); only the selected one when onlySelected;
    // selectedText (when given) receives the selected entry's text.
    virtual void GenerateHTML(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues);
    // As GenerateHTML; an entry whose data is groupData opens an optgroup.
    virtual void GenerateHTMLwithOptionGroup(CKRString& out, CKRString* selectedText, bool onlySelected,
                                             bool withValues, uint32_t groupData);
    virtual void GenerateHTMLnoValues(CKRString& out, CKRString* selectedText, bool onlySelected);
    // Empties out, then GenerateAndAppendHTML without a style and with
    // values (withValues has no effect).
    virtual void GenerateHTML(CKRString& out, const LList& selected, bool withValues);
    // Options with quoted values; selected are the entries whose data is in
    // selected, or the selected index when selected is empty; style 2 greys
    // the options.
    virtual void GenerateAndAppendHTML(CKRString& out, const LList& selected, const int* style, bool withValues);

    // --- the C-string forms ---
    virtual int AddEntry(uint32_t data, const char* text);
    virtual int AddEntryAt(int index, uint32_t data, const char* text);
    virtual int AddEntrySortedByText(uint32_t data, const char* text);

protected:
    // For the variant: copies sets whether texts are copied and owned.
    explicit CKRDropdownData(bool copies);
    // Inserts data and the text pointer (taken as it is) at index; the
    // index they got, 0 on failure.
    int InsertEntry(int index, uint32_t data, CKRString* text);
    // Removes every entry; texts are deleted when owned.
    void RemoveAllEntries();
    CKRString* TextAt(int index) const;

    int32_t m_nSelectedIndex = -1;     // 1-based; -1 none
    CAdvDynamicArray m_dataValues;     // entry i's data value at index i
    LList m_texts;                     // CKRString*; owned when m_bCopiesTexts
    uint8_t m_bCopiesTexts = 1;        // 1: texts are copies owned here
    uint32_t m_nTotalTextLength = 0;   // bytes of all texts; sizes the HTML

private:
    // Where a text goes after every entry not sorting after it.
    int SortedInsertIndex(const CKRString& text) const;
    // Grows out for the entries still to come; the length beyond which it
    // must be grown again.
    unsigned int ReallocHTMLStr(CKRString& out, unsigned int startLength, unsigned int index) const;
    // The option elements with unquoted values; an entry whose data equals
    // *groupData (when given) opens an optgroup instead.
    void GenerateOptions(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues,
                         const uint32_t* groupData);
    // Applies edit to every text, keeping the total length.
    template <class Edit>
    void EditEveryText(Edit&& edit);
};

// A dropdown whose texts belong to the caller, who keeps them alive for as
// long as the dropdown refers to them. Texts are never copied or deleted;
// the operations that would change or copy texts do nothing here.
class CKRDropdownData_UsingPtrs : public CKRDropdownData
{
public:
    CKRDropdownData_UsingPtrs();
    ~CKRDropdownData_UsingPtrs() override;

    void ClearEntries() override;
    // Stores the address of text.
    int AddEntryAt(int index, uint32_t data, const CKRString& text) override;
    // The last entry with that data value.
    int FindIndexOfData(uint32_t data) const override;

    // Inert in this variant: false, 0, null, or nothing.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    int FindIndexOfText(const char* text) const override;
    bool SetTextAt(int index, const CKRString& text) override;
    bool SetTextAt(int index, const char* text) const override;
    void GenerateHTML(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues) override;
    void GenerateHTMLwithOptionGroup(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues,
                                     uint32_t groupData) override;
    void GenerateHTMLnoValues(CKRString& out, CKRString* selectedText, bool onlySelected) override;
    void GenerateHTML(CKRString& out, const LList& selected, bool withValues) override;
    void GenerateAndAppendHTML(CKRString& out, const LList& selected, const int* style, bool withValues) override;
    void XtoE() override;
    void EtoX() override;
    void CR_LFtoCR() override;
    void ReplaceCharSequence(const CKRString& find, const CKRString& replace) override;
    void ReplaceCharSequence(const char* find, const char* replace) override;
    CKRDropdownData* Clone() const override;
    bool Clone(CKRDropdownData& target) const override;
    int AddEntry(uint32_t data, const char* text) override;
    int AddEntryAt(int index, uint32_t data, const char* text) override;
    int AddEntrySortedByText(uint32_t data, const char* text) override;
    using CKRDropdownData::AddEntry;
    using CKRDropdownData::AddEntryAt;
    using CKRDropdownData::AddEntrySortedByText;
};

// An owning list of dropdowns.
class CKRDropdownDataList : public LList
{
public:
    CKRDropdownDataList() = default;
    // EmptyListAndDeleteContents.
    ~CKRDropdownDataList() override;
    CKRDropdownDataList(const CKRDropdownDataList&) = delete;
    // Empties this list, then copies other through a request buffer.
    CKRDropdownDataList& operator=(const CKRDropdownDataList& other);

    // Appends dropdown, owned from then on; true when inserted.
    bool AddDropdownDataToList(CKRDropdownData* dropdown);
    // The dropdown at a 1-based index; null when invalid.
    CKRDropdownData* FetchDropdownDataAt(unsigned int index) const;
    void EmptyListAndDeleteContents();

    // i32 count (-1 for a null list), then each dropdown's form.
    bool WriteItemsToReqBuffer(CKRReqBuffer& buffer) const;
    static bool WriteItemsToReqBuffer(const CKRDropdownDataList* list, CKRReqBuffer& buffer);
    // Appends the stored dropdowns; false for the count -1 and for a count
    // the bytes left cannot hold.
    bool ReadItemsFromReqBuffer(CKRReqBuffer& buffer);
};

// The request-buffer forms of a dropdown (its own writer and reader).
CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRDropdownData& dropdown);
bool GetDetail(CKRReqBuffer& buffer, CKRDropdownData& dropdown);
// With a non-null out, a new dropdown read from buffer, or null (and
// nothing owned) when its reader fails. The caller owns it.
bool GetDetail(CKRReqBuffer& buffer, CKRDropdownData** out);
