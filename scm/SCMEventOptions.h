// The options of an operation that a client can queue in a changelist
// (CSCMEventOptions and one subclass per operation): how to add a file,
// what to do on check-in, the new name of a rename, and so on. They are the
// second base of the changelist events (SCMChangelistEvent.h), so a queued
// operation travels and is stored together with its options. The system
// reads and sets only the flags named below; every other member is the
// client's and is carried unchanged.
//
// Wire form: i16 type, the comment, then the subclass's own members. Some
// members are held as 32-bit integers but sent narrower: "one byte" members
// are written as their low byte and read back zero-extended, "i16" members
// are written as their low 16 bits and read back sign-extended.
#pragma once

#include "SCMCustomFieldValue.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

// Options types.
enum SCMEventOptionsType : int32_t
{
    SCMEventOptionsNotSet = 0,
    SCMEventOptionsAdd = 1,
    SCMEventOptionsRemove = 2,
    SCMEventOptionsRename = 3,
    SCMEventOptionsGet = 4,
    SCMEventOptionsCheckIn = 5,
    SCMEventOptionsCheckOut = 6,
    SCMEventOptionsUndoCheckOut = 7,
    SCMEventOptionsCreateRepository = 8,
    SCMEventOptionsHistory = 9,
    SCMEventOptionsDifferences = 10,
    SCMEventOptionsProperties = 11,
    SCMEventOptionsCopy = 12
};

// One row of the display-name table of the options types.
struct SCMEventOptTypeName
{
    int32_t type;
    const char* name;
};
// The 13 rows, types 0 to 12 in order.
extern const SCMEventOptTypeName gEventOptTypeToStringList[13];
// The display name of type, or null for a type the table does not hold.
const char* GetEventOptTypeName(int32_t type);

class CSCMEventOptions
{
public:
    virtual ~CSCMEventOptions();
    CSCMEventOptions(const CSCMEventOptions&) = delete;
    CSCMEventOptions& operator=(const CSCMEventOptions&) = delete;

    // Type (i16, sign-extended into the 32-bit member), then the comment.
    // Subclasses read and write their own members after these. Both give
    // true.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    virtual int32_t GetType() const;

    int32_t m_nType;        // options type; the i16 of the wire form
    CKRString m_strComment; // comment of the queued operation

    // Smallest form of the base: the type and an empty comment.
    static constexpr uint32_t kMinFormBytes = 2 + 4;

protected:
    explicit CSCMEventOptions(int32_t type) : m_nType(type) {}
};

// Type 1: adding a file.
class CSCMAddEventOptions : public CSCMEventOptions
{
public:
    CSCMAddEventOptions();
    ~CSCMAddEventOptions() override;

    // Three flags, first mode (one byte), second mode (i16), date-time, two
    // flags, custom field values, a text, a flag, a u32 value. The result
    // is the custom field value reader's (false only for damage).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlag1 = 0;
    uint8_t m_bFlag2 = 0;
    uint8_t m_bFlag3 = 0;
    int32_t m_nFirstMode = 1;         // one byte on the wire
    int32_t m_nSecondMode = 0;        // i16 on the wire
    CVKDateTime m_dtDate;             // unset by default
    uint8_t m_bFlag4 = 0;
    uint8_t m_bFlag5 = 0;
    CKRString m_strText;
    uint8_t m_bFlag6 = 0;
    uint32_t m_nValue = 0;
    CSCMCustomFieldValueList m_CustomFieldValues;  // values for the new file; on the wire after flag 5
};

// Type 2: removing a file or repository. Its three flags travel as one
// byte of bits, followed by a byte that is always 0.
class CSCMRemoveEventOptions : public CSCMEventOptions
{
public:
    static constexpr uint8_t kFirstBit = 0x1;
    static constexpr uint8_t kRecursiveBit = 0x2;
    static constexpr uint8_t kNotOnBranchBit = 0x4;

    CSCMRemoveEventOptions();
    ~CSCMRemoveEventOptions() override;

    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    // Bit 0x1 for the first flag, 0x2 the recursive flag, 0x4 the
    // not-on-branch flag.
    uint8_t GetBitmaskFromBools() const;
    // Sets each flag from its bit; other bits are ignored.
    void SetBoolsFromBitmask(uint8_t mask);

    uint8_t m_bFirstFlag = 0;
    uint8_t m_bRecursive = 0;    // the removal covers everything below the path
    uint8_t m_bNotOnBranch = 0;  // the branch holds no file at the path and name
};

// Type 3: renaming. The two flags travel as one byte of bits.
class CSCMRenameEventOptions : public CSCMEventOptions
{
public:
    static constexpr uint8_t kFirstBit = 0x1;
    static constexpr uint8_t kNotOnBranchBit = 0x2;

    CSCMRenameEventOptions();
    ~CSCMRenameEventOptions() override;

    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    // Bit 0x1 for the first flag, 0x2 the not-on-branch flag.
    uint8_t GetBitmaskFromBools() const;
    // Sets each flag from its bit; other bits are ignored.
    void SetBoolsFromBitmask(uint8_t mask);

    CKRString m_strNewName;
    uint8_t m_bFirstFlag = 1;
    uint8_t m_bNotOnBranch = 0;  // the branch holds no file at the path and name
};

// Type 4: getting files.
class CSCMGetEventOptions : public CSCMEventOptions
{
public:
    CSCMGetEventOptions();
    ~CSCMGetEventOptions() override;

    // Four flags, a mode (one byte), a text, two flags, two values (i16).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlags[4] = {0, 0, 0, 0};
    int32_t m_nMode = 0;  // one byte on the wire
    CKRString m_strText;
    uint8_t m_bMoreFlags[2] = {0, 0};
    int32_t m_nValue1 = 0;  // i16 on the wire
    int32_t m_nValue2 = 0;  // i16 on the wire
};

// Type 5: checking in.
class CSCMCheckInEventOptions : public CSCMEventOptions
{
public:
    CSCMCheckInEventOptions();
    ~CSCMCheckInEventOptions() override;

    // Two flags, a mode (one byte), a text, date-time, a flag, four flags,
    // a u32 value, two texts.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlag1 = 0;
    uint8_t m_bFlag2 = 0;
    int32_t m_nMode = 1;  // one byte on the wire
    CKRString m_strText1;
    CVKDateTime m_dtDate;  // unset by default
    uint8_t m_bFlag3 = 0;
    CKRString m_strText2;  // the first of the two trailing texts
    CKRString m_strText3;  // the second of the two trailing texts
    uint8_t m_bFlags[4] = {0, 0, 0, 0};
    uint32_t m_nValue = 0;
};

// Type 6: checking out.
class CSCMCheckOutEventOptions : public CSCMEventOptions
{
public:
    CSCMCheckOutEventOptions();
    ~CSCMCheckOutEventOptions() override;

    // Three flags, two values (i16).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlags[3] = {0, 0, 0};
    int32_t m_nValue1 = 0;  // i16 on the wire
    int32_t m_nValue2 = 0;  // i16 on the wire
};

// Type 7: undoing a check-out.
class CSCMUndoCheckOutEventOptions : public CSCMEventOptions
{
public:
    CSCMUndoCheckOutEventOptions();
    ~CSCMUndoCheckOutEventOptions() override;

    // A flag, a value (i16).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlag = 0;
    int32_t m_nValue = 0;  // i16 on the wire
};

// Type 12: copying a file.
class CSCMCopyFileEventOptions : public CSCMEventOptions
{
public:
    CSCMCopyFileEventOptions();
    ~CSCMCopyFileEventOptions() override;

    // Four texts, two flags.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    CKRString m_strTexts[4];
    uint8_t m_bFlags[2] = {0, 0};
};

// Types 8 to 11: the base members only.
class CSCMCreateRepositoryEventOptions : public CSCMEventOptions
{
public:
    CSCMCreateRepositoryEventOptions() : CSCMEventOptions(SCMEventOptionsCreateRepository) {}
};
class CSCMHistoryEventOptions : public CSCMEventOptions
{
public:
    CSCMHistoryEventOptions() : CSCMEventOptions(SCMEventOptionsHistory) {}
};
class CSCMDifferencesEventOptions : public CSCMEventOptions
{
public:
    CSCMDifferencesEventOptions() : CSCMEventOptions(SCMEventOptionsDifferences) {}
};
class CSCMPropertiesEventOptions : public CSCMEventOptions
{
public:
    CSCMPropertiesEventOptions() : CSCMEventOptions(SCMEventOptionsProperties) {}
};
