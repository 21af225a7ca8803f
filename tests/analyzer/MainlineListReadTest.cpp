// The engine reads the server's mainline list through the recovering
// reader, in the analysis mode it is given.
#include "AnalyzerTestSupport.h"

#include "DbRepository.h"
#include "SCMAnalyzer.h"
#include "SCMServerDatabase.h"

#include <string>

namespace {

// Each name also serves as the entry's path, and orders count up from 1, so "Main" gets 1 and
// "Web" 2. A failed ASSERT_TRUE returns from this helper only; the calling test runs on.
void WriteMainlines(const std::string& path, const std::vector<std::string>& names)
{
    CDbRepositoryList list;
    int16_t order = 0;
    for (const std::string& name : names) {
        auto* entry = new CDbRepository;
        entry->m_strName = name.c_str();
        entry->m_strPath = name.c_str();
        entry->m_nOrder = ++order;
        list.AddDbRepositoryToList(entry);
    }
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteDbRepositoryListFile(CKRString(path.c_str()), list, crc, false));
}

std::string Names(const CDbRepositoryList& list)
{
    std::string names;
    // List positions start at 1, so the last entry sits at GetCount().
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += std::string(list.FetchDbRepositoryAt(i)->m_strName.GetSafeStringPtr()) + ";";
    return names;
}

}  // namespace

TEST(MainlineListRead, ForwardsTheAnalysisModeToTheRecoveringReader)
{
    ScratchDir dir;
    const std::string file = dir.path() + "/SCMREPOS.SDB";
    WriteMainlines(file, {"Main", "Web"});
    // The "~" copy must be taken before the cut below, since afterwards only it holds the full
    // list.
    WriteBytes(file + "~", ReadBytes(file));
    const std::string damaged = ReadBytes(file).substr(0, 25);
    WriteBytes(file, damaged);

    CSCMAnalyzer analyzer;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(CKRString(dir.path().c_str()));
    CDbRepositoryList list;
    // Mode 0 fails on the cut file, so the success of mode 1 must come from recovery.
    EXPECT_FALSE(analyzer.ReadMainlineList(db, list, 0));
    EXPECT_TRUE(analyzer.ReadMainlineList(db, list, 1));
    EXPECT_EQ(Names(list), "Main;Web;");
    EXPECT_EQ(ReadBytes(file), damaged) << "analysis leaves the file as it is";
    EXPECT_TRUE(analyzer.ReadMainlineList(db, list, 2));
    // A fresh list read in mode 0, which refused the damaged file above, shows what mode 2 left on
    // disk.
    CDbRepositoryList again;
    EXPECT_TRUE(analyzer.ReadMainlineList(db, again, 0));
    EXPECT_EQ(Names(again), "Main;Web;") << "the repair wrote the list back";
}
