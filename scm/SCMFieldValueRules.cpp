/*
 * Implements filter rules that test one field of a listing, together with a rule for a branch and
 * repository. Each rule class here supplies the same hooks: a pair that writes and reads its own
 * members, a comparison with another rule of the same class, and a summary text for display. Where
 * a value test is defined here, it depends only on the rule's members and the value passed in. The
 * write hooks store the members that steer those tests, so a rule can be rebuilt from the buffer.
 */
#include "SCMFieldValueRules.h"

#include "SCMConstants.h"
#include "SCMRuleParts.h"

#include "RecordReadHelpers.h"

using namespace SCMRuleParts;

namespace
{

// The field id of the file type field of a file listing.
constexpr uint32_t kFileTypeFieldID = 5;
// Field ids above this one name custom fields.
constexpr uint32_t kLastListingFieldID = 999;

// The cast is not checked, so a caller must already know that other is a T.
template <class T>
const T& Same(const CSCMRule& other)
{
    return static_cast<const T&>(other);
}

// CSCMNumberRule calls WriteNumber, ReadNumber and TextOf by one name each, and the type of its
// values picks the overload.
void WriteNumber(CKRReqBuffer& buffer, int32_t value)
{
    buffer += static_cast<int>(value);
}

void WriteNumber(CKRReqBuffer& buffer, double value)
{
    buffer += value;
}

void ReadNumber(CKRReqBuffer& buffer, int32_t& value)
{
    value = records::ReadI32(buffer);
}

void ReadNumber(CKRReqBuffer& buffer, double& value)
{
    value = records::ReadDouble(buffer);
}

CKRString TextOf(int32_t value)
{
    return CKRString::fromInt(value);
}

CKRString TextOf(double value)
{
    return NumberText(value);
}

// The file type names of the ids, separated by ",".
void AppendFileTypeNames(CKRString& text, const CAdvDynamicArray& ids)
{
    if (ids.GetCount() == 0)
    {
        text += "<empty list>";
        return;
    }
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        int64_t value = 0;
        FetchNumberAt(ids, i, value);
        if (i > 1)
            text += ",";
        // The range is tested before the cast, so an id outside the known types is shown with the
        // description of type 0.
        const bool known = value >= eSCMFileTypeAutoDetect && value <= eSCMFileTypeUTF16Text;
        text += GetDescriptionForFileType(known ? static_cast<enumSCMFileType>(value) : enumSCMFileType(0));
    }
}

} // namespace

// --- CSCMTextRule ---

CSCMTextRule::CSCMTextRule(uint32_t fieldID) : CSCMRule(eSCMRuleTypeText, fieldID, eSCMRuleCategoryDefault) {}

void CSCMTextRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_strText;
    buffer += m_bDoes;
    buffer += m_bRegularExpression;
    buffer += m_bMatchCase;
}

bool CSCMTextRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    // Must keep the order of WriteOwnMembers. Swapping two of the flag bytes would still read
    // without an error but would change what the rule means.
    buffer.GetDetail(m_strText);
    m_bDoes = records::ReadU8(buffer);
    m_bRegularExpression = records::ReadU8(buffer);
    m_bMatchCase = records::ReadU8(buffer);
    return true;
}

bool CSCMTextRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMTextRule>(other);
    return SameFlag(m_bDoes, o.m_bDoes) && SameFlag(m_bRegularExpression, o.m_bRegularExpression) &&
           SameFlag(m_bMatchCase, o.m_bMatchCase) && SameText(m_strText, o.m_strText);
}

CKRString CSCMTextRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    AppendMatch(text, m_bDoes != 0, m_bRegularExpression != 0, m_strText, "<empty expression>", m_bMatchCase != 0);
    return text;
}

// --- CSCMNumberRule ---

template <class T>
bool CSCMNumberRule<T>::DoesDataPassThisRule(T value) const
{
    // Mode 2 stands for a field that is not set, so a value passed here fails at once. Other modes
    // reach the comparison only as zero or nonzero.
    return m_nMode != 2 && PassesComparison(value, m_value1, m_value2, m_nMode != 0, m_nOperator);
}

template <class T>
CKRString CSCMNumberRule<T>::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    if (m_nMode == 2)
        text += " [is not set]";
    else
        AppendComparison(text, m_nMode != 0, m_nOperator, TextOf(m_value1), TextOf(m_value2));
    return text;
}

template <class T>
void CSCMNumberRule<T>::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // Both values are written whatever the mode and operator, so the reader can take a fixed
    // sequence without looking at either.
    WriteNumber(buffer, m_value1);
    WriteNumber(buffer, m_value2);
    buffer += static_cast<short>(m_nMode);
    buffer += static_cast<short>(m_nOperator);
}

template <class T>
bool CSCMNumberRule<T>::ReadOwnMembers(CKRReqBuffer& buffer)
{
    ReadNumber(buffer, m_value1);
    ReadNumber(buffer, m_value2);
    m_nMode = records::ReadI16(buffer);
    m_nOperator = records::ReadI16(buffer);
    return true;
}

template <class T>
bool CSCMNumberRule<T>::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMNumberRule<T>>(other);
    // Doubles are compared exactly, without a tolerance, and the values count even in mode 2,
    // where the test ignores them.
    return m_nMode == o.m_nMode && m_nOperator == o.m_nOperator && m_value1 == o.m_value1 && m_value2 == o.m_value2;
}

// The member templates are defined in this source file, so other sources can link only against
// these two types. A third type would need a line here and its own WriteNumber, ReadNumber and
// TextOf.
template class CSCMNumberRule<int32_t>;
template class CSCMNumberRule<double>;

// --- CSCMListFieldRule ---

CSCMListFieldRule::CSCMListFieldRule(uint32_t fieldID) : CSCMRule(eSCMRuleTypeList, fieldID, eSCMRuleCategoryDefault)
{
}

// Mode 2 passes just an empty text. With items Red and Blue, mode 0 passes Red and fails Green,
// and mode 1 does the reverse.
bool CSCMListFieldRule::DoesDataPassThisRule(const CKRString& text) const
{
    if (m_nMode == 2)
        return text.IsEmpty();
    const bool listed = m_items.IsStringInList(text, false);
    return m_nMode == 0 ? listed : !listed;
}

CKRString CSCMListFieldRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    if (m_nMode == 2)
    {
        text += " [is not set]";
        return text;
    }
    AppendInList(text, m_nMode != 1);
    if (m_bAllItems != 0)
        text += "All items";
    else
        AppendNames(text, m_items, "<empty list>");
    text += "]";
    return text;
}

void CSCMListFieldRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    m_items.WriteToReqBuffer(buffer);
    buffer += static_cast<short>(m_nMode);
    buffer += m_bAllItems;
}

bool CSCMListFieldRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    // A list that fails to read ends the method early, because mode and flag can only be found
    // behind a complete list; both keep their old values.
    if (!ReadStringList(buffer, m_items))
        return false;
    m_nMode = records::ReadI16(buffer);
    m_bAllItems = records::ReadU8(buffer);
    return true;
}

bool CSCMListFieldRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMListFieldRule>(other);
    if (!SameFlag(m_bAllItems, o.m_bAllItems) || m_nMode != o.m_nMode || m_items.GetCount() != o.m_items.GetCount())
        return false;
    // With the all-items flag set the names no longer matter, but the test above has already
    // required equal counts: two rules with two different names each can be equal, rules with two
    // and three names cannot.
    return m_bAllItems != 0 || SameStrings(m_items, o.m_items);
}

// --- CSCMCheckBoxRule ---

CSCMCheckBoxRule::CSCMCheckBoxRule(uint32_t fieldID) : CSCMRule(eSCMRuleTypeCheckBox, fieldID, eSCMRuleCategoryDefault)
{
}

bool CSCMCheckBoxRule::DoesDataPassThisRule(bool checked) const
{
    return checked == (m_bChecked != 0);
}

CKRString CSCMCheckBoxRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text;
    // A custom field named Done reads as Done [is checked]; a listing field, id 999 or below, puts
    // the state in front, as in [is not] Done.
    if (m_nFieldID > kLastListingFieldID)
    {
        text = prefix;
        text += m_bChecked != 0 ? " [is checked]" : " [is not checked]";
        return text;
    }
    text = m_bChecked != 0 ? " [is] " : " [is not] ";
    text += prefix;
    return text;
}

void CSCMCheckBoxRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_bChecked;
}

bool CSCMCheckBoxRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_bChecked = records::ReadU8(buffer);
    return true;
}

bool CSCMCheckBoxRule::CompareMembers(const CSCMRule& other) const
{
    return SameFlag(m_bChecked, Same<CSCMCheckBoxRule>(other).m_bChecked);
}

// --- CSCMRecordIDListRule ---

CSCMRecordIDListRule::CSCMRecordIDListRule(uint32_t fieldID)
    : CSCMRule(eSCMRuleTypeRecordIDList, fieldID, eSCMRuleCategoryDefault)
{
}

bool CSCMRecordIDListRule::DoesDataPassThisRule(uint32_t id) const
{
    // The two results are exact opposites. With ids 3 and 7, mode 0 passes 7 and mode 1 fails it;
    // with the all-items flag, mode 0 passes every id and other modes pass none.
    if (m_nMode == 0)
        return m_bAllItems != 0 || HoldsId(m_ids, id);
    return m_bAllItems == 0 && !HoldsId(m_ids, id);
}

CKRString CSCMRecordIDListRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    AppendInList(text, m_nMode == 0);
    // The order matters: the all-items flag hides the ids, and only the file type field turns its
    // ids into names, while other fields show the numbers.
    if (m_bAllItems != 0)
        text += "All items";
    else if (m_nFieldID == kFileTypeFieldID)
        AppendFileTypeNames(text, m_ids);
    else
        m_ids.CopyListToCommaSepString(text);
    text += "]";
    return text;
}

void CSCMRecordIDListRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    m_ids.WriteToReqBuffer(buffer);
    buffer += static_cast<short>(m_nMode);
    buffer += m_bAllItems;
}

bool CSCMRecordIDListRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    if (!ReadIdArray(buffer, m_ids))
        return false;
    m_nMode = records::ReadI16(buffer);
    m_bAllItems = records::ReadU8(buffer);
    return true;
}

bool CSCMRecordIDListRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMRecordIDListRule>(other);
    // The ids count even when the all-items flag is set, unlike the names in CSCMListFieldRule.
    return m_nMode == o.m_nMode && SameFlag(m_bAllItems, o.m_bAllItems) && m_ids == o.m_ids;
}

// --- CSCMLocalFileStatusRule ---

CSCMLocalFileStatusRule::CSCMLocalFileStatusRule(uint32_t fieldID)
    : CSCMRule(eSCMRuleTypeLocalFileStatus, fieldID, eSCMRuleCategoryDefault)
{
}

// Names follow the order of the table: kMissing | kModified gives "modified,missing". Bits without
// a row are skipped, and 0 gives an empty string.
CKRString CSCMLocalFileStatusRule::GetLocalStatusNameForData(uint32_t data)
{
    static const struct
    {
        uint32_t bit;
        const char* name;
    } kNames[] = {{kCurrent, "current"}, {kModified, "modified"}, {kOld, "old"}, {kMissing, "missing"},
                  {kUnknown, "unknown"}};
    CKRString names;
    for (const auto& entry : kNames)
    {
        if ((data & entry.bit) == 0)
            continue;
        if (!names.IsEmpty())
            names += ",";
        names += entry.name;
    }
    return names;
}

CKRString CSCMLocalFileStatusRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    AppendInList(text, m_bInList != 0);
    // An empty result covers both a zero mask and one holding only bits without a name.
    const CKRString names = GetLocalStatusNameForData(m_nStatusMask);
    if (names.IsEmpty())
        text += "<empty list>";
    else
        text += names;
    text += "]";
    return text;
}

void CSCMLocalFileStatusRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The cast keeps the 32 bits as they are; ReadU32 gives the same mask back.
    buffer += static_cast<int>(m_nStatusMask);
    buffer += m_bInList;
}

bool CSCMLocalFileStatusRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_nStatusMask = records::ReadU32(buffer);
    m_bInList = records::ReadU8(buffer);
    return true;
}

bool CSCMLocalFileStatusRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMLocalFileStatusRule>(other);
    return SameFlag(m_bInList, o.m_bInList) && m_nStatusMask == o.m_nStatusMask;
}

// --- CSCMBranchRepoRule ---

CSCMBranchRepoRule::CSCMBranchRepoRule() : CSCMRule(eSCMRuleTypeBranchRepo, 0, eSCMRuleCategoryDefault) {}

// The prefix parameter has no effect on the text. An empty repository path is shown as all
// repositories.
CKRString CSCMBranchRepoRule::GetSummaryText(const CKRString&, unsigned char) const
{
    CKRString text("in branch [<Unknown Branch>] and repository [");
    if (m_strRepositoryPath.IsEmpty())
        text += "<all repositories>";
    else
        text += m_strRepositoryPath;
    text += "]";
    if (m_bRecursive != 0)
        text += " [recursively]";
    return text;
}

void CSCMBranchRepoRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_bFlag;
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += m_strRepositoryPath;
    buffer += m_bRecursive;
}

bool CSCMBranchRepoRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    // The path has no fixed length and sits before the recursive flag, so that flag can be found
    // only after the path has been read.
    m_bFlag = records::ReadU8(buffer);
    m_nBranchID = records::ReadU32(buffer);
    buffer.GetDetail(m_strRepositoryPath);
    m_bRecursive = records::ReadU8(buffer);
    return true;
}

bool CSCMBranchRepoRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = Same<CSCMBranchRepoRule>(other);
    return m_nBranchID == o.m_nBranchID && SameFlag(m_bFlag, o.m_bFlag) && SameFlag(m_bRecursive, o.m_bRecursive) &&
           SameText(m_strRepositoryPath, o.m_strRepositoryPath);
}
