// The proxy server database ("SCMPROXYOPTNS.SDB" under "SCMPRXYSRVR.LCK"),
// the server's proxy list ("SCMPROXY.SDB") and its shadow folders
// ("SCMSHADOWS.SDB"): stored forms, version and CRC refusals, the lock
// against another process, no secret in clear, a body cut short.
#include "ServerFileFixtures.h"

#include "SCMProxyServerDatabase.h"
#include "SCMProxyServerItem.h"
#include "SCMServerDatabase.h"
#include "ShadowFolder.h"

#include <cstring>

using namespace serverdbtest;

namespace {

// A file shorter than its 13-byte frame gives an empty body. Without that check substr would
// throw, and the test would end in an exception instead of a failed comparison.
std::string Body(const std::string& file)
{
    return file.size() < 13 ? std::string() : file.substr(13);
}

}  // namespace

TEST(ProxyDatabase, OptionsFileFormAndVersionRefusals)
{
    ScratchDir dir;
    const std::string path = dir / "SCMPROXYOPTNS.SDB";
    CSCMProxyOptions options;
    // Values whose bytes all differ, one of them negative, so a swapped byte or member shows in
    // the stored form.
    options.m_nValue1 = 0x1234;
    options.m_nValue2 = -2;
    options.m_nByte1 = 7;
    options.m_nByte2 = 9;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(S(path), options, crc, false));
    const std::string file = ReadWhole(path);
    EXPECT_EQ(file.substr(0, 2), "\x01o");
    // 0x1234 is stored low byte first as 34 12, and -2 as FE FF; then come 9 and 7. The eight zero
    // bytes are the counts of the two empty lists, four bytes each. The length 6 is given because
    // the text is binary.
    EXPECT_EQ(Body(file), std::string("\x34\x12\xFE\xFF\x09\x07", 6) + std::string(8, '\0'))
        << "head, byte 2 before byte 1, then two empty lists";
    EXPECT_TRUE(CSCMProxyServerDatabase::IsFileSCMProxyOptionsFile(S(path)));

    CSCMProxyServerDatabase db;
    ASSERT_TRUE(db.SetServerDatabaseDir(S(dir.path())));
    CSCMProxyOptions back;
    ASSERT_TRUE(db.ReadSCMProxyOptions(back));
    EXPECT_EQ(back.m_nValue1, 0x1234);
    EXPECT_EQ(back.m_nValue2, -2);
    EXPECT_EQ(back.m_nByte1, 7);
    EXPECT_EQ(back.m_nByte2, 9);

    // Only the version byte differs from the good file, so the read and the write below are
    // refused for the version.
    std::string second = file;
    second[0] = 2;
    WriteWhole(path, second);
    LogCapture log;
    EXPECT_FALSE(db.ReadSCMProxyOptions(back));
    EXPECT_TRUE(log.Has(2, "Invalid DB file format - SCMPROXYOPTNS.SDB")) << log.Dump();
    // The writer takes the CRC by reference, so it is set back to the value the first write began
    // with.
    crc = 0;
    EXPECT_FALSE(CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(S(path), options, crc, false));
    EXPECT_TRUE(log.Has(2, "Old DB file format - " + path)) << log.Dump();
    EXPECT_EQ(ReadWhole(path), second);
    EXPECT_TRUE(CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(S(path), options, crc, true));
    // Writing the same options again gives the same bytes, which also puts a good file back for
    // the last part of the test.
    EXPECT_EQ(ReadWhole(path), file);

    // A file changed since it was read is not overwritten.
    ASSERT_TRUE(db.ReadSCMProxyOptions(back));
    // One added byte is enough to change the CRC. The object is used here, not the static writer,
    // because it carries the CRC from its read to its next write and can notice the difference.
    WriteWhole(path, file + "x");
    EXPECT_FALSE(db.WriteSCMProxyOptions(options));
    EXPECT_TRUE(log.Has(2, "Server database file error: CRC has changed - " + path)) << log.Dump();
}

TEST(ProxyDatabase, LockFileKeepsOutAnotherProcessAndAnotherOpen)
{
    ScratchDir dir;
    CSCMProxyOptions options;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(S(dir / "SCMPROXYOPTNS.SDB"), options, crc, false));
    const char* const busy =
        "Server database is already open/locked or there is a permissions problem with the directory.";
    {
        // Another process holds the lock while this object lives. The inner block ends its life,
        // and with it the lock, before the first database tries to open.
        dbtest::ForeignLockHolder python(dir / "SCMPRXYSRVR.LCK");
        ASSERT_TRUE(python.Held());
        CSCMProxyServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        LogCapture log;
        EXPECT_FALSE(db.OpenDatabaseTables());
        EXPECT_TRUE(log.Has(2, busy)) << log.Dump();
    }
    CSCMProxyServerDatabase first;
    first.SetServerDatabaseDir(S(dir.path()));
    // Starts as true, so the check after the open shows that the call itself set it to false.
    bool flag = true;
    ASSERT_TRUE(first.OpenDatabaseTables(&flag));
    EXPECT_FALSE(flag);
    CSCMProxyServerDatabase second;
    second.SetServerDatabaseDir(S(dir.path()));
    LogCapture log;
    EXPECT_FALSE(second.OpenDatabaseTables());
    EXPECT_TRUE(log.Has(2, busy));
    EXPECT_TRUE(first.CloseDatabaseTables());
    // The refused attempt above must not spoil the object: once the first database is closed, the
    // second one opens.
    EXPECT_TRUE(second.OpenDatabaseTables());

    // No directory was given, so opening fails with a message of its own before any lock matters.
    CSCMProxyServerDatabase unset;
    EXPECT_FALSE(unset.OpenDatabaseTables());
    EXPECT_TRUE(log.Has(2, "Server database object not initialized. "));
}

TEST(ProxyServerList, StoredFormAndNoTextInClear)
{
    ScratchDir dir;
    const char* const secret = "Pr0xy-text-kept-hidden";
    CSCMProxyServerItemList list;
    auto* item = new CSCMProxyServerItem;
    item->m_strName = "edge";
    item->m_nPort = 4902;
    // 0.5 and 0.25 are exact in binary, so they pass from float to double and back unchanged and
    // can be compared with ==.
    item->m_fRealSetting1 = 0.5f;
    item->m_fRealSetting3 = 0.25f;
    item->m_strItemText1 = secret;
    item->m_strItemText2 = "second";
    item->m_dItemDouble1 = 9.0;  // not stored
    item->m_defaultUsers.AddStringToList("ann");
    ASSERT_TRUE(list.AddProxyServerItemAndSetRecordID(item));
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    ASSERT_TRUE(db.WriteProxyServerList(list));

    const std::string body = Body(ReadWhole(dir / "SCMPROXY.SDB"));
    EXPECT_EQ(ReadWhole(dir / "SCMPROXY.SDB").substr(0, 2), "\x01X");
    // count, record id, name, port, then value a as a double
    double valueA = 0;
    ASSERT_GT(body.size(), 4 + 4 + 4 + 4 + 2 + 8u);
    // The double starts after 4 (count) + 4 (ID) + 4 (name length) + 4 ("edge") + 2 (port) = 18
    // bytes. It is copied out because that offset need not be aligned for a double. The member is
    // a float, but eight bytes are stored.
    std::memcpy(&valueA, body.data() + 4 + 4 + 4 + 4 + 2, 8);
    EXPECT_EQ(valueA, 0.5);
    EXPECT_FALSE(AnyFileContains(dir.path(), secret));

    CSCMProxyServerItemList back;
    ASSERT_TRUE(db.ReadProxyServerList(back));
    ASSERT_EQ(back.GetCount(), 1u);
    const CSCMProxyServerItem& read = *back.FetchProxyServerItemAt(1);
    EXPECT_EQ(std::string(read.m_strName.GetSafeStringPtr()), "edge");
    EXPECT_EQ(read.m_nPort, 4902);
    EXPECT_EQ(read.m_fRealSetting1, 0.5f);
    EXPECT_EQ(read.m_fRealSetting3, 0.25f);
    EXPECT_EQ(std::string(read.m_strItemText1.GetSafeStringPtr()), secret);
    EXPECT_EQ(std::string(read.m_strItemText2.GetSafeStringPtr()), "second");
    // Written as 9.0 but not stored, so the item read back has the constructor's value.
    EXPECT_EQ(read.m_dItemDouble1, CSCMProxyServerItem().m_dItemDouble1);
    EXPECT_EQ(read.m_defaultUsers.GetCount(), 1u);
}

TEST(ShadowFolderList, CutBodyKeepsTheWholeFoldersAndVersionsAreRefused)
{
    ScratchDir dir;
    const std::string path = dir / "SCMSHADOWS.SDB";
    CShadowFolderList list;
    // Three folders with names of different lengths; the test later cuts the file inside the last
    // one and expects the first two to survive.
    for (const char* name : {"one", "two", "three"})
        list.AddShadowFolder(S(std::string("/srv/") + name), S(std::string("Main/") + name), 2, eFileDateCurrent,
                             eEOLFormatWindows, true);
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    ASSERT_TRUE(db.WriteShadowFolderList(list));
    const std::string file = ReadWhole(path);
    EXPECT_EQ(file.substr(0, 2), "\x01H");

    CShadowFolderList back;
    ASSERT_TRUE(db.ReadShadowFolderList(back));
    ASSERT_EQ(back.GetCount(), 3u);
    EXPECT_EQ(back.FetchShadowFolderAt(3)->m_nBranchID, 2u);
    EXPECT_TRUE(back.FetchShadowFolderAt(3)->m_bOption);

    // Cut inside the third folder's local path.
    WriteWhole(path, file.substr(0, file.rfind("Main/three") + 3));
    LogCapture log;
    EXPECT_FALSE(db.ReadShadowFolderList(back));
    // The list held three folders from the read before. Two now means the failed read replaced the
    // old contents and kept just the folders it could read whole.
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(std::string(back.FetchShadowFolderAt(2)->m_strServerPath.GetSafeStringPtr()), "/srv/two");

    std::string second = file;
    second[0] = 2;
    WriteWhole(path, second);
    EXPECT_FALSE(db.ReadShadowFolderList(back));
    EXPECT_TRUE(log.Has(2, "Invalid DB file format - SCMSHADOWS.SDB")) << log.Dump();
    // The CRC of the file as it stands now, so a changed CRC cannot be the reason and the refusal
    // must come from the version.
    unsigned int crc = buildCRC32(S(path));
    EXPECT_FALSE(CSCMServerDatabase::WriteShadowFolderListFile(S(path), list, crc, false));
    EXPECT_TRUE(log.Has(2, "Old DB file format - " + path));
    EXPECT_EQ(ReadWhole(path), second);
    EXPECT_TRUE(CSCMServerDatabase::WriteShadowFolderListFile(S(path), list, crc, true));
    EXPECT_EQ(ReadWhole(path), file);
}
