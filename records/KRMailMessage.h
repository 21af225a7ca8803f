// Outgoing e-mail messages of the server's mail queue (CKRMailMessage) and
// their addressees (CKRMailRecipient), with the owning lists of both. The
// server database reads and writes the queue; the trigger e-mail action
// keeps its addressees in a recipient list. The last attempt time is stored
// before the second time, although it follows it in the record.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

class CKRMailRecipient : public CItemWithDBRecordId
{
public:
    CKRMailRecipient() = default;
    CKRMailRecipient(const CKRString& name, const CKRString& address, int16_t mailSystem, int16_t recipientKind);

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A copy through the stored form; the caller owns it.
    CKRMailRecipient* Clone() const;
    // "Internet", "MAPI", "Other" or "Unknown" by mail system.
    void GetRecipientTypeStr(CKRString& text) const;

    CKRString m_strName;          // addressee's name
    CKRString m_strAddress;       // e-mail address
    int16_t m_nMailSystem = 3;    // 1 Internet (SMTP), 2 MAPI, 3 Other
    int16_t m_nRecipientKind = 1; // second type value of the addressee
    uint8_t m_bNotSendable = 0;   // cannot be sent to
    uint32_t m_nReference = 0;    // number given to AddRecipient
};

class CKRMailRecipientList : public LList
{
public:
    CKRMailRecipientList() = default;
    ~CKRMailRecipientList() override;
    CKRMailRecipientList(const CKRMailRecipientList&) = delete;
    CKRMailRecipientList& operator=(const CKRMailRecipientList&) = delete;

    void EmptyListAndDeleteContents();
    // Appends and takes ownership.
    bool AddRecipientToList(CKRMailRecipient* recipient);
    void RemoveUnsendableRecipients();
    void RemoveNonSMTPRecipients();
    // Moves every recipient, last first, so other receives them reversed.
    void TransferAllRecipientsToOtherList(CKRMailRecipientList& other);
    // Moves the first recipient; false when this list is empty.
    bool TransferOneRecipientToOtherList(CKRMailRecipientList& other);
    // Counted list form; false when an item could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends what it reads; -1 gives false.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    static bool WriteListToReqBuffer(const CKRMailRecipientList* list, CKRReqBuffer& buffer);

    CKRMailRecipient* GetRecipientAt(uint32_t index) const;
};

class CKRMailMessage : public CItemWithDBRecordId
{
public:
    CKRMailMessage();
    ~CKRMailMessage() override = default;
    CKRMailMessage(const CKRMailMessage&) = delete;
    CKRMailMessage& operator=(const CKRMailMessage&) = delete;

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    // Drops the recipients it holds, then reads the stored form.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    uint32_t CountRecipients() const;
    bool AddRecipient(const CKRString& name, const CKRString& address, int16_t mailSystem, int16_t recipientKind,
                      uint32_t reference);
    // Appends and takes ownership.
    bool AddRecipient(CKRMailRecipient* recipient);
    // The recipient at a 1-based index, null when out of range.
    CKRMailRecipient* GetRecipient(uint32_t index) const;
    const CKRString& GetRecipientName(uint32_t index) const;
    const CKRString& GetRecipientAddress(uint32_t index) const;
    int16_t GetRecipientType(uint32_t index) const;
    void GetRecipientTypeStr(uint32_t index, CKRString& text) const;
    bool HasInvalidRecipients() const;
    // Appends a tab, name, "; ", address and LF per unsendable recipient.
    void GetInvalidRecipientsString(CKRString& text) const;
    // One more failed attempt, stamped with the current GMT time.
    void RegisterFailedAttempt();
    // target gets every member but the recipients.
    void MakeCopyExceptRecipientList(CKRMailMessage& target) const;
    // CR LF and lone LF become CR in the third and fourth texts.
    void ConvertCR_LFtoCR();
    void ReplaceStrInMsgWith(const CKRString& find, const CKRString& replacement);

    CKRString m_strFirstText;             // carried unchanged
    CKRString m_strSecondText;            // carried unchanged
    CKRString m_strThirdText;             // message text
    CKRString m_strFourthText;            // message text
    CKRString m_strStatusText;            // fixed 512 characters
    uint8_t m_bFirstFlag = 0;             // carried
    int16_t m_nAttemptCount = 0;          // failed send attempts
    CVKDateTime m_dtSecondTime;           // carried
    CVKDateTime m_dtLastAttemptTime;      // GMT time of the last failed attempt
    CKRMailRecipientList m_Recipients;    // owned
    uint8_t m_bSecondFlag = 0;            // carried

private:
    void InitMembers();
};

class CKRMailMessageList : public LList
{
public:
    CKRMailMessageList() = default;
    ~CKRMailMessageList() override;
    CKRMailMessageList(const CKRMailMessageList&) = delete;
    CKRMailMessageList& operator=(const CKRMailMessageList&) = delete;

    void EmptyListAndDeleteContents();
    // Appends and takes ownership.
    bool AddMailMessageToList(CKRMailMessage* message);
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    static bool WriteListToReqBuffer(const CKRMailMessageList* list, CKRReqBuffer& buffer);

    CKRMailMessage* GetMessageAt(uint32_t index) const;
};
