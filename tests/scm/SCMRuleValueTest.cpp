/*
 * Checks how the value rules judge a single number, text, flag or record id. Each test sets a
 * rule's public fields directly, runs a fixed row of probes through Passing and compares the
 * resulting string of 0 and 1, so one string states the whole outcome of a setting. The number and
 * user tables build a fresh rule for each row, while the list, check box and record id checks
 * change one rule step by step, so there the order of the steps matters.
 */
#include "RuleFixtures.h"

#include <gtest/gtest.h>

using namespace RuleFixtures;

namespace
{

// Which of the probes pass, as a string of 0 and 1 in probe order.
template <class Test, class T>
std::string Passing(Test&& test, std::initializer_list<T> probes)
{
    std::string result;
    for (const T& probe : probes)
        result += test(probe) ? '1' : '0';
    return result;
}

TEST(SCMRuleValue, NumberComparisons)
{
    struct Row
    {
        // Mode 1 is not a plain inversion of mode 0. Operator 4 accepts values strictly between 10
        // and 20, and its mode 1 accepts values strictly outside, so the bounds fail under both.
        // For operators 1, 2 and 3 (equal, below, above value 1) mode 1 is the exact complement.
        // Operator 0 passes nothing even in mode 1.
        int16_t mode, op;
        const char* integers;  // for 9, 10, 15, 20, 21
    };
    // Value 1 is 10, value 2 is 20.
    const Row rows[] = {
        {0, 4, "00100"}, {1, 4, "10001"}, {3, 4, "10001"}, {2, 4, "00000"}, {0, 1, "01000"}, {1, 1, "10111"},
        {0, 2, "10000"}, {1, 2, "01111"}, {0, 3, "00111"}, {1, 3, "11000"}, {0, 5, "00000"}, {1, 0, "00000"},
    };
    for (const Row& row : rows)
    {
        CSCMIntegerRule integer(7);
        CSCMFloatRule number(1003);
        integer.m_nMode = number.m_nMode = row.mode;
        integer.m_nOperator = number.m_nOperator = row.op;
        integer.m_value1 = 10;
        integer.m_value2 = 20;
        number.m_value1 = 10.0;
        number.m_value2 = 20.0;
        const std::string where = "mode " + std::to_string(row.mode) + " operator " + std::to_string(row.op);
        EXPECT_EQ(Passing([&](int x) { return integer.DoesDataPassThisRule(x); }, {9, 10, 15, 20, 21}),
                  row.integers)
            << where;
        // The float probes 9.5 and 20.5 fall on the same sides of the bounds as 9 and 21, so one
        // expected string serves both rules.
        EXPECT_EQ(Passing([&](double x) { return number.DoesDataPassThisRule(x); }, {9.5, 10.0, 15.0, 20.0, 20.5}),
                  row.integers)
            << where;
    }
    // Doubles compare exactly.
    CSCMFloatRule number(1003);
    // In doubles 0.1 + 0.2 is 0.30000000000000004, so 0.3 differs from it in the last bits and a
    // tolerant comparison would fail here.
    number.m_value1 = 0.1 + 0.2;
    EXPECT_FALSE(number.DoesDataPassThisRule(0.3));
    EXPECT_TRUE(number.DoesDataPassThisRule(0.1 + 0.2));
}

TEST(SCMRuleValue, ListCheckBoxAndRecordIds)
{
    CSCMListFieldRule list(1004);
    AddNames(list.m_items, {"High", "Low"});
    // "high" differs from a listed item by case alone and counts as unlisted. The empty text
    // passes "not in list" (mode 1) and is the only probe that passes mode 2.
    const auto listProbes = {"High", "high", "Low", "", "Mid"};
    auto listPasses = [&list](const char* text) { return list.DoesDataPassThisRule(CKRString(text)); };
    EXPECT_EQ(Passing(listPasses, listProbes), "10100");
    list.m_nMode = 1;
    EXPECT_EQ(Passing(listPasses, listProbes), "01011");
    list.m_nMode = 2;
    EXPECT_EQ(Passing(listPasses, listProbes), "00010");
    // "All items" is a summary word only: the test still fails an unlisted value.
    list.m_nMode = 0;
    list.m_bAllItems = 1;
    EXPECT_EQ(Passing(listPasses, listProbes), "10100");

    CSCMCheckBoxRule check(1007);
    EXPECT_EQ(Passing([&check](bool b) { return check.DoesDataPassThisRule(b); }, {true, false}), "01");
    // 2 rather than 1 shows that the flag is not compared with exactly 1.
    check.m_bChecked = 2;
    EXPECT_EQ(Passing([&check](bool b) { return check.DoesDataPassThisRule(b); }, {true, false}), "10");

    CSCMRecordIDListRule ids(5);
    AddIds(ids.m_ids, {2, 3, -1});
    auto idPasses = [&ids](uint32_t id) { return ids.DoesDataPassThisRule(id); };
    // The id added as -1 must match the probe 0xFFFFFFFF, the same 32 bits read as unsigned.
    const auto idProbes = {2u, 3u, 4u, 0xFFFFFFFFu, 0u};
    EXPECT_EQ(Passing(idPasses, idProbes), "11010");
    ids.m_nMode = 1;
    EXPECT_EQ(Passing(idPasses, idProbes), "00101");
    // Unlike in the list field rule, this flag changes the verdict: everything counts as listed,
    // so mode 1 passes nothing and mode 0 passes even id 0.
    ids.m_bAllItems = 1;
    EXPECT_EQ(Passing(idPasses, idProbes), "00000");
    ids.m_nMode = 0;
    EXPECT_EQ(Passing(idPasses, idProbes), "11111");
}

TEST(SCMRuleValue, UserNames)
{
    struct Row
    {
        const char* what;
        int16_t mode;
        uint8_t current, all;
        bool withNames;
        // Names match by exact case. An empty name passes when no user is asked for, but not while
        // the current user is unresolved, where nothing passes. All users means each non-empty
        // name, and that flag outweighs the listed names.
        const char* passing;  // for "", "Alice", "alice", "Zed"
    };
    const Row rows[] = {
        {"no names, no flags", 0, 0, 0, false, "1000"},
        {"names", 0, 0, 0, true, "0100"},
        {"names, not in list", 1, 0, 0, true, "0011"},
        {"no names, not in list", 1, 0, 0, false, "0111"},
        {"all users", 0, 0, 1, false, "0111"},
        {"all users, not in list", 1, 0, 1, true, "1000"},
        {"not set", 2, 0, 1, true, "1000"},
        {"current user unresolved", 0, 1, 0, false, "0000"},
        {"current user resolved", 0, 1, 0, true, "0100"},
        {"other mode", 5, 0, 0, true, "0100"},
    };
    for (const Row& row : rows)
    {
        CSCMUserRule rule(18);
        rule.m_nMode = row.mode;
        rule.m_bCurrentUser = row.current;
        rule.m_bAllUsers = row.all;
        if (row.withNames)
            AddNames(rule.m_users, {"Alice", "Bob"});
        EXPECT_EQ(Passing([&rule](const char* name) { return rule.DoesDataPassThisRule(CKRString(name)); },
                          {"", "Alice", "alice", "Zed"}),
                  row.passing)
            << row.what;
    }
}

TEST(SCMRuleValue, DefectNumbers)
{
    struct Row
    {
        // A value of 2 acts like 1, as the two rows for operator 3 show.
        uint8_t is;
        int16_t op;
        const char* passing;  // for 99, 100, 150, 200, 201
    };
    const Row rows[] = {{1, 4, "00100"}, {0, 4, "10001"}, {1, 1, "01000"}, {0, 1, "10111"}, {1, 2, "10000"},
                        {0, 2, "01111"}, {1, 3, "00111"}, {2, 3, "00111"}, {0, 3, "11000"}, {1, 0, "00000"}};
    for (const Row& row : rows)
    {
        CSCMDefectNumberRule rule;
        rule.m_bIs = row.is;
        rule.m_nOperator = row.op;
        rule.m_nNumber1 = 100;
        rule.m_nNumber2 = 200;
        EXPECT_EQ(Passing([&rule](int n) { return rule.DoesDataPassThisRule(n); }, {99, 100, 150, 200, 201}),
                  row.passing)
            << int(row.is) << " " << row.op;
    }
    // Event-match and label-match rules pass no event.
    CSCMEvent event(SCMEventCheckedIn, "alice", "", nullptr, "1", "REL");
    EXPECT_FALSE(CSCMEventMatchRule().DoesEventPassRule(&event));
    EXPECT_FALSE(CSCMEventMatchRule().DoesEventPassRule(nullptr));
    EXPECT_FALSE(CSCMLabelMatchRule().DoesEventPassRule(&event));
    EXPECT_FALSE(CSCMLabelMatchRule().DoesEventPassRule(nullptr));
}

TEST(SCMRuleValue, LocalStatusNames)
{
    // The names follow a fixed order, not the order of the bits: 0x6 sets the neighbouring bits 2
    // and 4, yet gives "modified" and "missing", which have "old" between them here.
    EXPECT_EQ(Text(CSCMLocalFileStatusRule::GetLocalStatusNameForData(0x1F)), "current,modified,old,missing,unknown");
    EXPECT_EQ(Text(CSCMLocalFileStatusRule::GetLocalStatusNameForData(0x6)), "modified,missing");
    // Only bits above the low five are set, and they add no name.
    EXPECT_EQ(Text(CSCMLocalFileStatusRule::GetLocalStatusNameForData(0xFFFFFFE0)), "");
}

} // namespace
