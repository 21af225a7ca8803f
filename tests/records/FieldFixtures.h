// The records that field_image.py describes, built member by member, and
// the helpers that run the encoder and write a record's body. Shared by
// the byte-image, behaviour and damaged-input tests of the field classes.
#pragma once

#include <memory>
#include <string>

#include "../scm/ByteImage.h"
#include "FieldDisplayName.h"
#include "FieldItemName.h"
#include "FieldItemNameEditObj.h"
#include "FieldItemValueListName.h"
#include "FieldSecurity.h"
#include "Pre7CustomFieldDefinition.h"
#include "Pre7KRFieldDefault.h"
#include "RelationalFieldRecord.h"
#include "ServerDbLocation.h"

namespace field_fixtures {

// Packs four characters into one number with the first in the highest byte, so Code("dfct") is
// 0x64666374. Taking a reference to char[5] makes a literal of another length fail to compile; the
// terminator is not used.
constexpr uint32_t Code(const char (&c)[5])
{
    // Going through uint8_t keeps a character with its high bit set from being sign-extended over
    // the bytes beside it.
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// The body field_image.py prints for mode.
inline ByteImage Script(const std::string& mode)
{
    // mode is appended unquoted, so it has to be a single plain word. The quotes around the script
    // path let the source directory contain spaces. QSCM_TEST_SOURCE_DIR has to be a string
    // literal, since it is joined to its neighbours by literal concatenation.
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/records/field_image.py' " + mode);
}

// The body write(buffer) produces.
template <class Write>
ByteImage Written(Write&& write)
{
    // A fresh buffer for each call, so nothing of an earlier record can end up in the body.
    CKRReqBuffer buffer;
    write(buffer);
    return ByteImage::BodyOf(buffer);
}

// The caller gets a bare pointer and must either wrap it or hand it to a list that owns its
// entries. Both flags default to 0: no save pending, not deleted.
inline CFieldItemName* ItemName(uint32_t id, uint32_t index, const char* name, uint32_t valueList,
                                uint8_t save = 0, uint8_t marked = 0)
{
    auto* item = new CFieldItemName;
    item->m_nDBRecordID = id;
    item->m_nIndexValue = index;
    item->m_strName = name;
    item->m_nValueListID = valueList;
    item->m_bRequiresDbSave = save;
    item->m_bMarkedForDeletion = marked;
    return item;
}

// OPEN and CLOSED.
inline CFieldItemName* Open() { return ItemName(7, 1, "Open", 3); }
// Unlike Open(), this entry has m_bRequiresDbSave set. The two share value list 3 but differ in
// record id and index value, so mixing them up shows.
inline CFieldItemName* Closed() { return ItemName(9, 2, "Closed", 3, 1); }

// Builds an edit entry by way of a plain one, always in value list 3 and with no save pending on
// the plain entry. The caller owns the result.
inline CFieldItemNameEditObj* EditObj(uint32_t id, uint32_t index, const char* name, uint8_t marked,
                                      uint8_t target, uint8_t second, uint32_t replacement, const char* extra)
{
    // This entry serves as the constructor's source and is destroyed on return, so the edit entry
    // must not hold on to it.
    std::unique_ptr<CFieldItemName> entry(ItemName(id, index, name, 3, 0, marked));
    auto* item = new CFieldItemNameEditObj(*entry);
    // Set again here, so the flag is right whether or not the constructor takes it from the plain
    // entry.
    item->m_bMarkedForDeletion = marked;
    item->m_bReplacementTarget = target;
    item->m_bSecondFlag = second;
    item->m_nReplacementIndex = replacement;
    item->m_strExtraText = extra;
    return item;
}

// EDIT_KEPT and EDIT_GONE.
inline CFieldItemNameEditObj* EditKept() { return EditObj(4, 1, "Kept", 0, 1, 0, 0, ""); }
// The pair belongs together: this deleted entry names index 1 as its replacement, which is
// EditKept(), and EditKept() carries the replacement target flag.
inline CFieldItemNameEditObj* EditGone() { return EditObj(5, 2, "Gone", 1, 0, 1, 1, "extra"); }

// REL_A and REL_B.
inline CRelationalFieldRecord* RelationshipA()
{
    auto* r = new CRelationalFieldRecord;
    r->m_nDBRecordID = 12;
    r->m_nParentEntity = Code("dfct");
    r->m_nChildEntity = Code("dfct");
    r->m_nParentFieldID = 1;
    r->m_nChildFieldID = 2;
    // The rule is handed over by bare pointer below and nothing here deletes it, so it must not be
    // used as the caller's own afterwards.
    auto* seven = new CParentChildRule(7);
    seven->AddExcludedChildRecID(3);
    seven->AddExcludedChildRecID(4);
    r->AddParentChildRule(seven);
    // Parent 8 comes in without excluded children, so the record holds a rule with two exclusions
    // beside one with none.
    r->AddParentRecordIfNotPresent(8);
    return r;
}

// The counterpart of RelationshipA(): marked for deletion, two different entity codes and no
// rules, so a list of both covers a record whose rule list is empty.
inline CRelationalFieldRecord* RelationshipB()
{
    auto* r = new CRelationalFieldRecord;
    r->m_nDBRecordID = 13;
    r->m_bMarkedForDeletion = 1;
    r->m_nParentEntity = Code("dfct");
    r->m_nChildEntity = Code("devt");
    r->m_nParentFieldID = 2;
    r->m_nChildFieldID = 3;
    return r;
}

// DEF_POPUP and DEF_EDITBOX.
inline CPre7CustomFieldDefinition* DefinitionPopup()
{
    auto* d = new CPre7CustomFieldDefinition;
    d->m_nDBRecordID = 5;
    d->m_nFieldPosition = 1;
    d->m_strName = "Priority";
    d->m_nFieldType = kPre7FieldTypePopup;
    d->m_nTypeOption = 1;
    // The entries go in against their index values, Closed with 2 before Open with 1, so the
    // stored order shows what AddName does with the index and not just the order of the calls.
    d->m_PopupItems.AddName(Closed());
    d->m_PopupItems.AddName(Open());
    return d;
}

// Adds no drop-down entries, so this definition is stored with an empty item list.
inline CPre7CustomFieldDefinition* DefinitionEditBox()
{
    auto* d = new CPre7CustomFieldDefinition;
    d->m_nDBRecordID = 6;
    d->m_nFieldPosition = 2;
    d->m_strName = "Ticket";
    d->m_nFieldType = kPre7FieldTypeEditBox;
    d->m_nTypeOption = 2;
    return d;
}

// ROW_PRIO and ROW_DATE.
inline CPre7KRFieldDefaultRow* RowPriority()
{
    // The row is made without a drop-down source (the null last argument); its own m_Dropdown is
    // then passed to the Init call to be filled in place.
    auto* row = new CPre7KRFieldDefaultRow(Code("prio"), 1, 1, 7, CKRString("Priority"), nullptr);
    row->InitYesNoDrop(row->m_Dropdown);
    row->m_nState = 3;
    return row;
}

inline CPre7KRFieldDefaultRow* RowDate()
{
    // Differs from RowPriority() in the first flag and in how the drop-down is filled, and leaves
    // m_nState as the constructor set it.
    auto* row = new CPre7KRFieldDefaultRow(Code("date"), 0, 1, 1, CKRString("Date"), nullptr);
    row->InitBlankDrop(row->m_Dropdown);
    return row;
}

// The location of mode "location".
inline void FillLocation(CServerDbLocation& l)
{
    // Fills an object the caller owns. The strings all differ from one another, so two fields
    // written in the wrong order change the bytes. The port is text, not a number.
    l.m_nDatabaseType = kDbTypeMySQL;
    l.m_strName = "scm";
    l.m_strUserName = "admin";
    l.m_strPassword = "Pw-Loc-1";
    l.m_strExtra1 = "e1";
    l.m_strDirectory = "/srv/db";
    l.m_nVendorType = kDbVendorMySQL;
    l.m_strHostName = "db.example.com";
    l.m_strPort = "5432";
    l.m_strExtra2 = "e2";
}

}  // namespace field_fixtures
