// The one-pass check of every revision of an archived file: clean revisions
// are settled with their own header in the info object; from the first
// damaged revision on, the pass leaves the rest to getFileVersion, which
// names the damage.
#include "ArchiveManagerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace archive_test;

namespace {

const char kDir[] = "/A/data";
const char kName[] = "f.c";

// Text of n numbered lines, with seed in each so that revisions differ.
std::string Text(int n, int seed)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "line " + std::to_string(i) + " of revision " + std::to_string(seed * (i % 7 == 0 ? 1 : 0)) + "\n";
    return text;
}

// Saves each content in turn (the second of a pair: stored whole) and
// returns the revision numbers.
std::vector<std::string> SaveAll(ManagerFixture& f, const std::vector<std::pair<std::string, bool>>& steps)
{
    std::vector<std::string> revisions;
    for (const auto& [content, whole] : steps) {
        const std::string parent = revisions.empty() ? "1.0" : revisions.back();
        EXPECT_EQ(f.Save(kDir, kName, parent, content, revisions.empty() ? -1 : (whole ? 2 : 0), nullptr, "", 1), 0);
        CKRStringList list;
        enumSCMFileType type = eSCMFileTypeText;
        f.manager->getAvailableVersionsWithFileInfo(S(kDir), S(kName), list, type, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
        revisions.push_back(Str(*list.GetStringAt(list.GetCount())));
    }
    return revisions;
}

// The pass over the revisions: for each settled one, its number and the
// file size its header gave while it was settled.
std::vector<std::pair<std::string, uint32_t>> Check(ManagerFixture& f, const std::vector<std::string>& revisions)
{
    CKRStringList list;
    for (const std::string& revision : revisions)
        list.AddStringToList(S(revision));
    std::vector<std::pair<std::string, uint32_t>> settled;
    const int count = f.manager->checkFileVersions(S(kDir), S(kName), list, [&](unsigned int i) {
        settled.emplace_back(Str(f.manager->getInfoFile()->getRevisionNum()), f.manager->getInfoFile()->m_fileSize);
        EXPECT_EQ(Str(*list.GetStringAt(i)), settled.back().first);
    });
    EXPECT_EQ(count, static_cast<int>(settled.size()));
    return settled;
}

// Where the stored bytes of a revision's record begin in the data file.
size_t StoredStart(const std::string& data, const std::string& revision)
{
    const size_t header = data.find("Current Version:  " + revision + "\n");
    return data.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", header) + 27;
}

std::vector<std::string> Strings(const CKRStringList& list)
{
    std::vector<std::string> strings;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        strings.push_back(Str(*list.GetStringAt(i)));
    return strings;
}

// The listing and check in one pass agree with the calls one at a time:
// the same revisions and sizes of the ".info", the same revisions of the
// data file, and as many revisions settled as the check of those the data
// file holds settles, each while the info object holds its header.
void ExpectOnePassAgrees(ManagerFixture& f)
{
    CKRStringList info;
    CKRStringList sizes;
    CKRStringList data;
    std::vector<std::string> settled;
    ASSERT_TRUE(f.manager->listAndCheckFileVersions(S(kDir), S(kName), true, info, sizes, data, [&](unsigned int i) {
        settled.push_back(Str(*info.GetStringAt(i)));
        EXPECT_EQ(Str(f.manager->getInfoFile()->getRevisionNum()), settled.back());
    }));
    CKRStringList alone;
    CKRStringList aloneSizes;
    enumSCMFileType type = eSCMFileTypeText;
    ASSERT_EQ(f.manager->getAvailableVersionsWithFileInfo(S(kDir), S(kName), alone, type, &aloneSizes, nullptr, nullptr,
                                                          nullptr, nullptr),
              0);
    EXPECT_EQ(Strings(info), Strings(alone));
    EXPECT_EQ(Strings(sizes), Strings(aloneSizes));
    const CKRStringList* fromData = f.manager->getAvailableVersionsFromDataFile(S(kDir), S(kName));
    ASSERT_NE(fromData, nullptr);
    const std::vector<std::string> dataAlone = Strings(*fromData);
    EXPECT_EQ(Strings(data), dataAlone);
    std::vector<std::string> held;
    for (const std::string& revision : Strings(alone)) {
        if (std::find(dataAlone.begin(), dataAlone.end(), revision) != dataAlone.end())
            held.push_back(revision);
    }
    std::vector<std::string> checked;
    for (const auto& [revision, size] : Check(f, held))
        checked.push_back(revision);
    EXPECT_EQ(settled, checked);
}

void SetHeaderValue(ManagerFixture& f, const std::string& revision, const char* key, const std::string& value)
{
    const std::string info = f.dir.Path(std::string("A/data/") + kName + ".info");
    ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(info), S(revision), S(key), S(value), false), 0);
}

}  // namespace

TEST(ArchiveVersionCheck, CleanRevisionsAreAllSettledWithTheirOwnHeaders)
{
    LogCapture quiet;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        ManagerFixture f(compress);
        // Deltas against a base, a whole copy in the middle and deltas
        // against that, and an empty revision.
        const std::vector<std::pair<std::string, bool>> steps = {
            {Text(3000, 1), false}, {Text(3000, 2), false}, {Text(2990, 3), false}, {Text(2500, 4), true},
            {Text(2500, 5), false}, {"", false},           {Text(10, 6), false}};
        const std::vector<std::string> revisions = SaveAll(f, steps);
        const auto settled = Check(f, revisions);
        ASSERT_EQ(settled.size(), revisions.size());
        for (size_t i = 0; i < revisions.size(); ++i) {
            EXPECT_EQ(settled[i].first, revisions[i]);
            EXPECT_EQ(settled[i].second, steps[i].first.size());
            EXPECT_TRUE(f.Get(kDir, kName, revisions[i]) == steps[i].first) << revisions[i];
        }
        // A subsequence of the revisions is checked alike.
        EXPECT_EQ(Check(f, {revisions[1], revisions[4]}).size(), 2u);
    }
}

TEST(ArchiveVersionCheck, DamageStopsThePassWhereTheRetrievalNamesIt)
{
    LogCapture quiet;
    const struct Case
    {
        const char* damage;
        size_t revision;  // the first revision not settled
        int retrieval;    // what getFileVersion then says of it
        std::function<void(ManagerFixture&, const std::vector<std::string>&)> apply;
    } cases[] = {
        {"one bit of a delta flipped", 2, -9408,
         [](ManagerFixture& f, const std::vector<std::string>& revisions) {
             const std::string path = f.dir.Path(std::string("A/data/") + kName);
             std::string data = ReadAll(path);
             data[StoredStart(data, revisions[2]) + 3] ^= 0x10;
             ::chmod(path.c_str(), 0600);
             WriteAll(path, data);
         }},
        {"File Size of a header wrong", 1, -9411,
         [](ManagerFixture& f, const std::vector<std::string>& revisions) {
             SetHeaderValue(f, revisions[1], "File Size:  ", "17");
         }},
        {"File CRC of the base's header wrong", 0, -9410,
         [](ManagerFixture& f, const std::vector<std::string>& revisions) {
             SetHeaderValue(f, revisions[0], "File CRC:  ", "12345");
         }},
        {"parent record missing", 3, -9014,
         [](ManagerFixture& f, const std::vector<std::string>& revisions) {
             SetHeaderValue(f, revisions[3], "Parent Version:  ", "1.99");
         }},
        // Not damage a retrieval reports: it scans from the start instead.
        {"Version Offset inside another record", 2, 0,
         [](ManagerFixture& f, const std::vector<std::string>& revisions) {
             SetHeaderValue(f, revisions[2], "Version Offset:  ", "30");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ManagerFixture f;
        const std::vector<std::pair<std::string, bool>> steps = {
            {Text(2000, 1), false}, {Text(2000, 2), false}, {Text(2000, 3), false}, {Text(2000, 4), false}};
        const std::vector<std::string> revisions = SaveAll(f, steps);
        c.apply(f, revisions);
        EXPECT_EQ(Check(f, revisions).size(), c.revision);
        ExpectOnePassAgrees(f);
        int status = 1;
        const std::string content = f.Get(kDir, kName, revisions[c.revision], &status);
        EXPECT_EQ(status, c.retrieval);
        if (c.retrieval == 0) {
            EXPECT_TRUE(content == steps[c.revision].first);
        }
    }
}

// What the listings see beyond what a retrieval checks: records the
// ".info" does not list, a record cut short, an empty data file; the one
// pass lists and settles as the calls one at a time do. A data file that
// cannot be read whole is left to those calls.
TEST(ArchiveVersionCheck, OnePassListsAsTheCallsOneAtATime)
{
    LogCapture quiet;
    const std::string infoPath = std::string("A/data/") + kName + ".info";
    const std::string dataPath = std::string("A/data/") + kName;
    const struct Case
    {
        const char* damage;
        std::function<void(ManagerFixture&, const std::vector<std::string>&)> apply;
    } cases[] = {
        {"clean", [](ManagerFixture&, const std::vector<std::string>&) {}},
        {"records the .info does not list",
         [&](ManagerFixture& f, const std::vector<std::string>& revisions) {
             std::string info = f.File(infoPath);
             info.erase(info.find("/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  " + revisions[2] + "\n"));
             ::chmod(f.dir.Path(infoPath).c_str(), 0600);
             WriteAll(f.dir.Path(infoPath), info);
         }},
        {"the last record cut short",
         [&](ManagerFixture& f, const std::vector<std::string>& revisions) {
             std::string data = f.File(dataPath);
             data.resize(StoredStart(data, revisions[3]) + 5);
             ::chmod(f.dir.Path(dataPath).c_str(), 0600);
             WriteAll(f.dir.Path(dataPath), data);
         }},
        {"an empty data file",
         [&](ManagerFixture& f, const std::vector<std::string>&) {
             ::chmod(f.dir.Path(dataPath).c_str(), 0600);
             WriteAll(f.dir.Path(dataPath), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ManagerFixture f;
        const std::vector<std::string> revisions =
            SaveAll(f, {{Text(500, 1), false}, {Text(500, 2), false}, {Text(500, 3), true}, {Text(500, 4), false}});
        c.apply(f, revisions);
        ExpectOnePassAgrees(f);
    }

    ManagerFixture f;
    SaveAll(f, {{Text(50, 1), false}, {Text(50, 2), false}});
    ::unlink(f.dir.Path(dataPath).c_str());
    ::mkfifo(f.dir.Path(dataPath).c_str(), 0600);
    CKRStringList info;
    CKRStringList sizes;
    CKRStringList data;
    bool settled = false;
    EXPECT_FALSE(f.manager->listAndCheckFileVersions(S(kDir), S(kName), true, info, sizes, data,
                                                     [&](unsigned int) { settled = true; }));
    EXPECT_FALSE(settled);
}
