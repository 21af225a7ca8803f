/*
 * Checks which parts of a filter become active, through a premade kind or through the enabling
 * calls, and what follows from that: filtering on the server or the client side, the kind the
 * filter amounts to, and equality. A part has an active state apart from its settings, so the
 * tests look at both.
 */
#include "SCMFilter.h"

#include "SCMCustomFieldSearch.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Kind = CSCMFilter::PremadeFilter;

TEST(SCMFilter, PremadeKindsAndNames)
{
    CSCMFilter checkedOut(CSCMFilter::eCheckedOutFiles);
    EXPECT_TRUE(checkedOut.m_checkOut.IsActive());
    // Any user is written as "*", not as an empty name.
    EXPECT_EQ(std::string(checkedOut.m_checkOut.m_strUser.GetSafeStringPtr()), "*");
    EXPECT_TRUE(checkedOut.IsFilterUsingServerSideFiltering());
    EXPECT_FALSE(checkedOut.IsFilterUsingClientSideFiltering());
    EXPECT_EQ(checkedOut.GetTrueType(), CSCMFilter::eCheckedOutFiles);

    CSCMFilter mine(CSCMFilter::eFilesCheckedOutByMe);
    EXPECT_TRUE(mine.m_checkOut.IsActive());
    // The current user is marked by a flag, not by a name.
    EXPECT_EQ(mine.m_checkOut.m_bCurrentUser, 1);

    CSCMFilter notCurrent(CSCMFilter::eFilesNotCurrent);
    // File status is decided on the client side, while the check-out part counts as server-side
    // filtering.
    EXPECT_TRUE(notCurrent.IsFilterUsingClientSideFiltering());
    EXPECT_FALSE(notCurrent.IsFilterUsingServerSideFiltering());

    CSCMFilter all(CSCMFilter::eAllFiles);
    EXPECT_FALSE(all.IsFilterUsingServerSideFiltering() || all.IsFilterUsingClientSideFiltering());
    // -1 means that no event type was chosen. 0 is a choice, as the true-type rows show.
    EXPECT_EQ(all.m_event.m_nEventType, -1);
    EXPECT_FALSE(all.m_event.IsActive());

    // The index is the numeric value of the kind, so the order has to follow the enumerators 0 to
    // 5.
    const char* names[] = {"All Files", "Checked Out Files", "Files Checked Out By Me", "Files Checked Out By User",
                           "Advanced Filter", "Files That Are Not Current"};
    for (int kind = 0; kind <= 5; ++kind)
        EXPECT_STREQ(CSCMFilter::FilterName(static_cast<Kind>(kind)), names[kind]);
    EXPECT_STREQ(CSCMFilter::FilterName(static_cast<Kind>(9)), "All Files");
    EXPECT_STREQ(CSCMFilter::FilterName(static_cast<Kind>(-1)), "All Files");
}

TEST(SCMFilter, TrueType)
{
    struct Row
    {
        const char* what;
        Kind kind;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*set)(CSCMFilter&);
        Kind expected;
    };
    // An advanced filter is reduced to the simplest premade kind with the same effect. That works
    // when nothing but check-outs, or nothing but the "not current" status, restricts it; two
    // parts together stay advanced. Clearing the first status flag alone gives "not current",
    // clearing the third as well does not, and all six set restrict nothing. Event type -1 counts
    // as no restriction even with a text, 0 does count. Other kinds, even unknown ones, come back
    // unchanged.
    const Row rows[] = {
        {"advanced, nothing", CSCMFilter::eAdvancedFilter, [](CSCMFilter&) {}, CSCMFilter::eAllFiles},
        {"a user", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableCheckOutFilter("bob"); },
         CSCMFilter::eFilesCheckedOutByUser},
        {"a user, cleaned", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) {
             f.EnableCheckOutFilter("bob");
             f.Clean();
         },
         CSCMFilter::eAllFiles},
        {"star", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableCheckOutFilter("*"); },
         CSCMFilter::eCheckedOutFiles},
        {"empty name", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableCheckOutFilter(""); },
         CSCMFilter::eCheckedOutFiles},
        {"me", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableCheckOutFilterForCurrentUser(); },
         CSCMFilter::eFilesCheckedOutByMe},
        {"not current", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) { f.EnableStatusFilter(false, true, true, true, true, true); },
         CSCMFilter::eFilesNotCurrent},
        {"two statuses", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) { f.EnableStatusFilter(false, true, false, true, true, true); },
         CSCMFilter::eAdvancedFilter},
        {"all statuses kept", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) { f.EnableStatusFilter(true, true, true, true, true, true); }, CSCMFilter::eAllFiles},
        {"check-outs and a name", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) {
             f.EnableCheckOutFilter("*");
             f.EnableFilenameFilter("*.c", 0, 0);
         },
         CSCMFilter::eAdvancedFilter},
        {"check-outs and status", CSCMFilter::eAdvancedFilter,
         [](CSCMFilter& f) {
             f.EnableCheckOutFilterForCurrentUser();
             f.EnableStatusFilter(false, true, true, true, true, true);
         },
         CSCMFilter::eAdvancedFilter},
        {"event type 0", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableEventFilter("", 0, 0, 0); },
         CSCMFilter::eAdvancedFilter},
        {"event type -1", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableEventFilter("x", -1, 0, 0); },
         CSCMFilter::eAllFiles},
        {"label", CSCMFilter::eAdvancedFilter, [](CSCMFilter& f) { f.EnableLabelFilter("REL", 1, 1); },
         CSCMFilter::eAdvancedFilter},
        {"kind 1 whatever is set", CSCMFilter::eCheckedOutFiles, [](CSCMFilter& f) { f.Clean(); },
         CSCMFilter::eCheckedOutFiles},
        {"unknown kind", static_cast<Kind>(9), [](CSCMFilter&) {}, static_cast<Kind>(9)},
    };
    for (const Row& row : rows)
    {
        // Every row starts from a new filter, so settings do not add up from row to row.
        CSCMFilter filter(row.kind);
        row.set(filter);
        EXPECT_EQ(filter.GetTrueType(), row.expected) << row.what;
    }
}

TEST(SCMFilter, EqualityAndParts)
{
    CSCMFilter a(CSCMFilter::eAdvancedFilter), b(CSCMFilter::eAllFiles);
    EXPECT_TRUE(a == b) << "the premade kind is not compared";
    // Cleaning sets the event type 0, where a new filter holds -1.
    CSCMFilter cleaned(CSCMFilter::eAllFiles);
    // Neither filter restricts anything, yet they are unequal: equality compares the stored event
    // type, not the effect.
    cleaned.Clean();
    EXPECT_FALSE(a == cleaned);

    a.EnableFilenameFilter("*.c", 1, 0);
    b.EnableFilenameFilter("*.c", 1, 1);
    EXPECT_TRUE(a == b) << "nor the regular-expression flag";
    // The pattern is compared with regard to case.
    b.EnableFilenameFilter("*.C", 1, 1);
    EXPECT_FALSE(a == b);
    b.EnableFilenameFilter("*.c", 0, 0);
    EXPECT_FALSE(a == b) << "the first flag is compared";
    b = a;
    EXPECT_TRUE(a == b);
    // Assignment takes over the kind too, although equality ignores it; two equal filters can
    // still differ in kind.
    EXPECT_EQ(b.GetPremadeKind(), CSCMFilter::eAdvancedFilter);

    a.EnableLabelFilter("REL", 1, 0);
    b.EnableLabelFilter("REL", 1, 1);
    EXPECT_TRUE(a == b) << "nor the label's second flag";
    // This flag belongs to the filter itself, not to a part, and is compared.
    a.m_bFlag = 1;
    EXPECT_FALSE(a == b);

    // The regular-expression defaults leave the parts' activity alone.
    CSCMFilter c(CSCMFilter::eAllFiles);
    // The defaults fill in the flags for later use and do not switch on the file name or event
    // part.
    c.SetRegExpUsageDefaults(true, true);
    EXPECT_EQ(c.m_filename.m_bSecondFlag, 1);
    EXPECT_EQ(c.m_event.m_bRegularExpression, 1);
    EXPECT_FALSE(c.m_filename.IsActive() || c.m_event.IsActive());

    // Disabling with clearing: the status flags become all true.
    CSCMFilter d(CSCMFilter::eFilesNotCurrent);
    // All true is the setting that lets every status through, so the cleared part would restrict
    // nothing even if it were switched on again.
    d.m_status.Disable(true);
    bool flags[6];
    d.m_status.GetStatusCheck(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    for (bool flag : flags)
        EXPECT_TRUE(flag);
    EXPECT_FALSE(d.m_status.IsActive());
    // Disabling without clearing keeps the settings.
    CSCMFilter e(CSCMFilter::eCheckedOutFiles);
    e.m_checkOut.Disable(false);
    EXPECT_FALSE(e.m_checkOut.IsActive());
    EXPECT_EQ(std::string(e.m_checkOut.m_strUser.GetSafeStringPtr()), "*");

    // Part constructors: an empty check-out name stays inactive, a custom
    // field search is compared by identity.
    EXPECT_FALSE(CSCMFilterCheckOut(CKRString(), 0).IsActive());
    EXPECT_TRUE(CSCMFilterCheckOut(CKRString("bob"), 0).IsActive());
    // With the current-user flag set, the name passed in is dropped, so "bob" leaves an empty user
    // while the part is still active.
    CSCMFilterCheckOut current(CKRString("bob"), 1);
    EXPECT_TRUE(current.IsActive());
    EXPECT_TRUE(current.m_strUser.IsEmpty());
    // Declared before the filters that point to it, so it is destroyed after them.
    const CSCMCustomTextFieldSearch text;
    const CSCMCustomFieldSearch* search = &text;
    CSCMFilter f(CSCMFilter::eAllFiles), g(CSCMFilter::eAllFiles);
    f.EnableCustomFieldFilter(search);
    EXPECT_TRUE(f.IsFilterUsingServerSideFiltering());
    EXPECT_FALSE(f == g);
    g.EnableCustomFieldFilter(search);
    EXPECT_TRUE(f == g);
    // Passing null switches the part off again.
    g.EnableCustomFieldFilter(nullptr);
    EXPECT_FALSE(g.m_customField.IsActive());
}

} // namespace
