// The links between files or changelists and the defects of an
// issue-tracker database, each with its owning list in insertion order:
// - CAttachSCMFileToDefect: one file to attach to one or more defects;
// - CSCMDetachAction: an attachment of a changelist that is to be undone;
// - CSCMFixDefectAction: a changelist fixes a defect, optionally with the
//   issue-tracker event to apply to it (a changelist holds a list of them);
// - CSCMLimitedKRDefectRecord: a short summary of one defect.
// The repository cache's changelist operations take these lists; the
// repository database stores the fix-defect list with each changelist.
//
// Choice made here: a fix-defect action reads its event when the stored
// has-event value is not 0 (the writer only writes 1 or 0).
#pragma once

#include "SCMActionList.h"
#include "SCMKRDatabaseConfiguration.h"

#include "AdvDynamicArray.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"
#include "VKEvent.h"

#include <cstdint>

class CAttachSCMFileToDefect
{
public:
    // Empty file, no defect ids, revision 0, unset timestamp, no comment.
    CAttachSCMFileToDefect();
    // The file and one defect record id.
    CAttachSCMFileToDefect(const CKRString& scmFile, int defectRecordID);
    CAttachSCMFileToDefect(const CAttachSCMFileToDefect& other);
    virtual ~CAttachSCMFileToDefect();
    // Copies file, revision, timestamp and comment and replaces the ids by
    // those of other, in order; nothing for self-assignment.
    CAttachSCMFileToDefect& operator=(const CAttachSCMFileToDefect& other);

    void SetSCMFile(const CKRString& scmFile) { m_strSCMFile = scmFile; }
    // The defect record id at a 1-based index; 0 outside the ids.
    unsigned int GetDefectRecordID(int index) const;
    unsigned int GetDefectRecordIDCount() const { return m_DefectRecordIDs.GetCount(); }

    // File, u32 id count, the ids (u32 each), fixed revision, timestamp,
    // comment. The reader appends the ids it reads to those held; a count
    // that cannot fit in the bytes left adds none.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    CKRString m_strSCMFile;               // the file to attach
    CAdvDynamicArray m_DefectRecordIDs;   // 4-byte defect record ids
    int32_t m_nFixedRevision = 0;         // the revision that fixes the defects
    CVKDateTime m_dtTimestamp;            // time of the attachment
    CKRString m_strComment;               // comment of the attachment

    static constexpr uint32_t kMinFormBytes = 4 + 4 + 4 + 9 + 4;
};

class CSCMDetachAction
{
public:
    CSCMDetachAction();
    // The changelist id and the defect record id.
    CSCMDetachAction(unsigned int changelistID, int defectRecordID);
    CSCMDetachAction(const CSCMDetachAction& other);
    virtual ~CSCMDetachAction();
    // Copies every member.
    CSCMDetachAction& operator=(const CSCMDetachAction& other);

    // Defect record id, defect number, configuration (members form), action
    // text, changelist id (u32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    int32_t m_nDefectRecordID = 0;
    int32_t m_nDefectNumber = 0;
    CSCMKRDatabaseConfiguration m_KRDBConfig;
    CKRString m_strActionText;
    uint32_t m_nChangelistID = 0;

    static constexpr uint32_t kMinFormBytes = 4 + 4 + CSCMKRDatabaseConfiguration::kMinFormBytes + 4 + 4;
};

class CSCMFixDefectAction
{
public:
    CSCMFixDefectAction();
    CSCMFixDefectAction(const CSCMFixDefectAction& other);
    virtual ~CSCMFixDefectAction();
    // Copies every member through a request buffer; nothing for
    // self-assignment.
    CSCMFixDefectAction& operator=(const CSCMFixDefectAction& other);

    // Defect record id, defect number, configuration (members form), two
    // texts, i16 has-event (1 or 0) and, when 1, the event's members. A
    // stored has-event of 0 destroys the event held.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    // The event to apply to the defect, or null; the action owns it.
    const CKREvent* GetKREvent() const { return m_pKREvent; }
    // Takes event over (null removes it), destroying the one held.
    void SetKREvent(CKREvent* event);

    int32_t m_nDefectRecordID = 0;
    int32_t m_nDefectNumber = 0;
    CSCMKRDatabaseConfiguration m_KRDBConfig;
    CKRString m_strText1;  // carried
    CKRString m_strText2;  // carried

    static constexpr uint32_t kMinFormBytes = 4 + 4 + CSCMKRDatabaseConfiguration::kMinFormBytes + 4 + 4 + 2;

private:
    CKREvent* m_pKREvent = nullptr;  // owned; null when the action has none
};

class CSCMLimitedKRDefectRecord
{
public:
    CSCMLimitedKRDefectRecord();
    CSCMLimitedKRDefectRecord(const CSCMLimitedKRDefectRecord& other);
    virtual ~CSCMLimitedKRDefectRecord();
    // Copies every member.
    CSCMLimitedKRDefectRecord& operator=(const CSCMLimitedKRDefectRecord& other);

    // Record id not 0, number at least 1 and all five texts set (the flag
    // byte is not looked at).
    bool IsValid() const;

    // Record id (u32), number (i32), summary, description, product,
    // component, type, flag byte.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nDefectRecordID = 0;
    int32_t m_nDefectNumber = 0;
    CKRString m_strSummary;
    CKRString m_strDescription;
    CKRString m_strProduct;
    CKRString m_strComponent;
    CKRString m_strType;
    uint8_t m_bFlag = 0;  // carried

    static constexpr uint32_t kMinFormBytes = 4 + 4 + 5 * 4 + 1;
};

class CAttachSCMFileToDefectList : public CSCMAttachActionListBase<CAttachSCMFileToDefectList, CAttachSCMFileToDefect>
{
public:
    // Appends (owned from then on when true); false for null.
    bool AddAttachActionToList(CAttachSCMFileToDefect* action) { return AddAction(action); }
    // At a 1-based index; null for 0 or past the count.
    CAttachSCMFileToDefect* GetAttachAction(unsigned int index) const { return ActionAt(index); }
};

class CSCMDetachActionList : public CSCMActionList<CSCMDetachActionList, CSCMDetachAction>
{
public:
    bool AddDetachActionToList(CSCMDetachAction* action) { return AddAction(action); }
    CSCMDetachAction* GetDetachAction(unsigned int index) const { return ActionAt(index); }
    // Appends a copy of each action of other, in order; the AND of the adds,
    // true for an empty source.
    bool AddDetachActionListToList(const CSCMDetachActionList& other) { return AddCopiesOf(other); }
};

class CSCMFixDefectActionList : public CSCMActionList<CSCMFixDefectActionList, CSCMFixDefectAction>
{
public:
    bool AddFixDefectActionToList(CSCMFixDefectAction* action) { return AddAction(action); }
    CSCMFixDefectAction* GetFixDefectAction(unsigned int index) const { return ActionAt(index); }
    bool AddFixDefectActionListToList(const CSCMFixDefectActionList& other) { return AddCopiesOf(other); }
    // The first action with this defect number whose configuration name
    // equals configName exactly (case counts); null when none.
    CSCMFixDefectAction* GetFixDefectAction(const CKRString& configName, int defectNumber) const;
    // Takes the first such action out of the list without destroying it
    // (fetch it first to destroy it); false when there is none.
    bool RemoveFixDefectAction(const CKRString& configName, int defectNumber);

private:
    unsigned int IndexOfFixDefectAction(const CKRString& configName, int defectNumber) const;
};

class CSCMLimitedKRDefectRecordList
    : public CSCMActionList<CSCMLimitedKRDefectRecordList, CSCMLimitedKRDefectRecord>
{
public:
    bool AddKRDefectRecordToList(CSCMLimitedKRDefectRecord* record) { return AddAction(record); }
    CSCMLimitedKRDefectRecord* GetKRDefectRecord(unsigned int index) const { return ActionAt(index); }

    // Each lookup takes the first match from index 1.
    CSCMLimitedKRDefectRecord* GetKRDefectRecordByDefectNumber(long defectNumber) const;
    // Its defect record id, or 0.
    unsigned int GetRecordIDByDefectNumber(long defectNumber) const;
    // The defect number of the first record with this record id, or 0.
    int GetDefectNumberByRecordID(unsigned int recordID) const;
    // Values of the record at a 1-based index: 0 or empty when none.
    unsigned int GetDefectRecordIDAtIndex(unsigned int index) const;
    int GetDefectNumberAtIndex(unsigned int index) const;
    CKRString GetSummaryAtIndex(unsigned int index) const;
    CKRString GetDescriptionAtIndex(unsigned int index) const;
    CKRString GetProductAtIndex(unsigned int index) const;
    CKRString GetComponentAtIndex(unsigned int index) const;
    CKRString GetTypeAtIndex(unsigned int index) const;

private:
    CKRString TextAt(unsigned int index, CKRString CSCMLimitedKRDefectRecord::*member) const;
};
