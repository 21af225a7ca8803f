// The fixture generator's archived files: every revision of every file is
// recorded in the root repository and reads back byte-exact through the
// archive object manager, under the archive names of the name rules.
#include "RepoDbTestSupport.h"

#include "FixtureArchives.h"

#include "KRMemFile.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <gtest/gtest.h>

using namespace repodbtest;

TEST(FixtureArchives, EveryRevisionIsRecordedAndReadsBack)
{
    ScratchDir dir;
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), CKRString("Main"), CKRString(),
                                                                  CKRString("admin"), nullptr, false));
    ASSERT_TRUE(fixture::AddArchivedFiles(dir.Dir(), CKRString("admin")));

    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(dir.Dir(), nullptr));
    CRepositoryObj root;
    // Set before the path is built, since the root object handed to BuildFullRepoObjDBFileName
    // carries nothing else to name its file.
    root.m_archiveBaseName = "aaaaaaaa";
    CKRString objectPath;
    ASSERT_TRUE(db.BuildFullRepoObjDBFileName(root, ".rpo", objectPath));
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(objectPath, root, false, false, false, nullptr));
    CSCMArchiveObjMgr manager(dir.Dir(), CKRString(), false, false);
    for (const fixture::FixtureFile& entry : fixture::FixtureFiles()) {
        SCOPED_TRACE(entry.name);
        const CRepositoryFile* file = root.FindRepositoryFile(reinterpret_cast<const unsigned char*>(entry.name));
        ASSERT_NE(file, nullptr);
        // The expected name is the UTF-8 fixture name put through the archive name rule, which
        // changes the string in place.
        CKRString safe(CKRString::kConstructUTF8, entry.name);
        CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(safe);
        EXPECT_EQ(file->GetArchiveName().Compare(safe), 0);
        EXPECT_EQ(file->m_nFileType, entry.binary ? eSCMFileTypeBinary : eSCMFileTypeText);
        ASSERT_EQ(file->m_versions.GetCount(), static_cast<unsigned int>(entry.revisions));
        for (int n = 0; n < entry.revisions; ++n) {
            // List positions start at 1 and revisions of the fixture at 0: n = 0 fetches position
            // 1 and is compared with ArchivedFileContent(entry, 0).
            const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(static_cast<unsigned int>(n + 1));
            CKRMemFile out;
            unsigned int crc = 0;
            ASSERT_EQ(manager.getFileVersion(CKRString("/aaaaaaaa/data"), file->GetArchiveName(),
                                             version->m_internalVersion, out, crc),
                      0);
            // Built from pointer and length, so a zero byte in a binary revision does not end the
            // comparison early.
            EXPECT_EQ(std::string(out.GetContents(), out.GetLength()), fixture::ArchivedFileContent(entry, n)) << n;
        }
        CSCMEventList events;
        ASSERT_TRUE(db.ReadSCMEventListForFile(*file, events));
        EXPECT_EQ(events.GetCount(), static_cast<unsigned int>(entry.revisions));
    }
    // The literal is split because a hex escape takes in every hex digit that follows it, and the
    // "b" and "e" of "bersicht" are hex digits.
    CKRString first("\xC3\x9C" "bersicht.txt");
    CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(first);
    // With a start position of 0, rfind can match only at the beginning, so 0 means the prefix is
    // there.
    EXPECT_EQ(std::string(first.GetSafeStringPtr()).rfind("xn--", 0), 0u);
}
