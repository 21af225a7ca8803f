// CSCMFilter: the fixed-shape file filter that came before the rule-based
// named filters: six parts (file name, history event, check-out, local
// status, label, custom field), each active or not, and a premade kind that
// names the common settings ("Checked Out Files" and the like). A plain
// value class with no stored form; GetTrueType tells which premade kind the
// current settings amount to.
//
// Choices made here:
// - The status part's type code is 0: its constructor gives it none.
// - The first flag of the file name, event and label parts, the label
//   part's second flag and the filter's own flag are carried, copied and
//   compared as they are; nothing reads them otherwise.
#pragma once

#include "SCMEvent.h"

#include "KRString.h"

#include <cstdint>

class CSCMCustomFieldSearch;

// One part of a filter: a type code and whether the part takes effect.
class CSCMFilterType
{
public:
    virtual ~CSCMFilterType();
    // Makes the part inactive; with clear, also empties its settings.
    virtual void Disable(bool clear) = 0;
    bool IsActive() const { return m_bActive != 0; }
    int32_t GetTypeCode() const { return m_nType; }

protected:
    explicit CSCMFilterType(int32_t type) : m_nType(type) {}
    CSCMFilterType(const CSCMFilterType&) = default;
    CSCMFilterType& operator=(const CSCMFilterType&) = default;
    // Equal active flags and type codes.
    bool SameBase(const CSCMFilterType& other) const;

    int32_t m_nType;         // 1 file name, 2 event, 3 check-out, 4 label, 5 custom field, 0 status
    uint8_t m_bActive = 0;   // the part takes effect
};

// A part that matches names against a pattern; active when the pattern is set.
class CSCMFilterPatternPart : public CSCMFilterType
{
public:
    void Disable(bool clear) override;
    // Active flag, type, pattern (case significant) and the first flag; the
    // second flag is not compared.
    bool operator==(const CSCMFilterPatternPart& other) const;
    void Set(const CKRString& pattern, uint8_t flag, uint8_t secondFlag);

    CKRString m_strPattern;
    uint8_t m_bFlag = 0;
    uint8_t m_bSecondFlag = 0;  // file names: the regular-expression flag

protected:
    CSCMFilterPatternPart(int32_t type, const CKRString& pattern, uint8_t flag, uint8_t secondFlag);
    CSCMFilterPatternPart(const CSCMFilterPatternPart&) = default;
    CSCMFilterPatternPart& operator=(const CSCMFilterPatternPart&) = default;
};

// Type 1: file names matching a pattern, as a regular expression or not.
class CSCMFilterFilename : public CSCMFilterPatternPart
{
public:
    CSCMFilterFilename(const CKRString& pattern, uint8_t flag, uint8_t regularExpression)
        : CSCMFilterPatternPart(1, pattern, flag, regularExpression)
    {
    }
};

// Type 2: history events of a type with a text; active for a type of 0 or more.
class CSCMFilterEvent : public CSCMFilterType
{
public:
    CSCMFilterEvent(const CKRString& text, SCMEventType eventType, uint8_t flag, uint8_t regularExpression);
    CSCMFilterEvent(const CSCMFilterEvent&) = default;
    CSCMFilterEvent& operator=(const CSCMFilterEvent&) = default;
    void Disable(bool clear) override;
    // Active flag, type, text, event type and the first flag.
    bool operator==(const CSCMFilterEvent& other) const;
    void Set(const CKRString& text, int32_t eventType, uint8_t flag, uint8_t regularExpression);

    CKRString m_strText;
    int32_t m_nEventType = 0;
    uint8_t m_bFlag = 0;
    uint8_t m_bRegularExpression = 0;
};

// Type 3: files checked out by a user or by the current user.
class CSCMFilterCheckOut : public CSCMFilterType
{
public:
    // With currentUser: empty name, active. Else an empty name stays
    // inactive, any other name is stored and active.
    CSCMFilterCheckOut(const CKRString& user, uint8_t currentUser);
    CSCMFilterCheckOut(const CSCMFilterCheckOut&) = default;
    CSCMFilterCheckOut& operator=(const CSCMFilterCheckOut&) = default;
    void Disable(bool clear) override;
    // Active flag, type, name and the current-user flag.
    bool operator==(const CSCMFilterCheckOut& other) const;
    // The name, the current-user flag cleared; active even for an empty name.
    void SetUser(const CKRString& user);
    // The current-user flag, an empty name; active.
    void SetCurrentUser();

    CKRString m_strUser;
    uint8_t m_bCurrentUser = 0;
};

// The local status of working files; active while some status is left out.
class CSCMFilterStatus : public CSCMFilterType
{
public:
    CSCMFilterStatus(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth);
    CSCMFilterStatus(const CSCMFilterStatus&) = default;
    CSCMFilterStatus& operator=(const CSCMFilterStatus&) = default;
    // With clear, all six flags become true.
    void Disable(bool clear) override;
    // Active flag, type and the six flags.
    bool operator==(const CSCMFilterStatus& other) const;
    // Stores the six flags; active when at least one is false.
    void EnableStatusCheck(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth);
    void GetStatusCheck(bool& current, bool& second, bool& third, bool& fourth, bool& fifth, bool& sixth) const;

private:
    bool m_status[6] = {true, true, true, true, true, true};  // the first is the current status
};

// Type 4: labels matching a pattern.
class CSCMFilterLabel : public CSCMFilterPatternPart
{
public:
    CSCMFilterLabel(const CKRString& pattern, uint8_t flag, uint8_t secondFlag)
        : CSCMFilterPatternPart(4, pattern, flag, secondFlag)
    {
    }
};

// Type 5: a custom field search (not owned); active when there is one.
class CSCMFilterCustomField : public CSCMFilterType
{
public:
    explicit CSCMFilterCustomField(const CSCMCustomFieldSearch* search);
    CSCMFilterCustomField(const CSCMFilterCustomField&) = default;
    CSCMFilterCustomField& operator=(const CSCMFilterCustomField&) = default;
    void Disable(bool clear) override;
    // Active flag, type and the search pointer itself.
    bool operator==(const CSCMFilterCustomField& other) const;
    void Set(const CSCMCustomFieldSearch* search);

    const CSCMCustomFieldSearch* m_pSearch = nullptr;
};

class CSCMFilter
{
public:
    enum PremadeFilter : int32_t
    {
        eAllFiles = 0,
        eCheckedOutFiles = 1,
        eFilesCheckedOutByMe = 2,
        eFilesCheckedOutByUser = 3,
        eAdvancedFilter = 4,
        eFilesNotCurrent = 5
    };

    // Every part inactive, then the kind's settings: 1 check-outs of "*",
    // 2 check-outs of the current user, 5 the current status left out.
    explicit CSCMFilter(PremadeFilter kind);
    CSCMFilter(const CSCMFilter&) = default;
    CSCMFilter& operator=(const CSCMFilter&) = default;

    // Every part and the flag; the premade kind is not compared.
    bool operator==(const CSCMFilter& other) const;
    bool operator!=(const CSCMFilter& other) const { return !(*this == other); }

    // "All Files" (0 and any unknown kind), "Checked Out Files", "Files
    // Checked Out By Me", "Files Checked Out By User", "Advanced Filter",
    // "Files That Are Not Current".
    static const char* FilterName(PremadeFilter kind);

    // Flag 0, every part disabled and cleared.
    void Clean();
    // The regular-expression flags of the file name and event parts.
    void SetRegExpUsageDefaults(bool fileName, bool event);
    void EnableFilenameFilter(const CKRString& pattern, uint8_t flag, uint8_t regularExpression);
    void EnableLabelFilter(const CKRString& pattern, uint8_t flag, uint8_t secondFlag);
    void EnableEventFilter(const CKRString& text, int32_t eventType, uint8_t flag, uint8_t regularExpression);
    void EnableCheckOutFilter(const CKRString& user);
    void EnableCheckOutFilterForCurrentUser();
    void EnableStatusFilter(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth);
    void EnableCustomFieldFilter(const CSCMCustomFieldSearch* search);

    // The file name, event, check-out, label or custom field part is active.
    bool IsFilterUsingServerSideFiltering() const;
    // The status part is active.
    bool IsFilterUsingClientSideFiltering() const;
    // The premade kind the settings amount to: a kind other than 4 as it
    // is; for 4, only check-outs active: 2 (current user), 1 (name "*" or
    // empty) or 3; only the status active: 5 for the current status left
    // out alone, else 4; nothing active: 0; anything else 4.
    PremadeFilter GetTrueType() const;

    PremadeFilter GetPremadeKind() const { return m_nPremadeKind; }

    CSCMFilterFilename m_filename;
    CSCMFilterEvent m_event;
    CSCMFilterCheckOut m_checkOut;
    CSCMFilterStatus m_status;
    CSCMFilterLabel m_label;
    CSCMFilterCustomField m_customField;
    uint8_t m_bFlag = 0;

private:
    PremadeFilter m_nPremadeKind;  // the kind the filter was made as
};
