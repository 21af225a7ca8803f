// What a trigger (SCMTrigger.h) does when it fires: deny the operation,
// change its comment, run a script, send e-mail, set a custom field or set
// the workflow state. CSCMTriggerAction is the base of the six action
// classes; CSCMTriggerActionList owns a trigger's actions in order and
// rebuilds each stored action from its type code. The server database's
// trigger file builds and reads actions through the factory and the
// members below; the side that fires triggers (not part of this system)
// fills the e-mail templates' macros and carries the actions out.
//
// Choices made here:
// - The three built-in e-mail templates are immutable texts made once, on
//   first use (function-local statics, whose construction C++ makes
//   thread-safe). Nothing writes to them afterwards, and the template
//   getters hand out copies, so no caller can reach shared state that a
//   conversion cache of the string would change: readers on several
//   threads never race.
// - An action reads its type member from the stored form, even where it
//   differs from the code the list wrote in front of it (such an action is
//   valid for no trigger). The list writes the code of the action's class
//   in front, so such an action is read back as the same class with the
//   same members.
// - A has-list or has-value byte other than 0 counts as 1.
// - The list reader stops with false, keeping the actions read before, at
//   a type code outside 1 to 6, at a count that cannot fit in the bytes
//   left, and at an action whose recipient list or custom field value
//   cannot be read whole.
// - A Date/Time custom field value recomputed to no valid date holds no
//   value.
#pragma once

#include "SCMCustomFieldValue.h"

#include "KRMailMessage.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "SCMDateTimeMediator.h"

#include <cstdint>
#include <memory>

class CSCMTrigger;

class CSCMTriggerAction
{
public:
    // The action type codes, an i32 in every stored form.
    enum ActionType : int32_t
    {
        eDeny = 1,
        eComment = 2,
        eScript = 3,
        eEmail = 4,
        eCustomField = 5,
        eState = 6
    };

    virtual ~CSCMTriggerAction() = default;
    CSCMTriggerAction(const CSCMTriggerAction&) = delete;
    CSCMTriggerAction& operator=(const CSCMTriggerAction&) = delete;

    // Reads the type member (i32), then the class's own members. False
    // when a nested recipient list or custom field value cannot be read
    // whole (the action is then partly read); a strict buffer throws the
    // int 0 for a short read.
    virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // The type member (i32), then the class's own members.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

    // Whether trigger may use this action, by the type member and the
    // trigger's phase: deny and comment before the event, e-mail, custom
    // field and state after it, script in both; any other type in neither.
    // True for a null trigger.
    bool IsActionValidForTrigger(const CSCMTrigger* trigger) const;

    // The code of the action's class (what the factory needs to build it).
    ActionType GetClassType() const { return m_eClassType; }

    int32_t m_nType;  // the stored type; the class's code unless read otherwise

protected:
    explicit CSCMTriggerAction(ActionType type) : m_nType(type), m_eClassType(type) {}

    virtual void WriteOwnMembers(CKRReqBuffer& buffer) const = 0;
    // False when a nested form cannot be read whole.
    virtual bool ReadOwnMembers(CKRReqBuffer& buffer) = 0;

private:
    const ActionType m_eClassType;  // fixed by the class
};

// Type 1: the operation is refused with a message.
class CSCMTriggerDenyAction : public CSCMTriggerAction
{
public:
    CSCMTriggerDenyAction() : CSCMTriggerAction(eDeny) {}

    CKRString m_strMessage;  // shown to the user whose operation is refused

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

// Type 2: the operation's comment is replaced or extended.
class CSCMTriggerCommentAction : public CSCMTriggerAction
{
public:
    CSCMTriggerCommentAction() : CSCMTriggerAction(eComment) {}

    uint8_t m_bReplace = 0;  // 1: the comment becomes the text; 0: the text is appended
    CKRString m_strText;     // the text applied to the comment

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

// Type 3: a script is run.
class CSCMTriggerScriptAction : public CSCMTriggerAction
{
public:
    CSCMTriggerScriptAction() : CSCMTriggerAction(eScript) {}

    CKRString m_strScript;  // the command line

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

// Type 4: e-mail to a list of recipients, built from three templates that
// hold the trigger field macros ("%QSCM_USER%" and the like).
class CSCMTriggerEmailAction : public CSCMTriggerAction
{
public:
    // The marker of an action on the built-in templates, and the one the
    // setters leave (any value but -2 means the stored templates).
    static constexpr int32_t kBuiltInTemplates = -2;
    static constexpr int32_t kStoredTemplates = -1;

    CSCMTriggerEmailAction() : CSCMTriggerAction(eEmail) {}

    // The number of recipients; 0 without a list.
    unsigned int GetEmailRecipientCount() const;
    // The recipient at a 1-based index; null without a list or outside it.
    CKRMailRecipient* GetEmailRecipientAt(unsigned int index) const;
    // The recipient list, null when the action has none.
    const CKRMailRecipientList* GetEmailRecipientList() const { return m_pRecipients.get(); }
    // True when a recipient's name equals name ignoring letter case.
    bool EmailRecipientsContainsUser(const CKRString& name) const;
    // Destroys the list held and takes list (which may be null).
    void SetEmailRecipientList(CKRMailRecipientList* list);
    // Creates the list when there is none and appends recipient, which the
    // list owns when this returns true. False for null.
    bool AddEmailRecipient(CKRMailRecipient* recipient);
    // Gives recipient one more than the highest record id among the
    // recipients held (1 with none; recipients with the new-record id are
    // passed over), then AddEmailRecipient. False, with recipient unchanged
    // and still the caller's, for null and when the highest id held leaves
    // no next id below the new-record id.
    bool AddEmailRecipientAndSetRecordID(CKRMailRecipient* recipient);

    // Copies of the templates in force: the built-in texts while the marker
    // is -2, else the stored ones.
    CKRString GetEmailSubjectTemplate() const;
    CKRString GetEmailBodyTemplate() const;
    CKRString GetEmailBodyFileListTemplate() const;
    // Store a template. On the built-in templates the action first takes
    // all three as stored texts (marker -1), so it never goes back to the
    // built-in ones.
    void SetEmailSubjectTemplate(const CKRString& text);
    void SetEmailBodyTemplate(const CKRString& text);
    void SetEmailBodyFileListTemplate(const CKRString& text);

    uint8_t m_nOption1 = 1;                      // carried unchanged
    uint8_t m_nOption2 = 0;                      // carried unchanged
    uint8_t m_nOption3 = 0;                      // carried unchanged
    int32_t m_nTemplateMarker = kBuiltInTemplates;  // -2 built-in templates, else stored ones

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;

private:
    // The built-in texts (61, 429 and 167 bytes), made once and only read
    // or copied from then on.
    static const CKRString& GetBuiltInSubjectTemplate();
    static const CKRString& GetBuiltInBodyTemplate();
    static const CKRString& GetBuiltInFileListTemplate();
    // Leaves the built-in templates: stores all three, marker -1.
    void TakeBuiltInTemplates();

    std::unique_ptr<CKRMailRecipientList> m_pRecipients;  // null: no list
    CKRString m_strSubjectTemplate;                       // used when the marker is not -2
    CKRString m_strBodyTemplate;
    CKRString m_strFileListTemplate;                      // one file's entry in the body's file list
};

// Type 5: a custom field is set to a value; a Date/Time value is computed
// from a setting relative to the moment the trigger fires.
class CSCMTriggerCustomFieldAction : public CSCMTriggerAction
{
public:
    CSCMTriggerCustomFieldAction();

    // Destroys the value held and takes value (which may be null).
    void SetCustomFieldValue(CSCMCustomFieldValue* value);
    // The value, null when none. A Date/Time value first gets the date-time
    // that the relative setting gives now (none when it gives no valid
    // date); every call recomputes.
    CSCMCustomFieldValue* GetCustomFieldValue();
    // The value as held, without recomputing.
    const CSCMCustomFieldValue* GetStoredCustomFieldValue() const { return m_pValue.get(); }

    CSCMDateTimeMediator m_relativeDateTime;  // the setting of a Date/Time value

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;

private:
    std::unique_ptr<CSCMCustomFieldValue> m_pValue;  // null: no value
};

// Type 6: the file's workflow state is set.
class CSCMTriggerStateAction : public CSCMTriggerAction
{
public:
    CSCMTriggerStateAction() : CSCMTriggerAction(eState) {}

    uint32_t m_nStateID = 0;  // record id of the state
    CKRString m_strStateName;  // its name

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

// The actions of one trigger, in the order they were added; owns them.
class CSCMTriggerActionList : public LList
{
public:
    CSCMTriggerActionList() = default;
    // Destroys every action.
    ~CSCMTriggerActionList() override;

    // A new default action of the type (the caller owns it); null for any
    // code outside 1 to 6.
    static CSCMTriggerAction* AllocateObjectFromType(int type);

    // Appends action, which the list owns when this returns true; false for
    // null.
    bool AddTriggerAction(CSCMTriggerAction* action);
    // The action at a 1-based index; null outside 1..count.
    const CSCMTriggerAction* FetchTriggerActionAt(unsigned int index) const;
    CSCMTriggerAction* FetchTriggerActionAtNonConst(unsigned int index) const;
    // Removes action from the list, destroys it and nulls the caller's
    // pointer; nothing for null. An action not held is left alone.
    void RemoveAndDeleteAction(CSCMTriggerAction*& action);
    // Destroys the actions from the last to the first and empties the list.
    void EmptyListAndDeleteContents();

    // True when an action of type 0, 4, 5 or 6 is held (by type member).
    bool DoesListContainActionsInvalidForPreTriggers() const;
    // True when an action of type 1 or 2 is held.
    bool DoesListContainActionsInvalidForPostTriggers() const;

    // i32 count, then for each action its class's code (i32) and its
    // members; an empty slot is left out and makes the result false.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored actions to those held. False for the count -1
    // (nothing added) and for the damage named at the top of this file.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Smallest stored entry: the code, the type member, an empty string.
    static constexpr uint32_t kMinEntryBytes = 4 + 4 + 4;
};
