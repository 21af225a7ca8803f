// A sample mainline for the compact run, written through the system's own
// writers, and in-process compact runs over it.
//
// The sample ("Main" in <folder>/Main):
// - base branch "Main" with Main (archive directory aaaaaaaa), Main/src
//   (aaaaaaab) and Main/doc (aaaaaaad); aaaaaaac is an archive directory
//   that no repository uses any more: its "data" and "data/thumb" are empty.
// - branch 1 "dev", made from Main/src.
// - In aaaaaaab: f.txt with revisions 1.0..1.4; the base branch records 1.0
//   and 1.4, dev records 1.0 and 1.3, so 1.1 and 1.2 are referenced by no
//   branch. g.txt with two revisions no branch records. s.txt, the base of
//   a share held by Main/doc, recorded by both sides.
// - A thumbnail cache of f.txt holding two thumbnails.
// - The mainline's custom field table with "Assigned" removed; the base
//   branch's f.txt holds values of "Owner" and "Assigned", dev's f.txt only
//   one of "Assigned".
#pragma once

#include "MainlineTestSupport.h"

#include "FixtureArchives.h"
#include "KRStringList.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMAnalyzer.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMServerDatabase.h"
#include "SCMVersionInfo.h"
#include "VKThumbnail.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace compacttest {

// Ids of the default fields "Owner" (kept) and "Assigned" (removed).
constexpr unsigned int kLiveField = 1000;
constexpr unsigned int kRemovedField = 1001;

using mainlinetest::SampleDate;

// The versions the events of owner in the history at path name, in the
// order the history holds them.
inline std::vector<std::string> HistoryVersions(const std::string& path, const char* owner)
{
    CSCMEventList events;
    CKRStringList owners;
    std::vector<std::string> versions;
    EXPECT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(CKRString(path.c_str()), CKRString(), false,
                                                                     events, false, 0, &owners, SCMEventUnknown));
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        if (owners.GetStringAt(i)->Compare(owner) == 0 && !events.FetchSCMEventAt(i)->m_version.IsEmpty())
            versions.push_back(events.FetchSCMEventAt(i)->m_version.GetSafeStringPtr());
    return versions;
}

inline const fixture::FixtureFile& SampleFile(const std::string& name)
{
    static const std::vector<fixture::FixtureFile> files = {
        {"f.txt", 5, false}, {"g.txt", 2, false}, {"s.txt", 2, false}};
    for (const fixture::FixtureFile& file : files)
        if (name == file.name)
            return file;
    return files.front();
}

using fixture::ObjectFile;

// Keeps of the file's version records those naming the given internal
// versions.
inline void KeepVersions(CRepositoryFile& file, const std::vector<std::string>& internals)
{
    fixture::KeepVersionRecords(file, [&](const std::string& internal) {
        return std::find(internals.begin(), internals.end(), internal) != internals.end();
    });
}

inline bool AddValue(CRepositoryFile& file, unsigned int fieldID, const char* text)
{
    return file.AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeUser, fieldID, CKRString(text)));
}

// The mainline's custom field table: the default fields, "Assigned" removed.
inline bool WriteFieldTable(CRepositoryDatabase& db)
{
    CSCMCustomFieldList fields;
    unsigned int crc = 0;
    const CKRString missing((std::string(db.GetMainlineDirectory().GetSafeStringPtr()) + "/none").c_str());
    if (!CSCMServerDatabase::ReadCustomFieldListFile(missing, fields, crc, false, 1))
        return false;
    CSCMCustomField* removed = fields.FindCustomFieldWithFieldID(kRemovedField);
    if (removed == nullptr)
        return false;
    removed->m_bMarkedForDeletion = 1;
    return db.WriteCustomFieldList(fields);
}

inline bool WriteThumbnails(const std::string& mainline)
{
    const CKRString cache =
        CSCMArchiveObjMgr::ThumbnailCachePath(CKRString((mainline + "/aaaaaaab/data/").c_str()), "f.txt");
    for (const char* version : {"1.0", "1.4"}) {
        CVKThumbnail thumbnail;
        thumbnail.m_nFirstAttribute = 64;
        thumbnail.m_nSecondAttribute = 48;
        const std::string image(200, 'x');
        thumbnail.SetThumbData(image.data(), static_cast<uint32_t>(image.size()));
        if (CSCMArchiveObjMgr::saveCachedThumbnailForRevision(cache, version, thumbnail) != 0)
            return false;
    }
    return true;
}

// The step of WriteSample that failed last.
inline std::string& FailedStep()
{
    static std::string step;
    return step;
}

// Writes the sample into folder/Main; its path, or empty with FailedStep()
// set on failure. With withLib, Main/src holds the empty sub-repository
// Main/src/lib (archive directory aaaaaaae) in both branches.
inline std::string WriteSample(const std::string& folder, bool withLib = false)
{
    const auto fail = [](const char* step) {
        FailedStep() = step;
        return std::string();
    };
    namespace fs = std::filesystem;
    const std::string mainline = folder + "/Main";
    fs::create_directories(mainline);
    const CKRString root(mainline.c_str());
    {
        CMainlineFixtureBuilder builder(root, "Main", SampleDate());
        CRepositoryObj* src = builder.Ok() ? builder.AddRepository(builder.BaseRoot(), "src") : nullptr;
        if (src == nullptr)
            return fail("builder");
        fs::create_directories(mainline + "/aaaaaaac/data/thumb");  // left by a removed repository
        if (builder.AddRepository(builder.BaseRoot(), "doc") == nullptr ||
            (withLib && builder.AddRepository(*src, "lib") == nullptr) ||
            builder.AddBranch({1, "dev", "Main/src", 0}) == nullptr || !builder.Save())
            return fail("builder save");
    }
    CRepositoryDatabase db;
    if (!db.Initialize(root, nullptr) || !db.OpenDatabaseTables())
        return fail("open database");
    CSCMArchiveObjMgr manager(root, CKRString(), false, false);
    ObjectFile src(db, "src", "aaaaaaab", 0);
    ObjectFile dev(db, "Main/src", "aaaaaaab", 1);
    ObjectFile doc(db, "doc", "aaaaaaad", 0);
    if (!src.Ok() || !dev.Ok() || !doc.Ok())
        return fail("object files");
    CVKDateTime when = SampleDate();
    for (const char* name : {"f.txt", "g.txt", "s.txt"})
        if (!fixture::ArchiveOneFile(db, manager, src.Obj(), SampleFile(name), "tester", when))
            return fail("archive files");

    CRepositoryFile* f = src.File("f.txt");
    std::unique_ptr<CRepositoryFile> devF(f->Clone());
    KeepVersions(*f, {"1.0", "1.4"});
    KeepVersions(*devF, {"1.0", "1.3"});
    // dev's file stands at 1.3: its current version, size and dates.
    const CSCMVersionInfo* current = devF->m_versions.FetchSCMVersionInfoForInternalVersion("1.3");
    devF->m_currentVersion = "4";
    devF->m_nSize = static_cast<uint32_t>(fixture::ArchivedFileContent(SampleFile("f.txt"), 3).size());
    devF->m_checkinDate = current->m_date;
    devF->m_modifiedDate = current->m_date;
    if (!AddValue(*f, kLiveField, "alice") || !AddValue(*f, kRemovedField, "bob") ||
        !AddValue(*devF, kRemovedField, "carol"))
        return fail("values");
    if (!dev.Obj().AddRepositoryFile(devF.get(), false))
        return fail("dev file");
    devF.release();
    src.Obj().RemoveRepositoryFile("g.txt");

    CRepositoryFile* base = src.File("s.txt");
    base->m_nFlags |= CRepositoryFile::kShareBase;
    base->AddToSharedFileList("Main/doc/s.txt");
    std::unique_ptr<CRepositoryFile> share(base->Clone());
    share->m_nFlags = (share->m_nFlags & ~CRepositoryFile::kShareBase) | CRepositoryFile::kShare;
    share->DeleteFromSharedFileList("Main/doc/s.txt");
    share->AddToSharedFileList("Main/src/s.txt");
    if (!doc.Obj().AddRepositoryFile(share.get(), false))
        return fail("share record");
    share.release();
    if (manager.createArchiveLinkFiles("/aaaaaaab/data", "/aaaaaaad/data", "s.txt") != 0)
        return fail("share link");

    if (!src.Write() || !dev.Write() || !doc.Write())
        return fail("object files written");
    if (!WriteFieldTable(db))
        return fail("custom field table");
    if (!WriteThumbnails(mainline))
        return fail("thumbnails");
    return mainline;
}

// ---- runs ---------------------------------------------------------------------------

// One compact run of directory with every purge option set unless setUp
// changes them, reported as a running front end's engine; cancelAt as for
// mainlinetest::RunPass.
inline mainlinetest::PassRun RunCompact(const std::string& directory, bool analyzeOnly,
                                        const std::function<void(CSCMAnalyzer&)>& setUp = nullptr,
                                        const std::string& cancelAt = "")
{
    using namespace mainlinetest;
    CSCMAnalyzer engine;
    engine.m_bPurgeThumbnails = true;
    engine.m_bPurgeUnreferencedVersions = true;
    engine.m_bPurgeRemovedCustomFieldData = true;
    if (setUp)
        setUp(engine);
    PassRun run;
    {
        RunningEngine running(engine);
        if (engine.SetDBDirectory(CKRString(directory.c_str()), nullptr) == 0) {
            CollectedTexts().clear();
            CancelAtText() = cancelAt;
            CancelAsked() = false;
            run.result = engine.CompactDB(analyzeOnly, nullptr, CollectingCallback);
        }
    }
    run.texts = CollectedTexts();
    CollectedTexts().clear();
    CancelAtText().clear();
    CancelAsked() = false;
    return run;
}

}  // namespace compacttest
