/*
 * Holds mail messages with their recipients in memory and carries them to and from a request
 * buffer. A message list owns its messages and a message owns its recipient list, so deleting the
 * outer object frees what hangs below it. Each record writes its base part and then its fields in
 * a fixed order, and the matching read takes them back in that same order; lists are stored
 * through the counted-list helpers. Copies also go through the buffer, so the write and read
 * methods decide what a copy contains. List positions count from 1.
 */
#include "KRMailMessage.h"

#include "OwnedListForm.h"

namespace {

// Smallest stored recipient: base form, two empty strings, two shorts,
// a flag and the reference.
constexpr uint32_t kRecipientMinBytes = 6 + 4 + 4 + 2 + 2 + 1 + 4;
// Smallest stored message: base form, five empty strings, two flags, the
// attempt count, two date-times and an empty recipient list.
constexpr uint32_t kMessageMinBytes = 6 + 5 * 4 + 1 + 2 + 9 + 9 + 1 + 4;
// Length of the status text, kept fixed so a stored record can be
// rewritten in place.
constexpr int kStatusTextLength = 512;

// The static lets the name and address getters return a reference even when there is no recipient;
// a reference to a local text would dangle after the return.
const CKRString& SharedEmptyText()
{
    static const CKRString text;
    return text;
}

void LFtoCR(CKRString& text)
{
    // Pairs go first: "a\r\nb\nc" becomes "a\rb\nc" here and "a\rb\rc" after the next line. In the
    // other order "\r\n" would turn into "\r\r", two line ends instead of one.
    text.CR_LFtoCR();
    text.ReplaceChar('\n', '\r');
}

}  // namespace

// ---------------------------------------------------------------- recipient

CKRMailRecipient::CKRMailRecipient(const CKRString& name, const CKRString& address, int16_t mailSystem,
                                   int16_t recipientKind)
    : m_strName(name), m_strAddress(address), m_nMailSystem(mailSystem), m_nRecipientKind(recipientKind)
{
}

// The order and the widths are the stored form. ReadMembersFromReqBuffer must take the fields in
// the same sequence, and kRecipientMinBytes (6+4+4+2+2+1+4 = 23) must follow a field added or
// dropped here.
void CKRMailRecipient::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strAddress;
    buffer += static_cast<short>(m_nMailSystem);
    buffer += static_cast<short>(m_nRecipientKind);
    buffer += static_cast<unsigned char>(m_bNotSendable);
    buffer += static_cast<unsigned int>(m_nReference);
}

void CKRMailRecipient::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strAddress);
    m_nMailSystem = records::ReadI16(buffer);
    m_nRecipientKind = records::ReadI16(buffer);
    m_bNotSendable = records::ReadU8(buffer);
    m_nReference = records::ReadU32(buffer);
}

// The clone is built from the written record, so a member left out of the write and read methods
// would not reach it.
CKRMailRecipient* CKRMailRecipient::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

// Names the mail system, not the recipient kind. A number outside 1 to 3, such as 0, gives
// "Unknown".
void CKRMailRecipient::GetRecipientTypeStr(CKRString& text) const
{
    switch (m_nMailSystem) {
    case 1: text = "Internet"; break;
    case 2: text = "MAPI"; break;
    case 3: text = "Other"; break;
    default: text = "Unknown"; break;
    }
}

// ---------------------------------------------------------------- recipient list

CKRMailRecipientList::~CKRMailRecipientList()
{
    EmptyListAndDeleteContents();
}

CKRMailRecipient* CKRMailRecipientList::GetRecipientAt(uint32_t index) const
{
    return records::ItemAt<CKRMailRecipient>(*this, index);
}

void CKRMailRecipientList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CKRMailRecipient>(*this);
}

// On false the recipient has not been taken over and still belongs to the caller, which is why the
// callers here delete it.
bool CKRMailRecipientList::AddRecipientToList(CKRMailRecipient* recipient)
{
    return records::AppendItem(*this, recipient);
}

// The removed recipients are deleted, so pointers to them fetched earlier become invalid and
// positions behind them shift.
void CKRMailRecipientList::RemoveUnsendableRecipients()
{
    records::RemoveAndDeleteMatching<CKRMailRecipient>(
        *this, [](const CKRMailRecipient& r) { return r.m_bNotSendable != 0; });
}

// Keeps mail system 1, the one shown as "Internet"; 2, 3 and unknown numbers are removed and
// deleted.
void CKRMailRecipientList::RemoveNonSMTPRecipients()
{
    records::RemoveAndDeleteMatching<CKRMailRecipient>(
        *this, [](const CKRMailRecipient& r) { return r.m_nMailSystem != 1; });
}

void CKRMailRecipientList::TransferAllRecipientsToOtherList(CKRMailRecipientList& other)
{
    // Runs from the last position down, so a removal does not move the entries still to come. With
    // A, B, C in the list, C is handed over first and A last. An empty list skips the loop.
    for (uint32_t i = GetCount(); i >= 1; --i) {
        CKRMailRecipient* recipient = GetRecipientAt(i);
        // Taken out before it is handed over, so that the two lists do not both own the recipient
        // and delete it twice.
        RemoveItemsAt(1, i);
        if (recipient && !other.AddRecipientToList(recipient))
            delete recipient;
    }
}

// Moves the first recipient. False means the list was empty; true does not promise that the other
// list took it, since a refused recipient is deleted.
bool CKRMailRecipientList::TransferOneRecipientToOtherList(CKRMailRecipientList& other)
{
    if (GetCount() == 0)
        return false;
    CKRMailRecipient* recipient = GetRecipientAt(1);
    if (recipient) {
        RemoveItemsAt(1, 1);
        if (!other.AddRecipientToList(recipient))
            delete recipient;
    }
    return true;
}

bool CKRMailRecipientList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CKRMailRecipient>(this, buffer);
}

bool CKRMailRecipientList::WriteListToReqBuffer(const CKRMailRecipientList* list, CKRReqBuffer& buffer)
{
    return records::WriteCountedList<CKRMailRecipient>(list, buffer);
}

// The recipients read are added behind those already in the list; a caller wanting just the stored
// ones empties it first, as CKRMailMessage does.
bool CKRMailRecipientList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return records::ReadCountedList<CKRMailRecipient>(
        buffer, kRecipientMinBytes, [this](CKRMailRecipient* r) { return AddRecipientToList(r); });
}

// ---------------------------------------------------------------- message

CKRMailMessage::CKRMailMessage()
{
    InitMembers();
}

// Meant for a newly built message: the blanks are appended, so a second call would make the status
// text 1024 characters long instead of 512.
void CKRMailMessage::InitMembers()
{
    m_strStatusText.AppendMultiple(' ', kStatusTextLength);
    m_bFirstFlag = 0;
    m_bSecondFlag = 0;
    m_nAttemptCount = 0;
}

// The recipient list comes last, behind the fixed sequence of fields. A change here needs the same
// change in ReadMembersFromReqBuffer and in kMessageMinBytes (6+20+1+2+9+9+1+4 = 52).
void CKRMailMessage::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strFirstText;
    buffer += m_strSecondText;
    buffer += m_strThirdText;
    buffer += m_strFourthText;
    buffer += static_cast<unsigned char>(m_bFirstFlag);
    buffer += static_cast<short>(m_nAttemptCount);
    buffer += m_dtLastAttemptTime;
    buffer += m_dtSecondTime;
    buffer += m_strStatusText;
    buffer += static_cast<unsigned char>(m_bSecondFlag);
    m_Recipients.WriteToReqBuffer(buffer);
}

void CKRMailMessage::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strFirstText);
    buffer.GetDetail(m_strSecondText);
    buffer.GetDetail(m_strThirdText);
    buffer.GetDetail(m_strFourthText);
    m_bFirstFlag = records::ReadU8(buffer);
    m_nAttemptCount = records::ReadI16(buffer);
    buffer.GetDetail(m_dtLastAttemptTime);
    buffer.GetDetail(m_dtSecondTime);
    buffer.GetDetail(m_strStatusText);
    m_bSecondFlag = records::ReadU8(buffer);
    // Reading adds to the list, so without this a message object read a second time would keep its
    // former recipients too.
    m_Recipients.EmptyListAndDeleteContents();
    m_Recipients.ReadFromReqBuffer(buffer);
}

uint32_t CKRMailMessage::CountRecipients() const
{
    return m_Recipients.GetCount();
}

bool CKRMailMessage::AddRecipient(const CKRString& name, const CKRString& address, int16_t mailSystem,
                                  int16_t recipientKind, uint32_t reference)
{
    auto* recipient = new CKRMailRecipient(name, address, mailSystem, recipientKind);
    recipient->m_nReference = reference;
    // Ownership passes to the list only when it accepts the recipient; otherwise it is freed here.
    if (!m_Recipients.AddRecipientToList(recipient)) {
        delete recipient;
        return false;
    }
    return true;
}

// When this returns false the caller still owns the recipient, unlike the overload above, which
// builds and frees its own.
bool CKRMailMessage::AddRecipient(CKRMailRecipient* recipient)
{
    return m_Recipients.AddRecipientToList(recipient);
}

// With two recipients, 1 and 2 are valid while 0 and 3 give null. The getters below rely on that
// null for their fallback values. The returned recipient stays owned by the message.
CKRMailRecipient* CKRMailMessage::GetRecipient(uint32_t index) const
{
    if (index == 0 || index > m_Recipients.GetCount())
        return nullptr;
    return m_Recipients.GetRecipientAt(index);
}

// The reference points into the recipient, so it must not be used after that recipient is removed
// or the list emptied.
const CKRString& CKRMailMessage::GetRecipientName(uint32_t index) const
{
    const CKRMailRecipient* recipient = GetRecipient(index);
    return recipient ? recipient->m_strName : SharedEmptyText();
}

const CKRString& CKRMailMessage::GetRecipientAddress(uint32_t index) const
{
    const CKRMailRecipient* recipient = GetRecipient(index);
    return recipient ? recipient->m_strAddress : SharedEmptyText();
}

// Returns the recipient kind, whereas GetRecipientTypeStr describes the mail system, so the two
// results are not number and name of one value. A 0 can be a stored kind or mean a position out of
// range.
int16_t CKRMailMessage::GetRecipientType(uint32_t index) const
{
    const CKRMailRecipient* recipient = GetRecipient(index);
    return recipient ? recipient->m_nRecipientKind : 0;
}

void CKRMailMessage::GetRecipientTypeStr(uint32_t index, CKRString& text) const
{
    const CKRMailRecipient* recipient = GetRecipient(index);
    if (recipient)
        recipient->GetRecipientTypeStr(text);
    else
        text = "Unknown";
}

bool CKRMailMessage::HasInvalidRecipients() const
{
    const uint32_t count = m_Recipients.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CKRMailRecipient* recipient = m_Recipients.GetRecipientAt(i);
        if (recipient && recipient->m_bNotSendable)
            return true;
    }
    return false;
}

// Appends one line per recipient marked not sendable, in the form tab, name, "; ", address,
// newline. Text already in the string stays in front, and with no such recipient it is left
// unchanged.
void CKRMailMessage::GetInvalidRecipientsString(CKRString& text) const
{
    const uint32_t count = m_Recipients.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CKRMailRecipient* recipient = m_Recipients.GetRecipientAt(i);
        if (!recipient || !recipient->m_bNotSendable)
            continue;
        text += "\t";
        text += recipient->m_strName;
        text += "; ";
        text += recipient->m_strAddress;
        text += "\n";
    }
}

// Updates the count and the time together in memory; storing the message is left to the caller.
void CKRMailMessage::RegisterFailedAttempt()
{
    ++m_nAttemptCount;
    m_dtLastAttemptTime.SetWithCurrentDateTime();
}

// The target must be another message: its recipients are deleted at the end, both those copied and
// those it held before.
void CKRMailMessage::MakeCopyExceptRecipientList(CKRMailMessage& target) const
{
    records::CopyThroughBuffer(*this, target);
    target.m_Recipients.EmptyListAndDeleteContents();
}

void CKRMailMessage::ConvertCR_LFtoCR()
{
    LFtoCR(m_strThirdText);
    LFtoCR(m_strFourthText);
}

// Works on the same two texts as ConvertCR_LFtoCR; the first and second texts, the status text and
// the recipients stay as they are.
void CKRMailMessage::ReplaceStrInMsgWith(const CKRString& find, const CKRString& replacement)
{
    m_strThirdText.ReplaceCharSequence(find.GetSafeStringPtr(), replacement.GetSafeStringPtr());
    m_strFourthText.ReplaceCharSequence(find.GetSafeStringPtr(), replacement.GetSafeStringPtr());
}

// ---------------------------------------------------------------- message list

CKRMailMessageList::~CKRMailMessageList()
{
    EmptyListAndDeleteContents();
}

CKRMailMessage* CKRMailMessageList::GetMessageAt(uint32_t index) const
{
    return records::ItemAt<CKRMailMessage>(*this, index);
}

// Deleting a message also runs the destructor of its recipient list, which frees the recipients.
void CKRMailMessageList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CKRMailMessage>(*this);
}

// As with recipients, a message that is refused (false) is not owned by the list.
bool CKRMailMessageList::AddMailMessageToList(CKRMailMessage* message)
{
    return records::AppendItem(*this, message);
}

bool CKRMailMessageList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CKRMailMessage>(this, buffer);
}

bool CKRMailMessageList::WriteListToReqBuffer(const CKRMailMessageList* list, CKRReqBuffer& buffer)
{
    return records::WriteCountedList<CKRMailMessage>(list, buffer);
}

bool CKRMailMessageList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return records::ReadCountedList<CKRMailMessage>(
        buffer, kMessageMinBytes, [this](CKRMailMessage* m) { return AddMailMessageToList(m); });
}
