/*
 * Holds the settings of a file filter and reports what they amount to; no file entry is tested
 * here. Every part follows one pattern: its setter stores values and works out the active flag,
 * and Disable drops that flag with or without wiping the values. CSCMFilter owns the six parts by
 * value, forwards its Enable calls to them and answers its queries from their active flags. A
 * premade kind is turned into part settings once, at construction, and GetTrueType goes the other
 * way for filters made as eAdvancedFilter.
 */
#include "SCMFilter.h"

namespace
{

bool SameText(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, false) == 0;
}

uint8_t Active(bool active)
{
    return active ? 1 : 0;
}

} // namespace

// --- CSCMFilterType ---

CSCMFilterType::~CSCMFilterType() = default;

// The type code matters for CSCMFilterPatternPart, whose one comparison serves both file name and
// label parts: the same pattern in a type 1 and a type 4 part does not compare equal.
bool CSCMFilterType::SameBase(const CSCMFilterType& other) const
{
    return m_bActive == other.m_bActive && m_nType == other.m_nType;
}

// --- CSCMFilterPatternPart ---

CSCMFilterPatternPart::CSCMFilterPatternPart(int32_t type, const CKRString& pattern, uint8_t flag, uint8_t secondFlag)
    : CSCMFilterType(type)
{
    Disable(true);
    Set(pattern, flag, secondFlag);
}

// Activity follows from the pattern alone, so setting an empty pattern switches the part off while
// still storing both flags.
void CSCMFilterPatternPart::Set(const CKRString& pattern, uint8_t flag, uint8_t secondFlag)
{
    m_strPattern = pattern;
    m_bFlag = flag;
    m_bSecondFlag = secondFlag;
    m_bActive = Active(!pattern.IsEmpty());
}

// Without clear the pattern and flags stay readable, but only another Set makes the part active
// again.
void CSCMFilterPatternPart::Disable(bool clear)
{
    m_bActive = 0;
    if (clear)
    {
        m_strPattern.Empty();
        m_bFlag = 0;
        m_bSecondFlag = 0;
    }
}

bool CSCMFilterPatternPart::operator==(const CSCMFilterPatternPart& other) const
{
    return SameBase(other) && SameText(m_strPattern, other.m_strPattern) && m_bFlag == other.m_bFlag;
}

// --- CSCMFilterEvent ---

CSCMFilterEvent::CSCMFilterEvent(const CKRString& text, SCMEventType eventType, uint8_t flag,
                                 uint8_t regularExpression)
    : CSCMFilterType(2)
{
    Disable(true);
    Set(text, eventType, flag, regularExpression);
}

void CSCMFilterEvent::Set(const CKRString& text, int32_t eventType, uint8_t flag, uint8_t regularExpression)
{
    m_strText = text;
    m_nEventType = eventType;
    m_bFlag = flag;
    m_bRegularExpression = regularExpression;
    // Event type 0 counts as a real type, so a negative value is what means no event filter. The
    // text plays no role: an empty text with type 0 is active.
    m_bActive = Active(eventType >= 0);
}

void CSCMFilterEvent::Disable(bool clear)
{
    m_bActive = 0;
    if (clear)
    {
        m_strText.Empty();
        m_nEventType = 0;
        m_bFlag = 0;
        m_bRegularExpression = 0;
    }
}

bool CSCMFilterEvent::operator==(const CSCMFilterEvent& other) const
{
    return SameBase(other) && SameText(m_strText, other.m_strText) && m_nEventType == other.m_nEventType &&
           m_bFlag == other.m_bFlag;
}

// --- CSCMFilterCheckOut ---

CSCMFilterCheckOut::CSCMFilterCheckOut(const CKRString& user, uint8_t currentUser) : CSCMFilterType(3)
{
    // When neither branch below runs, this call alone decides the result: an inactive part with no
    // name.
    Disable(true);
    if (currentUser != 0)
        SetCurrentUser();
    else if (!user.IsEmpty())
        SetUser(user);
}

// A named user and the current user exclude each other, so each setter resets what the other one
// stored.
void CSCMFilterCheckOut::SetUser(const CKRString& user)
{
    m_strUser = user;
    m_bCurrentUser = 0;
    m_bActive = 1;
}

void CSCMFilterCheckOut::SetCurrentUser()
{
    m_strUser.Empty();
    m_bCurrentUser = 1;
    m_bActive = 1;
}

void CSCMFilterCheckOut::Disable(bool clear)
{
    m_bActive = 0;
    if (clear)
    {
        m_strUser.Empty();
        m_bCurrentUser = 0;
    }
}

bool CSCMFilterCheckOut::operator==(const CSCMFilterCheckOut& other) const
{
    return SameBase(other) && SameText(m_strUser, other.m_strUser) && m_bCurrentUser == other.m_bCurrentUser;
}

// --- CSCMFilterStatus ---

CSCMFilterStatus::CSCMFilterStatus(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth)
    : CSCMFilterType(0)
{
    Disable(true);
    EnableStatusCheck(current, second, third, fourth, fifth, sixth);
}

void CSCMFilterStatus::EnableStatusCheck(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth)
{
    const bool flags[6] = {current, second, third, fourth, fifth, sixth};
    // All six flags true leaves no status out, so there is nothing to filter and the part stays
    // inactive. One false is enough to activate it: (false, true, true, true, true, true) gives
    // anyOff true.
    bool anyOff = false;
    for (int i = 0; i < 6; ++i)
    {
        m_status[i] = flags[i];
        anyOff = anyOff || !flags[i];
    }
    m_bActive = Active(anyOff);
}

void CSCMFilterStatus::GetStatusCheck(bool& current, bool& second, bool& third, bool& fourth, bool& fifth,
                                      bool& sixth) const
{
    current = m_status[0];
    second = m_status[1];
    third = m_status[2];
    fourth = m_status[3];
    fifth = m_status[4];
    sixth = m_status[5];
}

// Clearing sets the flags to true, not false, because true is the setting that restricts nothing
// and so matches an inactive part.
void CSCMFilterStatus::Disable(bool clear)
{
    m_bActive = 0;
    if (clear)
        for (bool& flag : m_status)
            flag = true;
}

bool CSCMFilterStatus::operator==(const CSCMFilterStatus& other) const
{
    if (!SameBase(other))
        return false;
    for (int i = 0; i < 6; ++i)
        if (m_status[i] != other.m_status[i])
            return false;
    return true;
}

// --- CSCMFilterCustomField ---

CSCMFilterCustomField::CSCMFilterCustomField(const CSCMCustomFieldSearch* search) : CSCMFilterType(5)
{
    Disable(true);
    Set(search);
}

// Only the pointer is kept. The search must outlive this part and every copy of it, since copies
// share the same pointer and none of them deletes it.
void CSCMFilterCustomField::Set(const CSCMCustomFieldSearch* search)
{
    m_pSearch = search;
    m_bActive = Active(search != nullptr);
}

void CSCMFilterCustomField::Disable(bool clear)
{
    m_bActive = 0;
    if (clear)
        m_pSearch = nullptr;
}

bool CSCMFilterCustomField::operator==(const CSCMFilterCustomField& other) const
{
    // Compares identity, not content: two separate searches with equal settings make the parts
    // unequal.
    return SameBase(other) && m_pSearch == other.m_pSearch;
}

// --- CSCMFilter ---

CSCMFilter::CSCMFilter(PremadeFilter kind)
    : m_filename(CKRString(), 0, 0), m_event(CKRString(), static_cast<SCMEventType>(-1), 0, 0),
      m_checkOut(CKRString(), 0), m_status(true, true, true, true, true, true), m_label(CKRString(), 0, 0),
      m_customField(nullptr), m_nPremadeKind(kind)
{
    switch (kind)
    {
    case eCheckedOutFiles: EnableCheckOutFilter(CKRString("*")); break;
    case eFilesCheckedOutByMe: EnableCheckOutFilterForCurrentUser(); break;
    case eFilesNotCurrent: EnableStatusFilter(false, true, true, true, true, true); break;
    // eFilesCheckedOutByUser lands here too, as the kind carries no user name; the caller has to
    // supply one through EnableCheckOutFilter.
    default: break;
    }
}

// Settings of inactive parts count as well, so a pattern left behind by Disable(false) still makes
// two filters differ.
bool CSCMFilter::operator==(const CSCMFilter& other) const
{
    return m_bFlag == other.m_bFlag && m_filename == other.m_filename && m_event == other.m_event &&
           m_checkOut == other.m_checkOut && m_status == other.m_status && m_label == other.m_label &&
           m_customField == other.m_customField;
}

const char* CSCMFilter::FilterName(PremadeFilter kind)
{
    switch (kind)
    {
    case eCheckedOutFiles: return "Checked Out Files";
    case eFilesCheckedOutByMe: return "Files Checked Out By Me";
    case eFilesCheckedOutByUser: return "Files Checked Out By User";
    case eAdvancedFilter: return "Advanced Filter";
    case eFilesNotCurrent: return "Files That Are Not Current";
    default: return "All Files";
    }
}

// The premade kind is left as it was, so GetTrueType on a cleaned filter gives eAllFiles only if
// it was made as that kind or as eAdvancedFilter.
void CSCMFilter::Clean()
{
    m_bFlag = 0;
    m_filename.Disable(true);
    m_event.Disable(true);
    m_checkOut.Disable(true);
    m_status.Disable(true);
    m_label.Disable(true);
    m_customField.Disable(true);
}

// Changes the flags in place without activating either part. A later EnableFilenameFilter or
// EnableEventFilter overwrites them with its own argument.
void CSCMFilter::SetRegExpUsageDefaults(bool fileName, bool event)
{
    m_filename.m_bSecondFlag = fileName ? 1 : 0;
    m_event.m_bRegularExpression = event ? 1 : 0;
}

void CSCMFilter::EnableFilenameFilter(const CKRString& pattern, uint8_t flag, uint8_t regularExpression)
{
    m_filename.Set(pattern, flag, regularExpression);
}

void CSCMFilter::EnableLabelFilter(const CKRString& pattern, uint8_t flag, uint8_t secondFlag)
{
    m_label.Set(pattern, flag, secondFlag);
}

void CSCMFilter::EnableEventFilter(const CKRString& text, int32_t eventType, uint8_t flag, uint8_t regularExpression)
{
    m_event.Set(text, eventType, flag, regularExpression);
}

// Unlike the constructor of the check-out part, this activates the part even for an empty name,
// which GetTrueType then treats like "*".
void CSCMFilter::EnableCheckOutFilter(const CKRString& user)
{
    m_checkOut.SetUser(user);
}

void CSCMFilter::EnableCheckOutFilterForCurrentUser()
{
    m_checkOut.SetCurrentUser();
}

void CSCMFilter::EnableStatusFilter(bool current, bool second, bool third, bool fourth, bool fifth, bool sixth)
{
    m_status.EnableStatusCheck(current, second, third, fourth, fifth, sixth);
}

void CSCMFilter::EnableCustomFieldFilter(const CSCMCustomFieldSearch* search)
{
    m_customField.Set(search);
}

// Covers every part except the status, which IsFilterUsingClientSideFiltering reports. Both can be
// true for one filter.
bool CSCMFilter::IsFilterUsingServerSideFiltering() const
{
    return m_filename.IsActive() || m_event.IsActive() || m_checkOut.IsActive() || m_label.IsActive() ||
           m_customField.IsActive();
}

bool CSCMFilter::IsFilterUsingClientSideFiltering() const
{
    return m_status.IsActive();
}

CSCMFilter::PremadeFilter CSCMFilter::GetTrueType() const
{
    // Only eAdvancedFilter is worked out from the settings; other kinds are returned even if parts
    // were changed after construction.
    if (m_nPremadeKind != eAdvancedFilter)
        return m_nPremadeKind;
    // Leaves out the check-out and status parts, which the three cases below test in their
    // different combinations.
    const bool othersOff =
        !m_filename.IsActive() && !m_event.IsActive() && !m_label.IsActive() && !m_customField.IsActive();
    if (othersOff && m_checkOut.IsActive() && !m_status.IsActive())
    {
        // Tested before the name, because SetCurrentUser empties it and the empty name would
        // otherwise read as any user.
        if (m_checkOut.m_bCurrentUser != 0)
            return eFilesCheckedOutByMe;
        const CKRString& user = m_checkOut.m_strUser;
        return user.IsEmpty() || SameText(user, CKRString("*")) ? eCheckedOutFiles : eFilesCheckedOutByUser;
    }
    if (othersOff && !m_checkOut.IsActive() && m_status.IsActive())
    {
        bool flags[6];
        m_status.GetStatusCheck(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
        // Flags (0,1,1,1,1,1) give eFilesNotCurrent; (0,0,1,1,1,1) leaves out a second status and
        // stays eAdvancedFilter.
        const bool onlyCurrentOff = !flags[0] && flags[1] && flags[2] && flags[3] && flags[4] && flags[5];
        return onlyCurrentOff ? eFilesNotCurrent : eAdvancedFilter;
    }
    if (othersOff && !m_checkOut.IsActive() && !m_status.IsActive())
        return eAllFiles;
    // Reached when a file name, event, label or custom field part is active, or when check-out and
    // status are active together; no premade kind describes these.
    return eAdvancedFilter;
}
