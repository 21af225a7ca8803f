// Stored counts that the bytes behind them cannot hold: every counted form
// of the field classes, with its count replaced by 0xFFFFFFFF (for the
// signed counts, also the largest positive count), is refused before the
// reader reserves or loops. A lenient reader keeps what it held and
// reports the damage where it reports anything; a strict one throws the
// int 0. An unchecked count would try to reserve gigabytes, which the
// containers refuse by throwing the int 1: that is caught here as a
// failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FieldFixtures.h"

using namespace field_fixtures;

namespace {

// A few bytes that could start an item, so the damage is the count alone.
ByteImage Tail()
{
    return ByteImage().u32(7).u8(0).u8(0).u32(1).str("x").u32(0);
}

// The tracked list form's fields between its count and its items.
ByteImage TrackedListFields(ByteImage image)
{
    return image.i16(1).i32(0).i32(-1).u32(0).u8(1).i16(1);
}

struct CountCase
{
    const char* name;
    std::function<ByteImage(uint32_t count)> image;
    // Reads a fresh object from the buffer; true when it took nothing in
    // (and, for readers that answer, reported failure).
    std::function<bool(CKRReqBuffer&)> read;
};

const CountCase kCountCases[] = {
    {"display name list", [](uint32_t n) { return ByteImage().u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldDisplayNameList list;
         return !list.ReadFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"lookup list", [](uint32_t n) { return ByteImage().u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldDisplayNameLookupList list;
         return !list.ReadMembersFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"item name list", [](uint32_t n) { return TrackedListFields(ByteImage().u32(3).u8(1).u32(n)).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldItemNameList list;
         return !list.ReadFromReqBuffer(b) && list.GetCount() == 0 && list.m_RecordIDView.GetCount() == 0;
     }},
    {"edit list",
     [](uint32_t n) { return TrackedListFields(ByteImage().u8(1).u32(3).u8(0).u32(n)).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldItemNameEditObjList list;
         return !list.ReadFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"value list names", [](uint32_t n) { return ByteImage().u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldItemValueListNameList list;
         return !list.ReadFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"field security list", [](uint32_t n) { return ByteImage().u32(n).u8(1).append(Tail()); },
     [](CKRReqBuffer& b) {
         CFieldSecurityList list;
         list.ReadFromReqBuffer(b);
         return list.GetCount() == 0;
     }},
    {"parent-child rule", [](uint32_t n) { return ByteImage().u32(7).u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CParentChildRule rule;
         return !rule.ReadMembersFromReqBuffer(b) && rule.GetCount() == 0;
     }},
    {"relationship rules",
     [](uint32_t n) { return ByteImage().base(12).u32(1).u32(2).i32(1).i32(2).u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CRelationalFieldRecord r;
         return !r.ReadCheckedMembers(b) && r.GetRuleCount() == 0;
     }},
    {"relationship excluded values",
     [](uint32_t n) { return ByteImage().base(12).u32(1).u32(2).i32(1).i32(2).u32(1).u32(7).u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CRelationalFieldRecord r;
         return !r.ReadCheckedMembers(b) && r.GetRuleCount() == 0;
     }},
    {"relationship list", [](uint32_t n) { return ByteImage().u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CRelationalFieldRecordList list;
         return !list.ReadMembersFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"definition list", [](uint32_t n) { return ByteImage().u32(n).append(Tail()); },
     [](CKRReqBuffer& b) {
         CPre7CustomFieldDefinitionList list;
         return !list.ReadMembersFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"definition items",
     [](uint32_t n) {
         return TrackedListFields(ByteImage().base(5).i16(1).str("P").i16(1).i16(1).i16(255).u32(0).u8(1).u32(n))
             .append(Tail());
     },
     [](CKRReqBuffer& b) {
         CPre7CustomFieldDefinition d;
         d.ReadMembersFromReqBuffer(b);
         return d.m_PopupItems.GetCount() == 0;
     }},
    {"field default list", [](uint32_t n) { return ByteImage().u32(n).u8(1).append(Tail()); },
     [](CKRReqBuffer& b) {
         CPre7KRFieldDefaultList list;
         list.ReadFromReqBuffer(b);
         return list.GetCount() == 0;
     }},
    {"default row list", [](uint32_t n) { return ByteImage().u32(n).u8(1).append(Tail()); },
     [](CKRReqBuffer& b) {
         CPre7KRFieldDefaultRowList list;
         return !list.ReadFromReqBuffer(b) && list.GetCount() == 0;
     }},
    {"default row drop-down",
     [](uint32_t n) { return ByteImage().u32(1).u8(1).u8(1).u32(7).str("T").u32(n).i32(0).append(Tail()); },
     [](CKRReqBuffer& b) {
         CPre7KRFieldDefaultRow row;
         return !row.ReadFromReqBuffer(b) && row.m_Dropdown.GetCount() == 0;
     }},
};

}  // namespace

TEST(FieldCountDamage, ImpossibleCountsAreRefusedBeforeAnythingIsReserved)
{
    for (const CountCase& c : kCountCases) {
        for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u}) {
            const ByteImage image = c.image(count);
            for (bool strict : {false, true}) {
                CKRReqBuffer buffer;
                image.FillBuffer(buffer);
                buffer.m_bStrict = strict;
                try {
                    const bool tookNothing = c.read(buffer);
                    // A signed count of -1 is the absent list, which a
                    // strict reader may meet without throwing.
                    EXPECT_TRUE(tookNothing) << c.name << " count " << std::hex << count << " strict " << strict;
                } catch (int signal) {
                    EXPECT_TRUE(strict) << c.name << ": lenient read threw " << signal;
                    EXPECT_EQ(signal, 0) << c.name << " count " << std::hex << count;
                }
            }
        }
    }
}
