// CSCMSecurity: the set of commands one user may run (ids of the command
// catalogue), with its membership test CanUserDo, OR/XOR/AND merges, the
// built-in super-user set, the two orders (ascending for fast tests,
// display order for showing) and its request-buffer form (the id array
// form: item size 4, count, ids). Its static members are the command
// catalogue: the 69 server commands with category, keyword, GUI text and
// display place, parsed from category/command strings. CSCMNewSecurity
// derives from it; the repository security and its callers use both.
//
// Choices made here:
// - A set read from a request buffer keeps its stored order and is marked
//   unsorted, so CanUserDo scans it linearly until the next ascending sort
//   (a binary search over an unsorted set could miss an enabled command).
// - Ids of a stored 2-byte array are widened to 4 bytes.
#pragma once

#include "AdvDynamicArray.h"

#include <cstdint>

class CKRReqBuffer;
class CKRString;
class CKRStringList;
class CPermissions;

class CSCMSecurity
{
public:
    // Number of commands in the catalogue; also the display place of an id
    // the catalogue does not hold.
    static constexpr unsigned int kCommandCount = 69;

    CSCMSecurity();
    virtual ~CSCMSecurity();
    CSCMSecurity(const CSCMSecurity&) = delete;
    CSCMSecurity& operator=(const CSCMSecurity&) = delete;

    // Replaces the set by the stored one, in stored order.
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // The id array form of the set in its current order.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // The set becomes exactly 1, 13, 14, 21, 22, 23.
    virtual void SetSuperuserSecurity();
    virtual void ClearAllEnabledCmds();

    // True exactly when the id is enabled.
    bool CanUserDo(unsigned int commandID) const;
    // Removes the first occurrence of each id of ids, in ids' order.
    void RemoveFromEnabledCmds(const CAdvDynamicArray& ids);
    // Each merge changes the set in place, then sorts it ascending.
    void MergeEnabledCmdsWithOR(const CAdvDynamicArray& ids);
    void MergeEnabledCmdsWithXOR(const CAdvDynamicArray& ids);
    void MergeEnabledCmdsWithAND(const CAdvDynamicArray& ids);
    // Ascending by id: membership tests become binary searches.
    void SortCmdsForFastCanUserDo();
    // The catalogue's display order.
    void SortCmdsForDisplayOrder();
    // Copies through a request buffer with the virtual read and write.
    CSCMSecurity* Clone() const;
    void CopyFrom(const CSCMSecurity& other);
    // The file permissions that the enabled file commands grant.
    operator CPermissions() const;
    // The enabled ids in the set's current order.
    const CAdvDynamicArray& GetEnabledCmds() const { return m_aEnabledCmds; }

    // ---- command catalogue ----
    // Sets category, keyword and GUI text of a catalogue id (true); for any
    // other id empties keyword and text, leaves category, returns false.
    static bool MapCmdIdToCategoryCmdStr(unsigned int commandID, CKRString& category, CKRString& keyword,
                                         CKRString& guiText);
    // Adds the id named by a category and a keyword or GUI text (or the
    // whole category for "All"); false, array unchanged, when they name
    // nothing.
    static bool AddCmdsToCAdvArrayFromCategoryCmdStr(CAdvDynamicArray& ids, const CKRString& category,
                                                     const CKRString& command);
    // Appends each of the count ids that the array does not hold yet.
    static void AddCmdsToCAdvArrayFromSimpleArray(CAdvDynamicArray& ids, const unsigned int* source,
                                                  unsigned int count);
    static void AddGeneralCmdsToArray(CAdvDynamicArray& ids);
    static void AddAdminCmdsToArray(CAdvDynamicArray& ids);
    static void AddUsersCmdsToArray(CAdvDynamicArray& ids);
    static void AddGroupsCmdsToArray(CAdvDynamicArray& ids);
    static void AddFilesCmdsToArray(CAdvDynamicArray& ids);
    static void AddBranchCmdsToArray(CAdvDynamicArray& ids);
    // True for the six category names and "Files" (ignoring case); the
    // canonical spelling goes to canonical when given.
    static bool IsCategoryNameValid(const CKRString& name, CKRString* canonical);
    // Empties the list and appends the six category names in order.
    static void FetchListOfCategories(CKRStringList& list);
    // Puts the ids of an array into display order.
    static void SortCmdsInArray(CAdvDynamicArray& ids);

protected:
    CAdvDynamicArray m_aEnabledCmds;  // enabled command ids (4-byte items)
};

// The display place of a command id; kCommandCount for an id the catalogue
// does not hold.
unsigned int GetSortOrderForCmdId(unsigned int commandID);
// Sort function for USortedList::SortBy over items that are the ids
// themselves: -1, 0 or 1 by display place. The context is not used.
int CompareSecurityCommands(void* a, void* b, void* context);
