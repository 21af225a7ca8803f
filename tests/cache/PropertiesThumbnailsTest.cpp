// File and repository properties, issue-tracker settings and thumbnails: a
// file type that reaches the archive and the file in every branch, cached
// or not, refused types that change nothing, keyword settings through a
// share, repository settings with failed writes, the settings in force for
// a list of paths, finding and renaming configurations in use over every
// branch, and the thumbnails of text and binary files (a real image
// checked with an independent JPEG decoder, djpeg).
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMKRDatabaseConfiguration.h"
#include "VKThumbnail.h"

#include <QBuffer>
#include <QImage>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>

using namespace cachetest;

namespace
{
// Main/src with a.dat (text), the share pair base.txt / doc/base.txt; the
// branch Dev of Main/src held in memory, and Lazy, whose tree is not.
struct Properties : Mainline
{
    uint32_t dev = 0, lazy = 0;

    Properties() : Mainline(false, MemoryBackedTemp())
    {
        for (const char* name : {"src", "doc"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        CCacheScenario::FileOptions text;
        text.type = eSCMFileTypeText;
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.dat", "a\n", 0, text));
        for (const char* repository : {"Main/src", "Main/doc"})
            EXPECT_TRUE(scenario.AddFile(repository, "base.txt", "b\n", 0, text));
        CRepositoryFile* base = File("Main/src/base.txt");
        base->m_nFlags |= CRepositoryFile::kShareBase;
        base->AddToSharedFileList("Main/doc/base.txt");
        File("Main/doc/base.txt")->m_nFlags |= CRepositoryFile::kShare;
        File("Main/doc/base.txt")->AddToSharedFileList("Main/src/base.txt");
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*File("Main/doc/base.txt")));
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*base));
        SetOwnTracker("Main/src", "Tracker B");
        EXPECT_TRUE(scenario.AddBranch("Dev", "Main/src"));
        EXPECT_TRUE(scenario.AddBranch("Lazy", "Main/src"));
        dev = scenario.BranchID("Dev");
        lazy = scenario.BranchID("Lazy");
        EXPECT_EQ(Cache().CacheOnDemandSCMBranch("Lazy", 0, lazy, true), 0);
        EXPECT_TRUE(scenario.Reload());
    }
    void SetOwnTracker(const char* path, const char* name, uint32_t branch = 0)
    {
        CRepositoryObj settings;
        settings.CopyFrom(*Repo(path, branch));
        settings.m_nUseParentIntegration = 0;
        settings.m_integration.m_databaseName = name;
        EXPECT_EQ(Cache().UpdateRepositoryObjProperties(path, branch, settings, ""), 0);
    }
    int SetFile(const char* path, int8_t type, int8_t keywords, uint32_t branch = 0)
    {
        CRepositoryFile given;
        if (const CRepositoryFile* file = File(path, branch))
            given.CopyFrom(*file);
        given.m_nFileType = type;
        given.m_nKeywordExpansion = keywords;
        return Cache().UpdateFileProperties(path, branch, given, "ann");
    }
    // The file at path in Lazy, read from its files.
    int LazyType(const char* path)
    {
        const CSCMBranch* branch = Cache().FindSCMBranchByID(lazy);
        std::unique_ptr<CRepositoryFile> file(Cache().FindNonCachedRepositoryFile(path, *branch, false));
        return file != nullptr ? file->m_nFileType : -1;
    }
    int ArchiveType(const char* path)
    {
        const CRepositoryFile* file = File(path);
        CKRString directory;
        file->BuildArchivePathString(directory);
        CSCMArchiveObjMgr manager(Cache().m_databaseDirectory, Cache().m_applicationDirectory, false, false);
        CKRStringList versions;
        enumSCMFileType type = eSCMFileTypeAutoDetect;
        if (manager.getAvailableVersionsWithFileInfo(directory, file->GetArchiveName(), versions, type, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr) != 0)
            return -1;
        return type;
    }
};

CSCMKRDatabaseConfigurationList* Configurations(std::initializer_list<const char*> names)
{
    auto* list = new CSCMKRDatabaseConfigurationList;
    for (const char* name : names) {
        auto* configuration = new CSCMKRDatabaseConfiguration;
        configuration->SetConfigurationName(name);
        list->AddKRDatabaseConfigurationToList(configuration);
    }
    return list;
}

std::string Names(const CSCMKRDatabaseConfigurationList& list)
{
    std::string names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += std::string(names.empty() ? "" : ",") + list.GetKRDatabaseConfiguration(i)->GetConfigurationName().GetSafeStringPtr();
    return names;
}
}  // namespace

// A new file type reaches the archive and the file in every branch; a
// type outside 2..6 is refused and changes nothing.
TEST(CacheProperties, FileTypeReachesTheArchiveAndEveryBranch)
{
    Properties p;
    ASSERT_EQ(p.Cache().FindSCMBranchByID(p.lazy)->m_nFlags & kSCMBranchFlagLoadedInCache, 0u);
    EXPECT_EQ(p.SetFile("Main/src/a.dat", eSCMFileTypeText, 0), 0);  // nothing to do
    const std::string before = p.scenario.Dump();
    for (const int type : {1, 7, -3}) {
        EXPECT_EQ(p.SetFile("Main/src/a.dat", static_cast<int8_t>(type), 0), 11) << type;
        EXPECT_EQ(p.scenario.Dump(), before) << type;
    }
    EXPECT_EQ(p.ArchiveType("Main/src/a.dat"), eSCMFileTypeText);
    EXPECT_EQ(p.LazyType("Main/src/a.dat"), eSCMFileTypeText);

    EXPECT_EQ(p.SetFile("Main/src/a.dat", eSCMFileTypeBinary, 0), 0);
    EXPECT_EQ(p.File("Main/src/a.dat")->m_nFileType, eSCMFileTypeBinary);
    EXPECT_EQ(p.File("Main/src/a.dat", p.dev)->m_nFileType, eSCMFileTypeBinary);
    EXPECT_EQ(p.LazyType("Main/src/a.dat"), eSCMFileTypeBinary);
    EXPECT_EQ(p.ArchiveType("Main/src/a.dat"), eSCMFileTypeBinary);
    EXPECT_EQ(p.Cache().FindSCMBranchByID(p.lazy)->m_nFlags & kSCMBranchFlagLoadedInCache, 0u);
    EXPECT_TRUE(p.scenario.ReloadAndCompare()) << p.scenario.FailureText();
    EXPECT_EQ(p.SetFile("Main/src/nothing.dat", eSCMFileTypeBinary, 0), 6);
}

// The keyword setting is per branch and follows a share to its base and
// the base's shares.
TEST(CacheProperties, KeywordSettingThroughAShare)
{
    Properties p;
    EXPECT_EQ(p.SetFile("Main/doc/base.txt", eSCMFileTypeText, 2), 0);
    EXPECT_EQ(p.File("Main/src/base.txt")->m_nKeywordExpansion, 2);
    EXPECT_EQ(p.File("Main/doc/base.txt")->m_nKeywordExpansion, 2);
    EXPECT_EQ(p.File("Main/src/base.txt", p.dev)->m_nKeywordExpansion, 0);
    p.Cache().FindSCMBranchByID(0)->m_nFlags |= kSCMBranchFlagFrozen;
    EXPECT_EQ(p.SetFile("Main/src/a.dat", eSCMFileTypeText, 2), 123);
    p.Cache().FindSCMBranchByID(0)->m_nFlags &= ~kSCMBranchFlagFrozen;
    EXPECT_TRUE(p.scenario.ReloadAndCompare()) << p.scenario.FailureText();
}

// Writes of a file and of a repository that fail: 12, nothing changed.
TEST(CacheProperties, FailedWritesChangeNothing)
{
    Properties p;
    const std::string before = p.scenario.Dump();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, p.dir.Path());
        EXPECT_EQ(p.SetFile("Main/src/a.dat", eSCMFileTypeText, 2), 12);
        CRepositoryObj settings;
        settings.CopyFrom(*p.Repo("Main/src"));
        settings.m_nWorkflowKind = 2;
        settings.m_nWorkflowID = 4;
        EXPECT_EQ(p.Cache().UpdateRepositoryObjProperties("Main/src", 0, settings, ""), 12);
    }
    EXPECT_EQ(p.scenario.Dump(), before);
    EXPECT_TRUE(p.scenario.ReloadAndCompare()) << p.scenario.FailureText();
}

// Settings in force for a list of paths, and what a repository that uses
// its parent's settings keeps of its own.
TEST(CacheProperties, IntegrationSettingsInForce)
{
    Properties p;
    CRepositoryObj settings;
    settings.CopyFrom(*p.Repo("Main/doc"));
    settings.m_nUseParentIntegration = 1;
    settings.m_integration.m_databaseName = "ignored";
    settings.m_nWorkflowKind = 0;
    EXPECT_EQ(p.Cache().UpdateRepositoryObjProperties("Main/doc", 0, settings, ""), 0);
    EXPECT_STREQ(p.Repo("Main/doc")->m_integration.m_databaseName.GetSafeStringPtr(), "");
    EXPECT_EQ(p.Repo("Main/doc")->m_nWorkflowKind, 0);

    CKRStringList paths;
    for (const char* path : {"Main/src", "Main/missing", "Main/doc"})
        paths.AddStringToList(path);
    CKRStringList found;
    CSCMKRProRepositoryIntegrationList inForce;
    EXPECT_EQ(p.Cache().GetKRProIntegrationSettingsForRepositoryList(paths, 0, found, inForce), 6);
    ASSERT_EQ(found.GetCount(), 2u);
    ASSERT_EQ(inForce.GetCount(), 2u);
    EXPECT_STREQ(found.GetStringAt(2)->GetSafeStringPtr(), "Main/doc");
    EXPECT_STREQ(inForce.GetAt(1)->m_databaseName.GetSafeStringPtr(), "Tracker B");
    EXPECT_STREQ(inForce.GetAt(2)->m_databaseName.GetSafeStringPtr(), "");  // the root's
}

// Configurations in use are found over the loaded branches; a rename
// reaches every branch, the one not held in memory too.
TEST(CacheProperties, IssueTrackerConfigurationsFoundAndRenamed)
{
    Properties p;
    std::unique_ptr<CSCMKRDatabaseConfigurationList> search(Configurations({"Tracker A", "Tracker B", "Tracker C"}));
    CSCMKRDatabaseConfigurationList inUse;
    EXPECT_EQ(p.Cache().PerformKRProRemoval(search.get(), &inUse, nullptr, CKRString(), 0), 0);
    EXPECT_EQ(Names(inUse), "Tracker B");
    EXPECT_EQ(Names(*search), "Tracker A,Tracker C");

    std::unique_ptr<CSCMKRDatabaseConfigurationList> rename(Configurations({"Tracker B"}));
    EXPECT_EQ(p.Cache().PerformKRProRemoval(rename.get(), nullptr, nullptr, "Tracker Z", 1), 0);
    EXPECT_STREQ(p.Repo("Main/src")->m_integration.m_databaseName.GetSafeStringPtr(), "Tracker Z");
    EXPECT_STREQ(p.Repo("Main/src", p.dev)->m_integration.m_databaseName.GetSafeStringPtr(), "Tracker Z");
    const CSCMBranch* lazy = p.Cache().FindSCMBranchByID(p.lazy);
    std::unique_ptr<CRepositoryObjStub> root(p.Cache().FindNonCachedRepositoryObjStub("Main/src", *lazy, false));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->m_integration.m_databaseName.GetSafeStringPtr(), "Tracker Z");
    EXPECT_EQ(p.Cache().FindSCMBranchByID(p.lazy)->m_nFlags & kSCMBranchFlagLoadedInCache, 0u);
    EXPECT_TRUE(p.scenario.ReloadAndCompare()) << p.scenario.FailureText();
}

namespace
{
// A PNG image width x 24 pixels.
std::string Png(int width)
{
    QImage image(width, 24, QImage::Format_RGB32);
    image.fill(qRgb(width * 3 % 256, 90, 160));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(buffer.data().constData(), static_cast<size_t>(buffer.data().size()));
}

// Main/img with the text file t.txt (2 versions) and pic.bin, whose
// version v is a PNG image 40 + v pixels wide.
struct Pictures : Mainline
{
    explicit Pictures(int versions = 20) : Mainline(false, MemoryBackedTemp())
    {
        for (const char* name : {"img", "links"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        EXPECT_TRUE(scenario.ImportFile("Main/img", "t.txt", "one\n", Day(2, 1), "ann"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/img/t.txt", "two\n", Day(2, 2), "ann"));
        CCacheScenario::FileOptions binary;
        binary.type = eSCMFileTypeBinary;
        EXPECT_TRUE(scenario.AddFile("Main/img", "pic.bin", Png(41), 0, binary));
        AddVersions(2, versions);
    }
    void AddVersions(int from, int to)
    {
        for (int v = from; v <= to; ++v)
            EXPECT_TRUE(scenario.ImportCheckin("Main/img/pic.bin", Png(40 + v), Day(3, 1), "ann"));
    }
    // The first attribute of each entry (the image's width; 0 for a null
    // entry), oldest version first.
    std::vector<long> Widths(const char* path, const CKRStringList* versions = nullptr, int* status = nullptr)
    {
        CVKThumbnailList list;
        const int got = Cache().GetThumbnailHistoryForFile(path, 0, list, scenario.m_options, versions);
        if (status != nullptr)
            *status = got;
        std::vector<long> widths;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CVKThumbnail* thumbnail = list.GetThumbnailAt(i);
            widths.push_back(thumbnail == nullptr ? 0 : thumbnail->m_nFirstAttribute == 0xFFFFFFFF ? -1
                                                                                                   : long(thumbnail->m_nFirstAttribute));
        }
        return widths;
    }
};

std::vector<long> Expected(int versions, int withoutThumbnail)
{
    std::vector<long> widths;
    for (int v = 1; v <= versions; ++v)
        widths.push_back(v <= withoutThumbnail ? -1 : 40 + v);
    return widths;
}
}  // namespace

// Text files have none; binary files the newest 21 versions, or those
// asked for; a share shows its base's.
TEST(CacheThumbnails, VersionsChosenForTheHistory)
{
    Pictures p;
    int status = -1;
    EXPECT_EQ(p.Widths("Main/img/t.txt", nullptr, &status), std::vector<long>({0, 0}));
    EXPECT_EQ(status, 0);
    CVKThumbnail single;
    single.m_nFirstAttribute = single.m_nSecondAttribute = 5;
    single.SetThumbData("xyz", 3);
    EXPECT_EQ(p.Cache().GetThumbnailForFile("Main/img/t.txt", "1", 0, single, p.scenario.m_options), 0);
    EXPECT_EQ(single.m_nFirstAttribute, 0u);
    EXPECT_EQ(single.m_nSecondAttribute, 0u);
    EXPECT_EQ(single.GetThumbDataLength(), 0u);

    EXPECT_EQ(p.Widths("Main/img/pic.bin"), Expected(20, 0));
    p.AddVersions(21, 30);
    EXPECT_EQ(p.Widths("Main/img/pic.bin"), Expected(30, 9));
    CKRStringList versions;
    for (const char* v : {"2", "99", "30"})
        versions.AddStringToList(v);
    EXPECT_EQ(p.Widths("Main/img/pic.bin", &versions), std::vector<long>({42, 70}));

    EXPECT_TRUE(p.scenario.AddFile("Main/links", "pic.bin", "link\n"));
    CRepositoryFile* base = p.File("Main/img/pic.bin");
    base->m_nFlags |= CRepositoryFile::kShareBase;
    base->AddToSharedFileList("Main/links/pic.bin");
    p.File("Main/links/pic.bin")->m_nFlags |= CRepositoryFile::kShare;
    p.File("Main/links/pic.bin")->AddToSharedFileList("Main/img/pic.bin");
    EXPECT_EQ(p.Widths("Main/links/pic.bin"), Expected(30, 9));
    EXPECT_EQ(p.Widths("Main/img/none.bin", nullptr, &status), std::vector<long>());
    EXPECT_EQ(status, 6);
}

// One version's thumbnail is a JPEG image within the configured box, as
// an independent decoder (djpeg) reads it.
TEST(CacheThumbnails, SingleThumbnailIsAJpegWithinTheBox)
{
    Pictures p(3);
    p.scenario.m_options.m_nThumbnailsX = 32;
    p.scenario.m_options.m_nThumbnailsY = 32;
    CVKThumbnail thumbnail;
    EXPECT_EQ(p.Cache().GetThumbnailForFile("Main/img/pic.bin", "3", 0, thumbnail, p.scenario.m_options), 0);
    EXPECT_EQ(thumbnail.m_nFirstAttribute, 43u);
    ASSERT_GT(thumbnail.GetThumbDataLength(), 0u);
    const std::string image = p.dir.Path("thumbnail.jpg");
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(thumbnail.GetThumbData()), thumbnail.GetThumbDataLength());
    }
    const std::string decoded = p.dir.Path("thumbnail.pnm");
    const ProgramRun run = RunProgram("/usr/bin/djpeg", {"-pnm", "-outfile", decoded, image}, p.dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(decoded, std::ios::binary);
    std::string magic;
    int width = 0, height = 0;
    in >> magic >> width >> height;
    EXPECT_TRUE(magic == "P5" || magic == "P6") << magic;
    EXPECT_EQ(width, 32);
    EXPECT_LE(height, 32);
}
