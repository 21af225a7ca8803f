// The embedded images: every pixmap with its size, the composed file-state
// icons, and the load/unload cycle.
#include "GuiTestSupport.h"

#include "SCMBinaryResources.h"
#include "SCMResources.h"

#include "QtImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

// Checks the embedded images through the global pixmap pointers that loading fills and unloading
// sets back to null. A table pairs such pointers with names and expected sizes, and a test loads
// everything and walks that table. Other tests compare composed file icons pixel by pixel with
// their source PNGs, step through the load, refused load, unload and reload cycle, and drive the
// loader for a single image on a local pointer. The globals are shared by the whole process, so
// the fixture unloads them after each test.
struct ImageSize
{
    // Comes from the macro's stringized argument and goes into the trace, so a failed size check
    // names its image.
    const char* name;
    // Address of the global pointer, not its value: the table is filled before any test has loaded
    // an image, and reading through the address later gives the pointer as loading left it.
    QPixmap** pixmap;
    int width;
    int height;
};

// Builds a row from one bare name, so the label and the variable cannot drift apart: IMAGE(Add,
// 16, 16) becomes {"Add", &g_ppixmapAdd, 16, 16}.
#define IMAGE(name, width, height) {#name, &g_ppixmap##name, width, height}
// Every image SCMLoadAllResources loads, with its size.
const ImageSize kImages[] = {
    IMAGE(About, 16, 16), IMAGE(Add, 16, 16), IMAGE(AddExistingMainlineBranch, 16, 16), IMAGE(AddFile, 16, 16),
    IMAGE(AdvancedFilter, 16, 16), IMAGE(AnalyzeUtil, 16, 16), IMAGE(BaseRepoClosed, 16, 16),
    IMAGE(BaseRepoOpened, 16, 16), IMAGE(Branch, 16, 16), IMAGE(BranchAttributes, 16, 16),
    IMAGE(BranchBaselineFrozen, 16, 16), IMAGE(BranchDeletedBaseline, 16, 16),
    IMAGE(BranchDeletedSnapshot, 16, 16), IMAGE(BranchDeletedWorkspace, 16, 16), IMAGE(BranchDiff, 16, 16),
    IMAGE(BranchError, 16, 16), IMAGE(BranchInactiveBaseline, 16, 16), IMAGE(BranchInactiveMainline, 16, 16),
    IMAGE(BranchInactiveSnapshot, 16, 16), IMAGE(BranchInactiveWorkspace, 16, 16), IMAGE(BranchMainline, 16, 16),
    IMAGE(BranchMainlineFrozen, 16, 16), IMAGE(BranchMaintenance, 16, 16), IMAGE(BranchSnapshot, 16, 16),
    IMAGE(BranchWorkspace, 16, 16), IMAGE(BranchWorkSpaceFrozen, 16, 16), IMAGE(BreakShare, 16, 16),
    IMAGE(BulkFieldChange, 16, 16), IMAGE(Changelist, 16, 16), IMAGE(ChangelistCommit, 16, 16),
    IMAGE(ChangePassword, 16, 16), IMAGE(ChangeState, 16, 16), IMAGE(Check, 16, 16), IMAGE(CheckIn, 16, 16),
    IMAGE(CheckOut, 16, 16), IMAGE(Clear, 16, 16), IMAGE(ClearList, 16, 16), IMAGE(Cloak, 16, 16),
    IMAGE(CloakedRepoClosed, 16, 16), IMAGE(CloakedRepoOpened, 16, 16), IMAGE(CloakedBaseRepoClosed, 16, 16),
    IMAGE(CloakedBaseRepoOpened, 16, 16), IMAGE(Comment, 16, 16), IMAGE(Connect, 16, 16), IMAGE(Copy, 16, 16),
    IMAGE(CreateBranch, 16, 16), IMAGE(CreateLabel, 16, 16), IMAGE(CreateMainlineBranch, 16, 16),
    IMAGE(CreateRepo, 16, 16), IMAGE(CustomFields, 16, 16), IMAGE(Cut, 16, 16), IMAGE(DefectWindow, 16, 16),
    IMAGE(Delete, 16, 16), IMAGE(Differences, 16, 16), IMAGE(DiffReport, 16, 16), IMAGE(Disconnect, 16, 16),
    IMAGE(DriveWin, 16, 16), IMAGE(Edit, 16, 16), IMAGE(EditFile, 16, 16), IMAGE(EmailNotifications, 16, 16),
    IMAGE(EmailQueue, 16, 16), IMAGE(FileColumn, 16, 16), IMAGE(Filters, 16, 16), IMAGE(Find, 16, 16),
    IMAGE(FolderLinux, 16, 16), IMAGE(FolderMac, 16, 16), IMAGE(FolderSolaris, 16, 16), IMAGE(FolderWin, 16, 16),
    IMAGE(FreezeBranch, 16, 16), IMAGE(Get, 16, 16), IMAGE(GoToLocation, 16, 16), IMAGE(HelpContents, 16, 16),
    IMAGE(HelpIndex, 16, 16), IMAGE(HelpSearch, 16, 16), IMAGE(History, 16, 16), IMAGE(History_Details, 16, 16),
    IMAGE(ImgDiffCombined, 16, 16), IMAGE(ImgDiffCombinedHC, 16, 16), IMAGE(ImgDiffSideBySide, 16, 16),
    IMAGE(ImgDiffTopOverBottom, 16, 16), IMAGE(ImgZoomActual, 16, 16), IMAGE(ImgZoomIn, 16, 16),
    IMAGE(ImgZoomOut, 16, 16), IMAGE(ListError, 16, 16), IMAGE(ListOk, 16, 16), IMAGE(ListWarning, 16, 16),
    IMAGE(LockDatabase, 16, 16), IMAGE(Main, 16, 16), IMAGE(MainlineError, 16, 16), IMAGE(MBExclamation, 16, 16),
    IMAGE(Merge, 16, 16), IMAGE(MoveFile, 16, 16), IMAGE(NewSourceView, 16, 16), IMAGE(Options, 16, 16),
    IMAGE(Paste, 16, 16), IMAGE(Print, 16, 16), IMAGE(PrintPreview, 16, 16), IMAGE(PromoteBranch, 16, 16),
    IMAGE(PromoteFile, 16, 16), IMAGE(Properties, 16, 16), IMAGE(ProxyMaintenance, 16, 16),
    IMAGE(RebaseBranch, 16, 16), IMAGE(RebaseFile, 16, 16), IMAGE(Redo, 16, 16), IMAGE(Refresh, 16, 16),
    IMAGE(RefreshFile, 16, 16), IMAGE(RegistryUtil, 16, 16), IMAGE(RemoveBranch, 16, 16),
    IMAGE(RemoveFiles, 16, 16), IMAGE(RemoveMainlineBranch, 16, 16), IMAGE(RemoveRepo, 16, 16),
    IMAGE(Rename, 16, 16), IMAGE(RenameFile, 16, 16), IMAGE(RepoClosed, 16, 16), IMAGE(RepoOpened, 16, 16),
    IMAGE(Reports, 16, 16), IMAGE(Restore, 16, 16), IMAGE(Retrieve, 16, 16), IMAGE(Rollback, 16, 16),
    IMAGE(RollbackMulti, 16, 16), IMAGE(RollbackPromote, 16, 16), IMAGE(RollbackRebase, 16, 16),
    IMAGE(Save, 16, 16), IMAGE(SecurityGroups, 16, 16), IMAGE(SelectAll, 16, 16), IMAGE(ServerLog, 16, 16),
    IMAGE(ServerOptions, 16, 16), IMAGE(SetWorkingDirectory, 16, 16), IMAGE(ShadowFolders, 16, 16),
    IMAGE(Share, 16, 16), IMAGE(SourceView, 16, 16), IMAGE(Kelmaring, 16, 16), IMAGE(Thumbnails, 16, 16),
    IMAGE(Triggers, 16, 16), IMAGE(Undo, 16, 16), IMAGE(UndoCheckOut, 16, 16), IMAGE(UnfreezeBranch, 16, 16),
    IMAGE(UnresolvedFields, 16, 16), IMAGE(UnSelectAll, 16, 16), IMAGE(UpFolderLinux, 16, 16),
    IMAGE(UpFolderMac, 16, 16), IMAGE(UpFolderSolaris, 16, 16), IMAGE(UpFolderWin, 16, 16),
    IMAGE(UpgradeMainlineBranch, 16, 16), IMAGE(Users, 16, 16), IMAGE(View, 16, 16), IMAGE(ViewFile, 16, 16),
    IMAGE(ViewSelect, 16, 16), IMAGE(VoidCheckOut, 16, 16), IMAGE(WinCascade, 16, 16), IMAGE(WinTileHoriz, 16, 16),
    IMAGE(Workflow, 16, 16), IMAGE(EditWorkingDirectories, 16, 16), IMAGE(WWWEmail, 16, 16),
    IMAGE(WWWHome, 16, 16), IMAGE(WWWKnowledgebase, 16, 16), IMAGE(WWWReportBug, 16, 16),
    IMAGE(WWWResourceCenter, 16, 16), IMAGE(WWWUpdates, 16, 16), IMAGE(AboutRegUtil, 32, 32),
    IMAGE(Main32, 32, 32), IMAGE(MBExclamation32, 32, 32), IMAGE(Reports32, 32, 32),
    IMAGE(SecurityGroups32, 32, 32), IMAGE(SourceView32, 32, 32), IMAGE(Users32, 32, 32),
    IMAGE(FlexibleSpacer, 24, 24), IMAGE(Separator, 24, 24), IMAGE(Spacer, 24, 24),
    IMAGE(DefaultToolbarConfig, 550, 53), IMAGE(SCMSplashScreen, 371, 310), IMAGE(ConnectBanner, 412, 72),
    IMAGE(AddressBar, 250, 24), IMAGE(LargeFile, 64, 64), IMAGE(ArrowLeft, 14, 14), IMAGE(ArrowRight, 14, 14),
    IMAGE(PrimarySortAscend, 9, 5), IMAGE(PrimarySortDescend, 9, 5), IMAGE(SecondarySortAscend, 9, 10),
    IMAGE(SecondarySortDescend, 9, 10), IMAGE(SecondarySortAscSideBySide, 19, 5),
    IMAGE(SecondarySortDesSideBySide, 19, 5), IMAGE(VKTabDataActiveTop, 10, 5), IMAGE(VKTabDataInactiveTop, 10, 5),
    IMAGE(VKTabDataActiveBottom, 10, 5), IMAGE(VKTabDataInactiveBottom, 10, 5), IMAGE(VKTabDataActiveLeft, 5, 10),
    IMAGE(VKTabDataInactiveLeft, 5, 10)
};
#undef IMAGE

// Loads for one test and unloads after it, so each test starts unloaded.
class ResourcesTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends the test early. Without it the next test would find the images
    // still loaded, and its own load would be refused with false.
    void TearDown() override { SCMUnloadAllResources(); }
};

TEST_F(ResourcesTest, EveryImageLoadsAtItsSize)
{
    // Guards against rows lost from the table; adding or removing an image means changing this
    // number too.
    ASSERT_EQ(sizeof(kImages) / sizeof(kImages[0]), 188u);
    ASSERT_TRUE(SCMLoadAllResources());
    for (const ImageSize& image : kImages) {
        SCOPED_TRACE(image.name);
        // Has to be an ASSERT, because the next lines dereference the pointer.
        ASSERT_NE(*image.pixmap, nullptr);
        EXPECT_EQ((*image.pixmap)->width(), image.width);
        EXPECT_EQ((*image.pixmap)->height(), image.height);
    }
    // Stays null even after a successful load, so it cannot have a row in the table, where null is
    // a failure.
    EXPECT_EQ(g_ppixmapStarTeamLogin, nullptr);
    // The composed icons live in an array instead of named globals, so they are checked here,
    // apart from the table.
    for (QPixmap* icon : g_ppixmapFile) {
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(16, 16));
    }
}

TEST_F(ResourcesTest, FileStateIconsLayTheMarksOverTheFileInFlagOrder)
{
    ASSERT_TRUE(SCMLoadAllResources());
    QImage base, exclusive, pending;
    ASSERT_TRUE(base.loadFromData(g_cppngFile_Normal, g_nsizeFile_Normal));
    ASSERT_TRUE(exclusive.loadFromData(g_cppngFileMask_Exclusive, g_nsizeFileMask_Exclusive));
    ASSERT_TRUE(pending.loadFromData(g_cppngFileMask_PendingChangelist, g_nsizeFileMask_PendingChangelist));
    // Both sides of the later comparisons are brought to ARGB32, since QImage equality also
    // depends on the pixel format and a pixmap may hand back another one.
    const QImage slot0 = g_ppixmapFile[0]->toImage().convertToFormat(QImage::Format_ARGB32);
    // The index is a set of flag bits: 33 is 32 + 1, two flags, and its icon carries both marks.
    // Slot 0 has no flag set and must equal the bare file image.
    const QImage slot33 = g_ppixmapFile[33]->toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(slot0, base.convertToFormat(QImage::Format_ARGB32));

    // Where both marks are opaque the pending mark, drawn later, shows;
    // where only the exclusive mark is, the exclusive mark shows.
    int overlapping = 0, exclusiveOnly = 0;
    // Only fully opaque or fully transparent mark pixels are compared here, because there the
    // result is exactly one source's colour with no blending. Half-transparent ones are left to
    // the whole-image comparison below.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool exclusiveOpaque = qAlpha(exclusive.pixel(x, y)) == 255;
            const int pendingAlpha = qAlpha(pending.pixel(x, y));
            if (pendingAlpha == 255) {
                // Counts pixels opaque in both marks. Only these can tell the drawing order, as
                // elsewhere either order could give the same colour.
                overlapping += exclusiveOpaque ? 1 : 0;
                EXPECT_EQ(slot33.pixel(x, y), pending.pixel(x, y)) << x << "," << y;
            } else if (exclusiveOpaque && pendingAlpha == 0) {
                ++exclusiveOnly;
                EXPECT_EQ(slot33.pixel(x, y), exclusive.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(overlapping, 0) << "the two marks must overlap for the order to show";
    // Makes sure the second branch compared something; with no such pixel its check would pass
    // without testing anything.
    EXPECT_GT(exclusiveOnly, 0);

    // The whole icon is the file with both marks merged in flag order.
    QImage expected = base.convertToFormat(QImage::Format_ARGB32);
    // Merges into expected in place, so the order of these two calls matters: swapped, the
    // exclusive mark would cover the pending one wherever both are opaque.
    QtMergeOntoImage(expected, exclusive);
    QtMergeOntoImage(expected, pending);
    EXPECT_EQ(slot33, expected);
    // Slots 33 and 1 differ only in the bit worth 32, so that flag must visibly change the icon.
    EXPECT_NE(g_ppixmapFile[33]->toImage(), g_ppixmapFile[1]->toImage());
}

TEST_F(ResourcesTest, ASecondLoadIsRefusedAndUnloadAllowsLoadingAgain)
{
    EXPECT_TRUE(SCMUnloadAllResources());  // before any load: nothing to do
    EXPECT_EQ(g_ppixmapUsers, nullptr);

    ASSERT_TRUE(SCMLoadAllResources());
    // Copies of the pointers from the first load, kept to show that the refused load replaces
    // neither object.
    QPixmap* users = g_ppixmapUsers;
    QPixmap* about = g_ppixmapAbout;
    // The address alone would not reveal an image decoded again into the same QPixmap. The cache
    // key changes when the pixmap's contents are modified, so an equal key shows it was left
    // alone.
    const qint64 aboutKey = about->cacheKey();
    EXPECT_FALSE(SCMLoadAllResources());
    EXPECT_EQ(g_ppixmapUsers, users);
    EXPECT_EQ(g_ppixmapAbout, about);
    EXPECT_EQ(g_ppixmapAbout->cacheKey(), aboutKey);

    EXPECT_TRUE(SCMUnloadAllResources());
    EXPECT_EQ(g_ppixmapUsers, nullptr);
    EXPECT_EQ(g_ppixmapAbout, nullptr);
    // 63 is 32 + 16 + 8 + 4 + 2 + 1, the slot with all six flag bits set; it shows that unloading
    // clears the icon array far beyond its first entries.
    EXPECT_EQ(g_ppixmapFile[63], nullptr);

    // Leaves the images loaded at the end of the test; TearDown unloads them.
    EXPECT_TRUE(SCMLoadAllResources());
    ASSERT_NE(g_ppixmapUsers, nullptr);
    EXPECT_FALSE(g_ppixmapUsers->isNull());
}

TEST_F(ResourcesTest, SingleLoadDecodesInPlaceAndReportsBadData)
{
    // Starting from null makes the first call create the pixmap; the later calls find one already
    // there and must reuse it.
    QPixmap* pixmap = nullptr;
    ASSERT_TRUE(SCMLoadSingleResource(pixmap, g_cppngAbout, g_nsizeAbout));
    QPixmap* const address = pixmap;
    EXPECT_TRUE(SCMLoadSingleResource(pixmap, g_cppngMain32, g_nsizeMain32));
    // The image went from About to the 32 by 32 Main32, yet the object is the same, so a pointer
    // copied earlier still refers to the current image.
    EXPECT_EQ(pixmap, address);
    EXPECT_EQ(pixmap->size(), QSize(32, 32));

    // A truncated PNG leaves an empty pixmap behind the pointer.
    EXPECT_FALSE(SCMLoadSingleResource(pixmap, g_cppngAbout, 20));
    EXPECT_EQ(pixmap, address);
    EXPECT_TRUE(pixmap->isNull());
    // A negative size is reported as a failure, just like damaged data.
    EXPECT_FALSE(SCMLoadSingleResource(pixmap, g_cppngAbout, -1));

    EXPECT_TRUE(SCMUnloadSingleResource(pixmap));
    EXPECT_EQ(pixmap, nullptr);
    // The pointer is already null here: unloading twice is allowed and still counts as success.
    EXPECT_TRUE(SCMUnloadSingleResource(pixmap));
}

}  // namespace
