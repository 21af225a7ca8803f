// Every writer of a stored file, ended by a crash at each of its steps
// (the harness: CrashPointHarness.h).
//
// Adding a writer: one row in Rows() with its four functions.
#include "RepoDbTestSupport.h"
#include "MainlineTablesFixture.h"

#include "CrashPointHarness.h"
#include "OldLayoutJournal.h"

#include "AdvDynamicArray.h"
#include "BaseRepositorySecurity.h"
#include "KRFileFaults.h"
#include "KRLogMessage.h"
#include "KRMailMessage.h"
#include "KRMemFile.h"
#include "KRRegistry.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryCache.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryDatabase.h"
#include "ArchiveSessionJournal.h"
#include "RepositoryFilesCommit.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMBranch.h"
#include "SCMClientHiddenFile.h"
#include "SCMChangelist.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMLabel.h"
#include "SCMProxyServerDatabase.h"
#include "SCMServerDatabase.h"
#include "ServerListFiles.h"
#include "VKThumbnail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

constexpr unsigned int kMostSteps = 64;  // no writer here takes more steps

// The conversion goes through c_str(), so text behind an embedded null byte would be lost. It
// serves names, paths and comments; stored content that may hold any byte travels as Bytes or
// through a file instead.
CKRString S(const std::string& text)
{
    return CKRString(text.c_str());
}

// ---- the folder every row works in --------------------------------------------

// A mainline folder with an initialised database; the repository "Main"
// lives in archive directory "aaaaaaaa". A row's prepared state is its
// files and the objects here, which hold no file open: the crash rows
// copy the prepared files back before each step.
struct Folder
{
    // A member added to Folder that keeps a file open, or that a row's preparation changes, would
    // make this untrue: copying the prepared files back brings the files back but not such a
    // member.
    static constexpr bool kRestorableFromFiles = true;
    // Declared before db, so it is constructed first and destroyed last. The database is
    // initialised over this directory and must not outlive it.
    ScratchDir scratch;
    CRepositoryDatabase db;
    CRepositoryObj repo;

    // The archive directory is made by hand because WriteObject and Append write straight into
    // "aaaaaaaa". repo gets only the two names that the calls on f.repo need to find its files.
    // Old content is left to the rows: one that needs a file writes it in its preparation.
    Folder()
    {
        InitializeOver(scratch, db);
        fs::create_directory(scratch.Path("aaaaaaaa"));
        repo.m_name = "Main";
        repo.m_archiveBaseName = "aaaaaaaa";
    }
    std::string Path(const std::string& name) const { return scratch.Path(name); }
    std::string Root() const { return scratch.Path(); }
    CKRString File(const std::string& name) const { return scratch.File(name); }
    CKRString EventFile() const { return File("aaaaaaaa/aaaaaaaa_event.rpo"); }
};

// ---- readers: what a file holds, as a short text ----------------------------

using crashpoints::kUnreadable;

std::string ServerList(const Folder& f)
{
    // The body is read in the layout WriteServerList gives it, a count and then that many strings,
    // so {"new", "more"} reads back as "new;more;". What the callback has gathered before a failed
    // read is dropped, and the reader then answers kUnreadable alone.
    std::string state;
    unsigned int crc = 0;
    const bool ok = CSCMServerDatabase::ReadDbFile(
        f.File("SCMUSERS.SDB"), "SCMUSERS.SDB", 'U', 1, 2, crc, "ReadSCMUsers", [&](CKRReqBuffer& b, signed char) {
            unsigned int count = 0;
            b.GetDetail(&count);
            for (unsigned int i = 0; i < count; ++i) {
                CKRString item;
                b.GetDetail(item);
                state += std::string(item.GetSafeStringPtr()) + ";";
            }
        });
    return ok ? state : kUnreadable;
}

bool WriteServerList(const Folder& f, const std::vector<std::string>& items)
{
    unsigned int crc = 0;
    // This read is there for crc, which the write below takes. Its callback drops the body, and
    // its result is ignored because a row's first write finds no file; crc then goes on from its
    // starting value 0.
    CSCMServerDatabase::ReadDbFile(f.File("SCMUSERS.SDB"), "SCMUSERS.SDB", 'U', 1, 2, crc, "ReadSCMUsers",
                                   [](CKRReqBuffer&, signed char) {});
    CKRReqBuffer body;
    body += static_cast<unsigned int>(items.size());
    for (const std::string& item : items)
        body += S(item);
    return CSCMServerDatabase::WriteDbFile(f.File("SCMUSERS.SDB"), 2, 'U', body, crc, false, true, "WriteSCMUsers");
}

std::string Branches(const Folder& f)
{
    // The text holds the branch names alone, so a list of Main and dev gives "Main;dev;". Record
    // ids are left out: a row that has to prove something about them needs another reader.
    CSCMBranchList list;
    unsigned int crc = 0;
    if (!CRepositoryDatabase::ReadRepositoryBaseFile(f.File("Main_base.rpo"), list, crc, false, true))
        return kUnreadable;
    std::string state;
    // The lists of this code base count from 1: the first entry is at 1 and the last at
    // GetCount(). The same holds for the other list loops below; an index from 0 would ask for an
    // entry that is not there.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        state += std::string(list.FetchSCMBranchAt(i)->m_strName.GetSafeStringPtr()) + ";";
    return state;
}

bool WriteBranches(const Folder& f, const std::vector<std::string>& names)
{
    CSCMBranchList list;
    unsigned int crc = 0;
    CRepositoryDatabase::ReadRepositoryBaseFile(f.File("Main_base.rpo"), list, crc, false, true);
    // Only crc is kept from the read. The entries are thrown away, so the file ends up with
    // exactly the given names, whichever content a crash left in it before.
    list.EmptyListAndDeleteContents();
    for (size_t i = 0; i < names.size(); ++i) {
        auto* branch = new CSCMBranch;
        branch->m_nDBRecordID = static_cast<uint32_t>(i);
        branch->m_strName = S(names[i]);
        // The list owns the branch once it has taken it. When it refuses the entry the pointer is
        // still ours and must be deleted here; the same pattern stands in WriteLabels and
        // WriteObject.
        if (!list.AddSCMBranchToList(branch))
            delete branch;
    }
    return CRepositoryDatabase::WriteRepositoryBaseFile(f.File("Main_base.rpo"), list, crc, false);
}

std::string ObjectAt(const CKRString& path)
{
    // The result is the comment, a colon, and each file with its custom field values, so the
    // object that WriteObject(f, "old") makes in an empty folder reads "old:old.c=old;". Comment,
    // file and field value come from one write and must appear or stay away together.
    CRepositoryObj obj;
    if (!CRepositoryDatabase::ReadRepositoryObjFile(path, obj, false, true, false, nullptr))
        return kUnreadable;
    std::string state = std::string(obj.m_comment.GetSafeStringPtr()) + ":";
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        state += file->m_name.GetSafeStringPtr();
        // A file without custom field values may give a null list; its name is then followed
        // directly by the semicolon, with no "=" part.
        if (const CSCMCustomFieldValueList* values = file->GetCustomFieldValues())
            for (unsigned int v = 1; v <= values->GetCount(); ++v)
                state += "=" + std::string(values->FetchCustomFieldValueAt(v)->GetFieldValueAsCKRString().GetSafeStringPtr());
        state += ";";
    }
    return state;
}

std::string Object(const Folder& f)
{
    return ObjectAt(f.File("aaaaaaaa/aaaaaaaa.rpo"));
}

bool WriteObject(const Folder& f, const std::string& comment)
{
    // The write starts from the stored object and adds one file to it, so the object grows with
    // each call. How many files it holds after a crash depends on which content survived; that is
    // why the rows check only the prefix, such as "next:", and not the whole text.
    CRepositoryObj obj;
    CRepositoryDatabase::ReadRepositoryObjFile(f.File("aaaaaaaa/aaaaaaaa.rpo"), obj, false, true, false, nullptr);
    // Both names are set again although a successful read may have filled them: on the first write
    // there is nothing to read, and the object would be stored without a name.
    obj.m_name = "Main";
    obj.m_archiveBaseName = "aaaaaaaa";
    obj.m_comment = S(comment);
    auto* file = new CRepositoryFile;
    file->m_name = S(comment + ".c");
    file->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 7, CKRString(comment.c_str())));
    if (!obj.AddRepositoryFile(file, true))
        delete file;
    return CRepositoryDatabase::WriteRepositoryObjFile(f.File("aaaaaaaa/aaaaaaaa.rpo"), obj, false);
}

// The live records of an event file as "owner/type/label/comment;" in file
// order, with a mark when the read failed.
std::string EventsAt(const CKRString& path, bool allowOld)
{
    CSCMEventList list;
    CKRStringList owners;
    // owners is filled in step with list: entry i of one belongs to entry i of the other. The loop
    // below uses a single index for both and relies on the two having the same length.
    const bool ok = CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, list, allowOld, 0,
                                                                         &owners, SCMEventUnknown);
    std::string state;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMEvent* e = list.FetchSCMEventAt(i);
        state += std::string(owners.GetStringAt(i)->GetSafeStringPtr()) + "/" + std::to_string(e->m_nEventType) +
                 "/" + e->m_label.GetSafeStringPtr() + "/" + e->m_comment.GetSafeStringPtr() + ";";
    }
    // A failed read still shows the records it got before it failed, with "<failed>" behind them.
    // A torn tail therefore differs both from the old content and from the new, even when all
    // earlier records are whole.
    return ok ? state : state + "<failed>";
}

std::string Events(const Folder& f)
{
    return EventsAt(f.EventFile(), false);
}

// An older event file is read from a copy, so that looking does not
// rewrite it; the version byte tells old from new.
std::string EventsOfAnyVersion(const Folder& f)
{
    const Bytes bytes = ReadAll(f.EventFile().GetSafeStringPtr());
    // Besides giving a missing or empty file its marker, this return protects bytes[0] below,
    // which must not be touched on an empty array.
    if (bytes.empty())
        return kUnreadable;
    ScratchDir copy;
    WriteAll(copy.Path("copy_event.rpo"), bytes);
    // The version comes from the first byte of the file itself, taken before the copy is read. A
    // file still in version 2 gives "v2:..." and an upgraded one "v3:...", so the two differ even
    // where their records read the same.
    return "v" + std::to_string(bytes[0]) + ":" + EventsAt(copy.File("copy_event.rpo"), true);
}

// The caller owns the event it gets. The calls that hand it to a list or a pending array use
// release(), while those that only write it let the temporary die at the end of the statement. The
// date is fixed, so that two runs of a writer store the same record.
std::unique_ptr<CSCMEvent> Event(short type, const char* comment, const char* label = "")
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(type));
    event->m_date.SetDateTime(2007, 3, 1, 12, 30, 0);
    event->m_comment = comment;
    event->m_label = label;
    // Only check-ins carry a version number. The readers do not print it, so a wrong value here
    // would not show in any expected text.
    event->m_version = type == SCMEventCheckedIn ? "1" : "";
    return event;
}

bool Append(const Folder& f, const char* owner, short type, const char* comment, const char* label = "")
{
    // The event is a temporary that lives until this statement ends, long enough for the write,
    // which gets it by reference.
    return CRepositoryDatabase::WriteSCMEventInfoToFile(f.EventFile(), owner, *Event(type, comment, label), false);
}

bool AppendTwo(const Folder& f, const char* first, const char* second)
{
    // Both check-ins go out in one call, with a.c as the owner of each. The row built on this
    // allows no state in between, so a crash may leave none of the two records or both, never the
    // first one alone.
    CSCMEventList events;
    CKRStringList owners;
    for (const char* comment : {first, second}) {
        events.AddSCMEventToList(Event(SCMEventCheckedIn, comment).release(), false);
        owners.AddStringToList(CKRString("a.c"));
    }
    return CRepositoryDatabase::WriteSCMEventInfosToFile(f.EventFile(), owners, events, false);
}

// The pending events of a commit session: a file's check-in, the removal
// of gone.c's records and a label for Main (one run for Main's event
// file), then an event for src (aaaaaaab).
bool WritePendingEvents(Folder& f)
{
    // src, file and f.repo are handed to the pending array by address. They are declared before it
    // and so outlive it; moving one of them into a narrower scope would leave the array with a
    // dangling pointer.
    CRepositoryObj src;
    src.m_name = "src";
    src.m_archiveBaseName = "aaaaaaab";
    CRepositoryFile file;
    file.m_name = "a.c";
    // The parent ties a.c to Main: its check-in belongs in Main's event file, beside the label of
    // f.repo, and makes one run with it. Without the parent there is nothing that says which
    // repository the file lies in.
    file.m_pParent = &f.repo;
    CRepositoryCachePendingSCMEventArray pending;
    pending.AddPendingSCMEvent(&file, Event(SCMEventCheckedIn, "a2").release());
    // This entry carries no event, only a name: it asks for the removal of gone.c's records. It is
    // queued between the two events for Main, yet the row expects it to be done before either of
    // them is written.
    pending.AddPendingEntry(new CRepositoryCachePendingSCMEvent(&f.repo, CKRString("gone.c")));
    pending.AddPendingSCMEvent(&f.repo, Event(SCMEventLabeled, "lab", "L").release());
    pending.AddPendingSCMEvent(&src, Event(SCMEventAddedToRepository, "s1").release());
    return f.db.WriteSCMEventInfoArray(pending);
}

std::string MainAndSrcEvents(const Folder& f)
{
    // The bar separates the two files, so a state that ends in "|" has nothing for src yet. The
    // row's accepted states have that form, which means that an event file not written so far
    // reads as empty text and not as a failure.
    return Events(f) + "|" + EventsAt(f.File("aaaaaaab/aaaaaaab_event.rpo"), false);
}

// A version-2 event file: Latin-1 strings, written byte by byte.
void WriteVersion2EventFile(const Folder& f)
{
    // The date is put through a CKRReqBuffer to get its stored bytes, so this fixture need not
    // know their layout. What goes into the record is the part behind the buffer's own header,
    // from kHeaderSize up to GetLength().
    CKRReqBuffer date;
    date += Event(SCMEventAddedToRepository, "")->m_date;
    Bytes body;
    PutString(body, "Main");
    PutU16(body, SCMEventAddedToRepository);
    body.insert(body.end(), date.GetBufferPtr() + CKRReqBuffer::kHeaderSize, date.GetBufferPtr() + date.GetLength());
    // 0xE9 is the single Latin-1 byte for an e with an acute accent. After the upgrade the same
    // text has to come out as the two UTF-8 bytes C3 A9, which is what the row's last check
    // compares; a plain ASCII comment would not show whether the text was converted.
    for (const char* text : {"", "", "caf\xE9", "bob", ""})
        PutString(body, text);
    PutU32(body, 0xFFFFFFFF);
    // The frame is a version byte of 2, the letter 'e', then the length of the record and the
    // record itself, and last a length of 0 that closes the file. The length must be taken after
    // the body is complete.
    Bytes file{2, 'e'};
    PutU32(file, static_cast<uint32_t>(body.size()));
    repodbtest::Append(file, body);
    PutU32(file, 0);
    WriteAll(f.EventFile().GetSafeStringPtr(), file);
}

bool RepairEvents(const Folder& f)
{
    // The 2 stands where EventsAt passes 0 and asks the reader to repair the file as it goes. The
    // records it returns are dropped with the local list; what counts is what it did to the file,
    // and whether it succeeded.
    CSCMEventList list;
    return CRepositoryDatabase::ReadSCMEventListForFileFromFile(f.EventFile(), CKRString(), false, list, false, 2,
                                                                nullptr, SCMEventUnknown);
}

std::string UniqueName(const Folder& f)
{
    // A failed read gives kUnreadable, so the row sees a damaged or missing file and not an empty
    // name. The rows store names such as "aaaaaaab", all eight letters long.
    CKRString name;
    if (!CRepositoryDatabase::ReadLastUniqueNameFile(f.File("Main_uniq.rpo"), name))
        return kUnreadable;
    return name.GetSafeStringPtr();
}

std::string Labels(const Folder& f)
{
    CSCMLabelList list;
    unsigned int crc = 0;
    if (!CRepositoryDatabase::ReadRepositoryLabelFile(f.File("Main_lbls.rpo"), list, crc, false))
        return kUnreadable;
    std::string state;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        state += std::string(list.FetchSCMLabelAt(i)->m_strName.GetSafeStringPtr()) + ";";
    return state;
}

bool WriteLabels(const Folder& f, const std::vector<std::string>& names)
{
    CSCMLabelList list;
    unsigned int crc = 0;
    CRepositoryDatabase::ReadRepositoryLabelFile(f.File("Main_lbls.rpo"), list, crc, false);
    list.EmptyListAndDeleteContents();
    for (size_t i = 0; i < names.size(); ++i) {
        auto* label = new CSCMLabel;
        // Label ids count from 1, unlike the branch ids in WriteBranches, where the first branch
        // gets 0.
        label->m_nDBRecordID = static_cast<uint32_t>(i + 1);
        label->m_strName = S(names[i]);
        if (!list.AddSCMLabelToList(label, false))
            delete label;
    }
    return CRepositoryDatabase::WriteRepositoryLabelFile(f.File("Main_lbls.rpo"), list, crc, false);
}

std::string Security(const Folder& f)
{
    CBaseRepositorySecurity security;
    unsigned int crc = 0;
    if (!CRepositoryDatabase::ReadRepositorySecurityFile(f.File("Main_security.rpo"), security, crc, false))
        return kUnreadable;
    std::string state;
    // Two kinds of entry go into the text: the branches with a list of their own and those that
    // use the defaults. WriteSecurity(f, {1}, 2) therefore reads back as "own 2;defaults 1;".
    for (unsigned int i = 1; i <= security.GetBranchOverrideListCount(); ++i)
        state += "own " + std::to_string(security.GetBranchOverrideListAt(i)->m_nBranchID) + ";";
    // The branches that use the defaults are not listed but asked for one by one. The ids 0 to 3
    // cover what the rows write; a row that uses a higher id has to extend this list, or the
    // reader will not see it.
    for (unsigned int branch : {0u, 1u, 2u, 3u})
        if (security.IsBranchUsingDefaults(branch))
            state += "defaults " + std::to_string(branch) + ";";
    return state;
}

bool WriteSecurity(const Folder& f, const std::vector<unsigned int>& usingDefaults, unsigned int ownList)
{
    CBaseRepositorySecurity security;
    unsigned int crc = 0;
    CRepositoryDatabase::ReadRepositorySecurityFile(f.File("Main_security.rpo"), security, crc, false);
    // As with branches and labels, the stored lists are dropped after the read and only crc goes
    // on, so the file holds just the arguments of this call.
    security.EmptyListsAndDeleteContents();
    for (unsigned int branch : usingDefaults)
        security.AddBranchUsingDefaults(branch);
    security.AddEmptySecurityOverrideForBranch(ownList);
    return CRepositoryDatabase::WriteRepositorySecurityFile(f.File("Main_security.rpo"), security, crc, false);
}

std::string Settings(const Folder& f)
{
    CKRRegistry registry(0, 0, f.Path("vkscm.conf").c_str());
    if (!registry.Init())
        return kUnreadable;
    std::string state;
    // Only these three keys are looked up, and one without a value is left out. The prepared file
    // gives "a=1;", and with the setting that the row's writer adds it gives "a=1;b=2;". A row
    // with another key must name it here.
    for (const char* key : {"a", "b", "c"}) {
        CKRString value;
        if (registry.GetProperty(key, value, 0))
            state += std::string(key) + "=" + value.GetSafeStringPtr() + ";";
    }
    return state;
}

bool SetSetting(const Folder& f, const char* key, const char* value)
{
    CKRRegistry registry(0, 0, f.Path("vkscm.conf").c_str());
    registry.Init();
    return registry.SetProperty(key, value, 0);
}

// A new mainline in the sub-folder "new": nothing until its base file
// exists, then every file the creation writes.
std::string NewMainline(const Folder& f)
{
    // The base file alone decides whether the folder counts as a mainline. As long as it is
    // missing, other files left by a cut creation are ignored and the answer stays "no mainline".
    CKRString base;
    if (!CRepositoryDatabase::DoesDirectoryContainBaseRepoFile(f.File("new"), base))
        return "no mainline";
    CSCMBranchList branches;
    unsigned int crc = 0;
    CSCMLabelList labels;
    CBaseRepositorySecurity security;
    CKRString unique;
    // From here on the base file exists, so all the other files must be readable too; a single one
    // missing or damaged makes the state kUnreadable. This holds the creation to writing the base
    // file after the others. The name ending in 4294967294 is the file of the global repository
    // list.
    const bool ok =
        CRepositoryDatabase::ReadRepositoryBaseFile(base, branches, crc, false, true) &&
        ObjectAt(f.File("new/aaaaaaaa/aaaaaaaa.rpo")) != kUnreadable &&
        ObjectAt(f.File("new/aaaaaaaa/aaaaaaaa_4294967294.rpo")) != kUnreadable &&
        CRepositoryDatabase::ReadRepositoryLabelFile(f.File("new/New_lbls.rpo"), labels, crc, false) &&
        CRepositoryDatabase::ReadRepositorySecurityFile(f.File("new/New_security.rpo"), security, crc, false) &&
        CRepositoryDatabase::ReadLastUniqueNameFile(f.File("new/New_uniq.rpo"), unique);
    return ok ? "mainline, events " + EventsAt(f.File("new/aaaaaaaa/aaaaaaaa_event.rpo"), false) : kUnreadable;
}

bool CreateMainline(const Folder& f)
{
    return CRepositoryDatabase::CreateRepositoryWithDefaults(f.File("new"), "New", "made", "ann", nullptr, false);
}

// ---- archive files: "f.bin" in the data folder of the archive directory ------------

// The info and data objects of one archived file; a row's writer may go on
// with what its preparation left in them (a backup to revert to).
struct ArchiveObjects
{
    CSCMArchiveInfoFile info;
    // data is given the address of info. So info has to be declared first, and the pair must stay
    // where it was constructed: a copy would go on pointing into the old one. Rows() for this
    // reason renews the pair in place.
    CSCMArchiveDataFile data{&info};
};

std::string ArchiveFolder(const Folder& f)
{
    // The closing slash is part of the value: the archive calls get it as a folder, and
    // SegmentPath and the thumbnail path append a name to it directly.
    return f.Path("aaaaaaaa/data") + "/";
}

std::string SegmentPath(const Folder& f)
{
    return ArchiveFolder(f) + "f.bin";
}

// Appends the record of revision with stored bytes to a work copy of
// segment 0, committed (and its backup dropped) when asked.
int SaveRecord(const Folder& f, ArchiveObjects& a, const std::string& revision, const std::string& stored,
               bool commit = true)
{
    fs::create_directories(ArchiveFolder(f));
    a.info.m_newRevisionNum = S(revision);
    a.info.m_parentRevisionNum = S(revision);
    a.info.m_versionIndex = 0;
    // The size goes into the record's header and must be the number of bytes written to the delta
    // file below. For "alpha" that is 5.
    a.info.m_deltaSize = static_cast<uint32_t>(stored.size());
    a.info.setComment(S("c"));
    // The delta lies in the root of the scratch folder and not in the archive folder, so what a
    // crash leaves of it does not show up in the states the readers build.
    const std::string deltaPath = f.Path("stored.tmp");
    WriteAll(deltaPath, Bytes(stored.begin(), stored.end()));
    CKRFile delta(S(deltaPath));
    int status = a.data.saveRevision(S("f.bin"), S(ArchiveFolder(f)), delta);
    // With commit false the saved work copy stays as it is and nothing is put in place. The rows
    // for reverting a commit and for the pending copy use this, because they go on from here with
    // their own calls on the same objects.
    if (status == 0 && commit) {
        status = a.data.commitRevision();
        a.data.removeBackupFile();
    }
    return status;
}

// The records of segment 0 as "revision=stored;" in file order ("" with no
// segment).
std::string DataRecords(const Folder& f)
{
    CKRStringList versions;
    // The array holds items of 4 bytes, the size of the uint32_t that FetchItemAt copies out
    // below. It runs in step with versions: item i is where record i starts in the segment.
    CAdvDynamicArray offsets(4);
    if (CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(SegmentPath(f)), &versions, &offsets, nullptr, nullptr,
                                                          nullptr) != 0)
        return "";
    std::string state;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        CSCMArchiveInfoFile info;
        CSCMArchiveDataFile data(&info);
        // Each record is read by a pair of objects of its own, set to its revision, with the
        // segment opened again and moved to the record's offset. Nothing that the parse of one
        // record leaves behind can then make the next one look readable.
        data.setRevisionNum(*versions.GetStringAt(i));
        CKRFile segment(S(SegmentPath(f)));
        uint32_t offset = 0;
        offsets.FetchItemAt(i, &offset);
        CKRMemFile out;
        unsigned int length = 0, crc = 0;
        // A record that is listed but cannot be opened, reached or parsed makes the whole state
        // kUnreadable. A damaged record thus never passes as a shorter list of good ones.
        if (!segment.OpenReadOnly() || !segment.SeekTo(offset) || !out.OpenReadWriteCreate() ||
            data.parseFile(segment, out, length, crc) != 0)
            return kUnreadable;
        // GetContents() may be null when a record is empty. Building a string from a null pointer
        // is undefined even with length 0, hence the empty literal in its place.
        state += std::string(versions.GetStringAt(i)->GetSafeStringPtr()) + "=" +
                 std::string(out.GetContents() != nullptr ? out.GetContents() : "", out.GetLength()) + ";";
    }
    return state;
}

// Saves the header of the revision after from (a new file for "1.1") in the
// info file, committed when asked.
int SaveInfoRevision(const Folder& f, ArchiveObjects& a, const std::string& from, const std::string& label,
                     bool commit = true)
{
    fs::create_directories(ArchiveFolder(f));
    CSCMArchiveInfoFile& info = a.info;
    info.setRevisionNum(S(from));
    info.setParentRevisionNum(S(from));
    info.setPreviousRevisionNum(S(from));
    // The number is left empty for the save to give out. A first call with from "1.1" makes the
    // file with revision 1.1, and a second call with the same from stores 1.2; twoRevisions and
    // the rows that name "1.2" rely on that.
    info.m_newRevisionNum.Empty();
    info.m_newVersionFlags = 0;
    info.setAuthor(S("ann"));
    info.setLabel(S(label));
    info.setComment(S("saved"));
    info.m_action = 4;
    info.m_fileType = 0;
    info.m_fileSize = 10;
    // All three dates are set to one fixed value, so what is stored does not depend on the time of
    // the run.
    info.m_archiveDate = info.m_actionDate = info.m_clientDate = 63000000000.0;
    // Lets a label that an earlier revision carries pass to the new one. The row that saves "L"
    // twice needs it: the label is first at 1.1 and has to end up at 1.2.
    info.m_labelMayMove = true;
    // saveRevision takes a delta file, so a single byte is provided. InfoState reads the info file
    // only and never looks at this content.
    WriteAll(f.Path("stored.tmp"), Bytes{'d'});
    CKRFile delta(S(f.Path("stored.tmp")));
    int status = info.saveRevision(S("f.bin"), S(ArchiveFolder(f)), delta);
    if (status == 0 && commit) {
        status = info.commitRevision();
        info.removeBackupFile();
    }
    return status;
}

// The revisions of the info file as "revision:type:offset:actions;" and its
// labels ("" with no info file).
std::string InfoState(const Folder& f)
{
    CSCMArchiveInfoFile info;
    CKRStringList versions, offsets;
    int type = -1;
    // This call lists the revisions only; type, offset and actions are fetched for each of them
    // below. Two results are told apart: -9500 is taken as "no info file" and gives the empty
    // text, while any other result except 0 makes the state kUnreadable.
    const int listed = info.getAvailableRevisionsWithExtendedInfo(S("f.bin"), S(ArchiveFolder(f)), versions, type,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    if (listed == -9500)
        return "";
    if (listed != 0)
        return kUnreadable;
    std::string state;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        CSCMArchiveInfoFile one;
        one.setRevisionNum(*versions.GetStringAt(i));
        // A fresh object reads each revision, so its fields come from that revision's header
        // alone. The count of its actions goes into the text as well, which is how an added
        // comment becomes visible.
        if (one.getRevision(S("f.bin"), CKRString(), S(ArchiveFolder(f))) != 0)
            return kUnreadable;
        state += std::string(versions.GetStringAt(i)->GetSafeStringPtr()) + ":" + std::to_string(one.m_fileType) + ":" +
                 std::to_string(one.m_versionOffset) + ":" +
                 std::to_string(one.m_events != nullptr ? one.m_events->GetCount() : 0) + ";";
    }
    if (info.getLabels(S("f.bin"), S(ArchiveFolder(f))) != 0)
        return kUnreadable;
    for (unsigned int i = 1; info.getLabelList() != nullptr && i <= info.getLabelList()->GetCount(); ++i)
        state += std::string(info.getLabelList()->GetStringAt(i)->GetSafeStringPtr()) + "@" +
                 info.getVersionList()->GetStringAt(i)->GetSafeStringPtr() + ";";
    return state;
}

// Updates revision of the info file with the marks set by mark.
int UpdateInfo(const Folder& f, const std::string& revision, const std::function<void(CSCMArchiveInfoFile&)>& mark,
               bool moveLabel = false)
{
    CSCMArchiveInfoFile info;
    info.setRevisionNum(S(revision));
    info.setAuthor(S("bo"));
    info.m_actionDate = 63000000100.0;
    // The callback runs last, after the author and the date are set, and only marks the change in
    // the object. The single call to updateInformation then writes it, so a row can combine
    // several marks in one write.
    mark(info);
    return info.updateInformation(S("f.bin"), S(ArchiveFolder(f)), moveLabel);
}

// The hidden file of a working directory: its whole text, or "no file".
std::string HiddenFile(const Folder& f)
{
    const Bytes bytes = ReadAll(f.Path(".MySCMServerInfo"));
    // An empty file gives "no file" as well. A writer that truncated the file before filling it
    // would show here as having lost it, and not as some third state.
    return bytes.empty() ? "no file" : std::string(bytes.begin(), bytes.end());
}

bool UpdateHiddenRecord(const Folder& f, const char* file, unsigned int number)
{
    CVKDateTime date;
    // The fixed time appears in the stored line, so the rows can compare it as text: c.txt with
    // number 4 becomes "c.txt;4;;1000000000;".
    date.SetDateTimeFromSeconds(1000000000);
    return CSCMClientHiddenFile(f.File("")).UpdateServerFileInfo(file, number, date);
}

// ---- changelist files ----------------------------------------------------------------

std::string ChangelistIds(const CSCMChangelistList& list)
{
    std::string ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids += (i > 1 ? "," : "") + std::to_string(list.FetchChangelistAt(i)->GetDBRecordID());
    return ids;
}

// "P:" and the pending ids, "|C:" and the committed ids newest first.
std::string Changelists(const Folder& f)
{
    CSCMChangelistList pending;
    CSCMChangelistList committed;
    int pages = 0;
    // The two files are read apart, and each part has its own marker, so a state like "P:1,2|C:1"
    // shows a changelist that is in both at once. A history that has not been written yet reads as
    // an empty list: the row that saves only pending ones expects "P:3|C:".
    const bool pendingRead = CRepositoryDatabase::ReadPendingChangelistsFromFile(pending, f.File("Main_pendcl.rpo"), false);
    const bool committedRead = CRepositoryDatabase::ReadCommittedChangelistsFromFile(
        committed, 0, 0, pages, f.File("Main_commcl.rpo"), false, CKRString(), CKRString());
    return "P:" + (pendingRead ? ChangelistIds(pending) : kUnreadable) + "|C:" +
           (committedRead ? ChangelistIds(committed) : kUnreadable);
}

void FillChangelists(CSCMChangelistList& list, const std::vector<uint32_t>& ids)
{
    // The ids go into the list in the given order. For the history that means oldest first, while
    // the reader prints the newest first: saving {1, 2, 3} reads back as "C:3,2,1".
    for (uint32_t id : ids) {
        auto* changelist = new CSCMChangelist;
        changelist->m_nDBRecordID = id;
        changelist->m_strName = S("cl" + std::to_string(id));
        list.AddChangelist(changelist);
    }
}

bool SavePending(Folder& f, const std::vector<uint32_t>& ids)
{
    CSCMChangelistList list;
    FillChangelists(list, ids);
    return f.db.WritePendingChangelists(list);
}

// A history of these ids, oldest first.
bool SaveHistory(Folder& f, const std::vector<uint32_t>& ids)
{
    CSCMChangelistList list;
    FillChangelists(list, ids);
    return f.db.WriteAllCommittedChangelists(list);
}

bool Commit(Folder& f, uint32_t id)
{
    // Only the record id is filled in. It is what picks the changelist among the pending ones, so
    // an id that is not pending gives the call nothing to move.
    CSCMChangelist changelist;
    changelist.m_nDBRecordID = id;
    return f.db.MarkPendingChangelistAsCommitted(changelist, 1);
}

// A file whose last bytes are cut off.
void CutTail(const CKRString& path, size_t bytes)
{
    Bytes file = ReadAll(path.GetSafeStringPtr());
    // The file must be at least as long as the cut, since the subtraction is unsigned and would
    // wrap around to a huge size. The rows take off 2, 5 or 10 bytes, in each case from a file
    // they have just written.
    file.resize(file.size() - bytes);
    WriteAll(path.GetSafeStringPtr(), file);
}

CKRString BranchEventFile(const Folder& f)
{
    // The 4 in the name is the branch's record id. It has to agree with the id set in
    // AppendBranchEvent and with the one the repair row passes to ReadSCMEventListForBranch, or
    // the reader would look at a file that no writer touches.
    return f.File("Branch_4_event.rpo");
}

bool AppendBranchEvent(Folder& f, const char* comment)
{
    CSCMBranch branch;
    branch.m_nDBRecordID = 4;
    return f.db.WriteSCMEventInfo(branch, *Event(SCMEventBranchRenamed, comment));
}

std::string BranchEvents(const Folder& f)
{
    // Branch events have no owner, so the records start with the slash: an event with the comment
    // "kept" reads "/17//kept;", where 17 is the type of the rename event and the label is empty.
    return EventsAt(BranchEventFile(f), false);
}

// ---- thumbnail caches -----------------------------------------------------------------

std::string ThumbnailCache(const Folder& f)
{
    return ArchiveFolder(f) + "thumb/f.bin.thumb";
}

int SaveThumbnail(const Folder& f, const char* version)
{
    CVKThumbnail thumbnail;
    thumbnail.m_nFirstAttribute = 600;
    thumbnail.m_nSecondAttribute = 300;
    // The version text doubles as the thumbnail's data, without its closing null byte: "1.1" gives
    // 3 bytes. Records of different versions therefore differ in content as well.
    thumbnail.SetThumbData(version, static_cast<uint32_t>(strlen(version)));
    return CSCMArchiveObjMgr::saveCachedThumbnailForRevision(S(ThumbnailCache(f)), S(version), thumbnail);
}

// The versions of a thumbnail cache, newest first, as the analyzer reads
// them; the marker of a cache that is damaged or cut short.
std::string ThumbnailVersions(const Folder& f)
{
    CKRStringList versions;
    // Any negative result is taken as a damaged or cut cache. In the other case the order matters
    // to the rows: the newest version comes first, so a cache that has just got 1.9 begins with
    // "1.9;".
    const int result = CSCMArchiveObjMgr::analyzeThumbnailCacheFile(S(ThumbnailCache(f)),
                                                                   CSCMArchiveObjMgr::eAnalyzeArchiveOnly, versions);
    if (result < 0)
        return kUnreadable;
    std::string state;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i)
        state += std::string(versions.GetStringAt(i)->GetSafeStringPtr()) + ";";
    return state;
}

// ---- the table ----------------------------------------------------------------------

using Row = CrashRow<Folder>;

void Require(bool ok)
{
    // Throwing stops the row at once. If a failed preparation were passed over, an empty or broken
    // folder would be taken for the old content and the crash steps compared with the wrong state.
    if (!ok)
        throw std::runtime_error("preparing the old content failed");
}

// The server database's list files: each writer, and each reader that
// writes while it reads (an upgrade, a renumbering, defaults, a restore
// from the savepoint, a repair).
void AddServerListFileRows(std::vector<Row>& rows)
{
    using serverfiles::Kind;
    for (const Kind& kind : serverfiles::Kinds()) {
        // A row holds, in this order, the preparation of the old content, the write that is cut,
        // the reader, a further write that must succeed on whatever the crash left, and a test for
        // a state that is neither old nor new but allowed, or nullptr. The kind is captured by
        // value, as the lambdas are run long after this loop.
        rows.push_back({kind.name,
                        [kind](Folder& f) { Require(kind.write(f.Path(""), "old")); },
                        [kind](Folder& f) { kind.write(f.Path(""), "new"); },
                        [kind](const Folder& f) { return kind.read(f.Path("")); },
                        [kind](Folder& f) {
                            // Each kind of file prints its entries in a form of its own, so this
                            // shared check looks only for the new name in the text and not for an
                            // exact state.
                            return kind.write(f.Path(""), "next") && kind.read(f.Path("")).find("next") != std::string::npos;
                        },
                        nullptr});
    }
    const Kind groups = serverfiles::KindOf("SCMGROUP.SDB");
    rows.push_back({"security groups upgraded on read",
                    [groups](Folder& f) {
                        Require(groups.write(f.Path(""), "old"));
                        Bytes bytes = ReadAll(f.Path("SCMGROUP.SDB"));
                        // The last byte of the file is set to 2, the mark of an older layout that
                        // the read upgrades. The row's reader prints this byte in front of the
                        // list, as in "sub 2 old...", since the groups themselves are the same
                        // before and after the upgrade.
                        bytes.back() = 2;
                        WriteAll(f.Path("SCMGROUP.SDB"), bytes);
                    },
                    [](Folder& f) {
                        // In this row the read is the writer under test: loading the list through
                        // a database object writes the file back in the newer form. Reading with
                        // the static helpers in the row's reader must not be mixed up with it.
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMSecurityGroupList list;
                        db.ReadSCMSecurityGroupList(list, 0);
                    },
                    [groups](const Folder& f) {
                        const Bytes bytes = ReadAll(f.Path("SCMGROUP.SDB"));
                        return "sub " + std::to_string(bytes.empty() ? -1 : bytes.back()) + " " + groups.read(f.Path(""));
                    },
                    [groups](Folder& f) { return groups.write(f.Path(""), "next") && groups.read(f.Path("")) == "next[];"; },
                    nullptr});
    const Kind configurations = serverfiles::KindOf("KRDBCONF.SDB");
    rows.push_back({"issue-tracker ids renumbered on read",
                    [](Folder& f) {
                        CSCMKRDatabaseConfigurationList list;
                        for (const char* name : {"a", "b"}) {
                            auto* configuration = new CSCMKRDatabaseConfiguration;
                            // Both configurations get record id 5. The duplicate is what makes the
                            // read give out new ids and store the file again; with two different
                            // ids the writer of this row would have nothing to write.
                            configuration->m_nDBRecordID = 5;
                            configuration->SetConfigurationName(name);
                            list.AddKRDatabaseConfigurationToList(configuration);
                        }
                        unsigned int crc = 0;
                        Require(CSCMServerDatabase::WriteKRDatabaseConfigurationListFile(f.File("KRDBCONF.SDB"), list,
                                                                                         crc, false));
                    },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMKRDatabaseConfigurationList list;
                        db.ReadKRDatabaseConfigurationList(list, 0);
                    },
                    [configurations](const Folder& f) { return configurations.read(f.Path("")); },
                    [configurations](Folder& f) {
                        return configurations.write(f.Path(""), "next") && configurations.read(f.Path("")) == "1:next;";
                    },
                    nullptr});
    const Kind fields = serverfiles::KindOf("SCMCUSTF.SDB");
    // Nothing is prepared here: the missing file is itself the old state, and the read that
    // follows creates it with the default fields. A crash may leave either no file or the complete
    // set.
    rows.push_back({"custom fields created with their defaults",
                    [](Folder&) {},
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMCustomFieldList list;
                        db.ReadCustomFieldList(list, nullptr, 0);
                    },
                    [fields](const Folder& f) { return fields.read(f.Path("")); },
                    [fields](Folder& f) { return fields.write(f.Path(""), "next") && fields.read(f.Path("")) == "next;"; },
                    nullptr});
    const Kind workflows = serverfiles::KindOf("SCMWKFLW.SDB");
    rows.push_back({"missing workflow file restored from its savepoint",
                    [workflows](Folder& f) {
                        Require(workflows.write(f.Path(""), "saved"));
                        // Moving the file to its savepoint name leaves the savepoint as the only
                        // copy. The read in the next function has to bring it back, so the
                        // workflows named "saved" must not be lost at any step.
                        fs::rename(f.Path("SCMWKFLW.SDB"), f.Path("SCMWKFLW.SDB~"));
                    },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMStateList states;
                        CSCMWorkflowList list;
                        db.ReadStateAndWorkflowLists(states, list, nullptr, 0);
                    },
                    [workflows](const Folder& f) { return workflows.read(f.Path("")); },
                    [workflows](Folder& f) {
                        return workflows.write(f.Path(""), "next") && workflows.read(f.Path("")) == "v2:next;";
                    },
                    nullptr});
    const Kind users = serverfiles::KindOf("SCMUSERS.SDB");
    rows.push_back({"damaged users file reinitialised by a repair",
                    [users](Folder& f) {
                        Require(users.write(f.Path(""), "old"));
                        Bytes bytes = ReadAll(f.Path("SCMUSERS.SDB"));
                        // Brings the file to 30 bytes, so the list inside it no longer reads. The
                        // repair cannot win the users back; it can only start the file anew, and a
                        // crash must leave either the damaged file or the new one.
                        bytes.resize(30);
                        WriteAll(f.Path("SCMUSERS.SDB"), bytes);
                    },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMCachedUserDetailList list;
                        // The 2 asks for a repair, where the reads in the rows above pass 0. With
                        // 0 the damaged file would only be reported.
                        db.ReadSCMUserList(list, 2);
                    },
                    [users](const Folder& f) { return users.read(f.Path("")); },
                    [users](Folder& f) { return users.write(f.Path(""), "next") && users.read(f.Path("")) == "next;"; },
                    nullptr});
}

// ---- the repository cache and its tree loader ---------------------------------------

// A mainline "Main" with the repository src in the sub-folder "m", its
// global repository list removed, so that a load rebuilds it.
void MainlineWithoutGlobalList(const Folder& f)
{
    fs::create_directory(f.Path("m"));
    CVKDateTime when;
    when.SetDateTimeFromSeconds(1199620800);
    CMainlineFixtureBuilder builder(f.File("m"), "Main", when);
    // Each step is needed for the next, and the chain stops at the first failure. Save() has to
    // come last, as the files removed below exist only once it has written them.
    Require(builder.Ok() && builder.AddRepository(builder.BaseRoot(), "src") != nullptr && builder.Save());
    // The savepoint, the name ending in ".rp~", is removed with the list, so that no copy is left
    // from which it could be restored. The load then has to build the list from the repositories
    // themselves.
    for (const char* name : {"m/aaaaaaaa/aaaaaaaa_4294967294.rpo", "m/aaaaaaaa/aaaaaaaa_4294967294.rp~",
                             "m/aaaaaaab/aaaaaaab_4294967294.rpo"})
        fs::remove(f.Path(name));
}

bool LoadCache(const Folder& f)
{
    // The cache is built and thrown away within the call, so each call is a complete load from the
    // files and keeps nothing from an earlier one.
    CRepositoryCache cache;
    return cache.Initialize(1, "Main", f.File("m"), "", nullptr, nullptr);
}

// Each file of the global list as "name:entries", "-" when absent.
std::string GlobalList(const Folder& f)
{
    // A complete list reads "Main:1|src:0|": Main has one sub-repository and src has none. With
    // only the first file written it is "Main:1|-|". Absent and unreadable are kept apart, because
    // the row accepts the first in a crash state and never the second.
    std::string state;
    for (const char* name : {"m/aaaaaaaa/aaaaaaaa_4294967294.rpo", "m/aaaaaaab/aaaaaaab_4294967294.rpo"}) {
        CRepositoryObj obj;
        if (!Exists(f.Path(name)))
            state += "-|";
        else if (!CRepositoryDatabase::ReadRepositoryObjFile(f.File(name), obj, false, false, false, nullptr))
            state += std::string(kUnreadable) + "|";
        else
            state += std::string(obj.m_name.GetSafeStringPtr()) + ":" +
                     std::to_string(obj.m_subRepositories.GetCount()) + "|";
    }
    return state;
}

// A mainline "m" with Main, Main/src (aaaaaaab) and Main/doc (aaaaaaac).
void MainlineWithSrcAndDoc(const Folder& f)
{
    fs::create_directory(f.Path("m"));
    CVKDateTime when;
    when.SetDateTimeFromSeconds(1199620800);
    CMainlineFixtureBuilder builder(f.File("m"), "Main", when);
    // src has to be added before doc. The helpers below name the archive directories aaaaaaab and
    // aaaaaaac directly, so another order would make them look at the wrong repository.
    Require(builder.Ok() && builder.AddRepository(builder.BaseRoot(), "src") != nullptr &&
            builder.AddRepository(builder.BaseRoot(), "doc") != nullptr && builder.Save());
}

// Opens a cache over "m" and commits one session built by queue.
bool CommitInMainline(const Folder& f, const std::function<void(CRepositoryCache&, CRepositoryCacheCommitSession&)>& queue)
{
    CRepositoryCache cache;
    if (!cache.Initialize(1, "Main", f.File("m"), "", nullptr, nullptr))
        return false;
    // The session gets the address of cache and is declared after it, so it is destroyed first.
    // queue works on the cache's own objects, and nothing reaches the files before
    // CommitPendingChanges.
    CRepositoryCacheCommitSession session("crash", &cache);
    queue(cache, session);
    return session.CommitPendingChanges(nullptr);
}

// Comments of Main and src as stored, and the number of src's events.
// As the next load of the cache reads them: what a crash cut short of a
// write of repository files is finished (or dropped) first.
std::string CommentsAndEvents(const Folder& f)
{
    // This reader may write: it first lets the finisher complete or drop what the crash left,
    // because the plain files alone may still show a write that has passed its commit point as not
    // done. If the finisher gives up, the whole state counts as unreadable.
    if (!CRepositoryFilesCommit::FinishCut(f.File("m")))
        return kUnreadable;
    std::string state;
    for (const char* name : {"m/aaaaaaaa/aaaaaaaa.rpo", "m/aaaaaaab/aaaaaaab.rpo"}) {
        CRepositoryObj obj;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(f.File(name), obj, false, false, false, nullptr))
            return kUnreadable;
        state += std::string(obj.m_comment.GetSafeStringPtr()) + ";";
    }
    return state + EventsAt(f.File("m/aaaaaaab/aaaaaaab_event.rpo"), false);
}

bool CommitComments(const Folder& f, const char* comment)
{
    return CommitInMainline(f, [comment](CRepositoryCache& cache, CRepositoryCacheCommitSession& session) {
        // Both repositories and the event of src go into one session and get the same comment. A
        // state such as "new;old;" would show that the write was split; the row accepts no such
        // mixture.
        for (const char* path : {"Main", "Main/src"}) {
            CRepositoryObj* repository = cache.FindRepositoryObj(path, 0);
            repository->m_comment = comment;
            // The object belongs to the cache. It is changed in place and then queued, so the
            // session stores what the object holds and needs no copy from here.
            session.AddPendingDBWrite(repository);
        }
        session.AddPendingSCMEvent(cache.FindRepositoryObj("Main/src", 0), *Event(SCMEventLabeled, comment, "L"));
    });
}

// Main's sub-repositories in its object file and in the global list, and
// whether doc's archive directory is still there.
std::string DocInMainline(const Folder& f)
{
    std::string state;
    // The first file is Main's own object, the second the global repository list. With the
    // directory behind the second bar, a state names three places: "src,|doc,src,|doc directory"
    // means that doc has left Main but is still in the global list and on disk.
    for (const char* name : {"m/aaaaaaaa/aaaaaaaa.rpo", "m/aaaaaaaa/aaaaaaaa_4294967294.rpo"}) {
        CRepositoryObj obj;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(f.File(name), obj, false, false, false, nullptr))
            return kUnreadable;
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
            state += std::string(obj.m_subRepositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr()) + ",";
        state += "|";
    }
    return state + (Exists(f.Path("m/aaaaaaac")) ? "doc directory" : "");
}

CKRString RenamedEntryFile(const Folder& f)
{
    return f.File("aaaaaaab/aaaaaaab_4294967294.rpo");
}

// The global list's only entry for aaaaaaab is a renamed one.
void GlobalListWithOnlyARenamedEntry(const Folder& f)
{
    for (const char* directory : {"aaaaaaaa", "aaaaaaab"})
        fs::create_directories(f.Path(directory));
    CRepositoryObj root;
    root.m_name = "Main";
    root.m_archiveBaseName = "aaaaaaaa";
    // The branch id marks the object as part of the global list and matches the 4294967294 in the
    // file names that are written below. An object with another branch id would not belong to
    // those files.
    root.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    auto* entry = new CRepositoryObj;
    // Record id 0, here and in the entry's own object file, is the state that the repair has to
    // change. After it the row expects the id 4294967295 in that file.
    entry->m_nDBRecordID = 0;
    entry->m_name = "was";
    entry->m_archiveBaseName = "aaaaaaab";
    // The root takes the entry over, which is why it is allocated here and not deleted, while
    // renamed is a plain local that is only written to its own file.
    root.AddSubRepositoryObj(entry, true);
    CRepositoryObj renamed;
    renamed.m_nDBRecordID = 0;
    renamed.m_name = "was";
    renamed.m_archiveBaseName = "aaaaaaab";
    renamed.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    // The comment is there to be found again: it shows that the repair changed the id and did not
    // replace the object by an empty one.
    renamed.m_comment = "kept";
    Require(CRepositoryDatabase::WriteRepositoryObjFile(f.File("aaaaaaaa/aaaaaaaa_4294967294.rpo"), root, false) &&
            CRepositoryDatabase::WriteRepositoryObjFile(RenamedEntryFile(f), renamed, false));
}

void RepairGlobalList(Folder& f)
{
    // The object only says what to read: name, archive directory and branch id lead to the global
    // list's file. The 2 asks for the repair. The result is ignored, as the row judges the file
    // that is left behind.
    CRepositoryObj global;
    global.m_name = "Main";
    global.m_archiveBaseName = "aaaaaaaa";
    global.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    f.db.ReadRepositoryObj(global, true, nullptr, 2, false, nullptr, nullptr);
}

// "record id:comment" of the renamed entry's object file.
std::string RenamedEntry(const Folder& f)
{
    CRepositoryObj obj;
    if (!CRepositoryDatabase::ReadRepositoryObjFile(RenamedEntryFile(f), obj, false, false, false, nullptr))
        return kUnreadable;
    // The prepared file reads "0:kept". The id in front is what the repair changes, and the
    // comment behind the colon shows whether the rest of the object came through.
    return std::to_string(obj.m_nDBRecordID) + ":" + obj.m_comment.GetSafeStringPtr();
}

bool RewriteRenamedEntry(const Folder& f, const char* comment)
{
    CRepositoryObj obj;
    // The stored object is read first and only its comment replaced, so the record id in the file
    // is carried over. When the row then finds "4294967295:next", the id can only be the one that
    // the repair had written.
    if (!CRepositoryDatabase::ReadRepositoryObjFile(RenamedEntryFile(f), obj, false, true, false, nullptr))
        return false;
    obj.m_comment = comment;
    return CRepositoryDatabase::WriteRepositoryObjFile(RenamedEntryFile(f), obj, false);
}

// The mainline's own tables: their saves, and the id replacement that a
// reconciliation writes through the object and event files of every
// branch, a file at a time: after a crash each file is old or new, and
// running the replacement again completes it.
std::string TableNames(const CKRString& path, bool workflows)
{
    std::string state;
    unsigned int crc = 0;
    if (workflows) {
        CSCMStateList states;
        CSCMWorkflowList list;
        // The file holds states and workflows, but the text lists the states only. A change that
        // touches nothing but the workflows would look the same before and after.
        if (!CSCMServerDatabase::ReadWorkflowListFile(path, states, list, crc, false, 1))
            return kUnreadable;
        for (unsigned int i = 1; i <= states.GetCount(); ++i)
            state += std::string(states.FetchStateAt(i)->m_strName.GetSafeStringPtr()) + ";";
        return state;
    }
    CSCMCustomFieldList list;
    if (!CSCMServerDatabase::ReadCustomFieldListFile(path, list, crc, false, 1))
        return kUnreadable;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        state += std::string(list.FetchCustomFieldAt(i)->GetName().GetSafeStringPtr()) + ";";
    return state;
}

// Saves a table of one entry per name: custom fields or states.
bool SaveTable(Folder& f, bool workflows, bool converted, const std::vector<const char*>& names)
{
    if (workflows) {
        CSCMStateList states;
        CSCMWorkflowList list;
        uint32_t id = 1;
        // The ids follow the order of the names, from 1 for states and from 1000 for custom fields
        // below. Saving {"Owner", "Priority"} after {"Owner"} therefore keeps the first entry as
        // it was and adds the second.
        for (const char* name : names)
            tablefixture::AddState(states, name, id++);
        // converted picks the writer, and with it the file: the plain table or the one whose name
        // ends in "_converted". The table in AddMainlineTableRows pairs each choice with the file
        // that its reader must open.
        return converted ? f.db.WriteConvertedStateAndWorkflowLists(states, list)
                         : f.db.WriteStateAndWorkflowLists(states, list);
    }
    CSCMCustomFieldList list;
    uint32_t id = 1000;
    for (const char* name : names)
        tablefixture::Fill(list, {tablefixture::UserField(name, name, id++)});
    return converted ? f.db.WriteConvertedCustomFieldList(list) : f.db.WriteCustomFieldList(list);
}

// The "{...}", "[...]" and "(...)" groups of a table fixture's text, each
// what one file holds, as the entries "position:group;" behind an entry
// with their number, so that a group gone missing shows.
std::string FileEntries(const std::string& state)
{
    std::string entries;
    size_t start = std::string::npos;
    unsigned int position = 0;
    // Text outside the brackets is skipped, so "0:{a}[b]" becomes "groups 2;0:{a};1:[b];". Groups
    // must not be nested, since an inner opening bracket would move start and cut the outer group
    // short.
    for (size_t i = 0; i < state.size(); ++i) {
        if (state[i] == '{' || state[i] == '[' || state[i] == '(')
            start = i;
        else if ((state[i] == '}' || state[i] == ']' || state[i] == ')') && start != std::string::npos)
            entries += std::to_string(position++) + ":" + state.substr(start, i - start + 1) + ";";
    }
    // A text without groups, such as the marker of an unreadable state, is passed on unchanged.
    // The count in front makes a state with a lost group differ from the full one even though the
    // remaining entries all match.
    return entries.empty() ? state : "groups " + std::to_string(position) + ";" + entries;
}

void AddMainlineTableRows(std::vector<Row>& rows)
{
    struct Table
    {
        const char* name;
        bool workflows;
        bool converted;
        const char* file;
    };
    // The two flags choose the writer in SaveTable and the last field names the file that this
    // writer leaves. They must agree; otherwise TableNames would look at a file that the row never
    // wrote.
    const Table tables[] = {{"mainline custom-field table", false, false, "SCMCUSTF.SDB"},
                            {"mainline custom-field conversion file", false, true, "SCMCUSTF.SDB_converted"},
                            {"mainline state and workflow table", true, false, "SCMWKFLW.SDB"},
                            {"mainline state and workflow conversion file", true, true, "SCMWKFLW.SDB_converted"}};
    for (const Table& t : tables) {
        // t is captured by value, as tables is a local array that is gone by the time the rows are
        // run. Each row goes from one entry to two, and its further write then replaces both by
        // "Ticket".
        rows.push_back({t.name,
                        [t](Folder& f) { Require(SaveTable(f, t.workflows, t.converted, {"Owner"})); },
                        [t](Folder& f) { SaveTable(f, t.workflows, t.converted, {"Owner", "Priority"}); },
                        [t](const Folder& f) { return TableNames(f.File(t.file), t.workflows); },
                        [t](Folder& f) {
                            return SaveTable(f, t.workflows, t.converted, {"Ticket"}) &&
                                   TableNames(f.File(t.file), t.workflows) == "Ticket;";
                        },
                        nullptr});
    }

    // The generated mainline in "m" and the server's lists that renumber it.
    struct Replacement
    {
        const char* name;
        std::function<std::string(const std::string&, const tablefixture::Archives&)> read;
        std::function<bool(CRepositoryDatabase&)> check;
        std::string after;  // what read gives after the replacement
    };
    const Replacement replacements[] = {
        {"custom-field ids written through every branch", tablefixture::FieldIds,
         [](CRepositoryDatabase& db) {
             CSCMCustomFieldList server;
             // The server lists the two fields under the ids 2000 and 2001. The check has to carry
             // these ids into the object and event files, and the expected text shows them there:
             // "{2000=ann,2001=3}".
             tablefixture::Fill(server, {tablefixture::UserField("owner", "OWNER", 2000),
                                         tablefixture::IntField("Priority", "PRIORITY", 2001)});
             // The call may leave a list here, which the caller then owns. Deleting it is right in
             // either case, as delete on a null pointer does nothing; the two lists in the entry
             // for states are handled in the same way.
             CSCMCustomFieldList* conflicts = nullptr;
             const bool ok = db.CheckConflictingCustomFields(server, conflicts);
             delete conflicts;
             return ok;
         },
         "0:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3} 1:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3}"},
        {"state ids written through every branch", tablefixture::StateIds,
         [](CRepositoryDatabase& db) {
             CSCMStateList states;
             CSCMWorkflowList workflows;
             tablefixture::MainlineStates(states, workflows);
             // The server's lists start as the mainline's own, and then the second and third state
             // get the ids 12 and 13. These two are the numbers that the expected text shows in
             // the files, while the first state keeps its id.
             states.FetchStateAtNonConst(2)->m_nDBRecordID = 12;
             states.FetchStateAtNonConst(3)->m_nDBRecordID = 13;
             CSCMStateList* conflictingStates = nullptr;
             CSCMWorkflowList* conflictingWorkflows = nullptr;
             const bool ok =
                 db.CheckConflictingStatesAndWorkflows(states, workflows, conflictingStates, conflictingWorkflows);
             delete conflictingStates;
             delete conflictingWorkflows;
             return ok;
         },
         "0:[12,13,0][13]{12>13,0>12}(1,2,-1,-5,0) 1:[12,13,0][13]{12>13,0>12}(2,-1)"},
    };
    for (const Replacement& r : replacements) {
        // The preparation fills this object and the readers use it to find the generated archives.
        // The lambdas are copied into the row and share one object through the pointer; a plain
        // copy in each of them would stay empty in the reader.
        auto archives = std::make_shared<tablefixture::Archives>();
        const auto run = [r](Folder& f) {
            CRepositoryDatabase db;
            // A new database is opened over "m" for each run, as f.db belongs to the folder above
            // it. Each run so starts from the files alone, which is what lets a second run pick up
            // a replacement that was cut short.
            return db.Initialize(f.File("m"), nullptr) && r.check(db);
        };
        rows.push_back({r.name,
                        [archives](Folder& f) {
                            fs::create_directory(f.Path("m"));
                            Require(tablefixture::Build(f.Path("m"), *archives));
                        },
                        [run](Folder& f) { run(f); },
                        [archives, r](const Folder& f) { return FileEntries(r.read(f.Path("m"), *archives)); },
                        [archives, r, run](Folder& f) { return run(f) && r.read(f.Path("m"), *archives) == r.after; },
                        nullptr, true});
    }
}

// ---- the archive object manager: shares, saves, sessions, removals -------------------

const char* const kArchiveBases[] = {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd"};
// ArchiveFiles looks for these three names only. A row that archives a file under another name
// would get a state in which it is missing.
const char* const kArchivedNames[] = {"f.c", "g.c", "h.c"};

CKRString ArchiveDirectory(const char* base)
{
    // The path is relative to the root that the manager was made with and begins with a slash,
    // unlike ArchiveFolder, which gives a full path with the slash at its end.
    return S(std::string("/") + base + "/data");
}

// A manager on the folder for reading.
std::unique_ptr<CSCMArchiveObjMgr> ArchiveReader(const Folder& f)
{
    return std::make_unique<CSCMArchiveObjMgr>(f.File(""), CKRString(), false, false);
}

// A manager on the folder for writing. A lock left by a writer that
// crashed is gone, as a lock file older than ten minutes is taken over.
std::unique_ptr<CSCMArchiveObjMgr> ArchiveWriter(const Folder& f)
{
    // Call this before working on a folder that a crash may have left behind; with the lock still
    // there, the next writer would be held up by a process that no longer exists. The writes that
    // are cut use ArchiveReader, so this cleaning is not part of them.
    fs::remove_all(f.Path("lockDir"));
    for (const char* base : kArchiveBases)
        fs::create_directories(f.Path(std::string(base) + "/data"));
    return ArchiveReader(f);
}

// 40 lines and a last one: a revision stored as a delta against another.
std::string ArchiveText(const std::string& last)
{
    // Only the last line differs from one revision to the next. This keeps the deltas small
    // against the 40 common lines, and ResolvedRevisions can tell the revisions apart by that line
    // alone.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text + last + "\n";
}

int SaveThrough(CSCMArchiveObjMgr& m, const char* base, const char* name, const char* parent, const std::string& last,
                int flags = 0, CSCMArchiveObjMgrCommitSession* session = nullptr)
{
    // ArchivedFile shows the two uses of flags: parent "1.0" with -1 starts the file at 1.0, and
    // the same parent with 0 stores the revision after it, 1.1. With a session the revision is
    // only staged, and it takes effect when the session is committed.
    CKRMemFile content;
    const std::string text = ArchiveText(last);
    content.OpenReadWriteCreate();
    content.Write(text.data(), static_cast<unsigned int>(text.size()));
    content.Close();
    return m.saveFileVersion(ArchiveDirectory(base), S(name), S(parent), content, flags, S("ann"), CKRString(),
                             S("saved"), 0, nullptr, false, session);
}

std::string Joined(const CKRStringList* list)
{
    std::string text;
    // A null list gives the empty text, so callers can pass the result of a getter without a check
    // of their own.
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
        text += (i > 1 ? "," : "") + std::string(list->GetStringAt(i)->GetSafeStringPtr());
    return text;
}

// The last line of each revision the manager reads of name through base
// (following a share), or "unreadable".
std::string ResolvedRevisions(CSCMArchiveObjMgr& m, const char* base, const char* name)
{
    CKRStringList versions;
    if (m.getAvailableVersions(ArchiveDirectory(base), S(name), versions) == nullptr)
        return kUnreadable;
    std::string text;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        CKRMemFile out;
        unsigned int crc = 0;
        // At least two bytes are needed, as the search below starts at size - 2 and the unsigned
        // subtraction would wrap for a shorter text. ArchiveText never gives so little, so a
        // shorter result means that the revision was not rebuilt.
        if (m.getFileVersion(ArchiveDirectory(base), S(name), *versions.GetStringAt(i), out, crc) != 0 || out.GetLength() < 2)
            return kUnreadable;
        const std::string content(out.GetContents(), out.GetLength());
        const size_t last = content.rfind('\n', content.size() - 2);
        text += (i > 1 ? "," : "") + std::string(versions.GetStringAt(i)->GetSafeStringPtr()) + ":" +
                content.substr(last + 1, content.size() - last - 2);
    }
    return text;
}

// The archived files of the four archive directories, one entry each:
// "base/name.info=revisions", "base/name=records of every segment",
// "base/name.link=text", "base/name.linked=entries"; with resolved, also
// "base/name@=revision:last line,..." as read through a share; with
// pending, "base/~pending:session=ours|other" and "base/~pending:file".
std::string ArchiveFiles(const Folder& f, bool resolved, bool pending = false)
{
    auto m = ArchiveReader(f);
    std::string state;
    for (const char* base : kArchiveBases) {
        // The files are looked at directly on disk, while the manager is used for what needs its
        // help: the entries of a ".linked" file and the revisions seen through a share. So a file
        // that the manager would pass over still shows in the state.
        const std::string folder = f.Path(std::string(base) + "/data") + "/";
        for (const char* name : kArchivedNames) {
            const std::string prefix = std::string(base) + "/" + name;
            const std::string data = folder + name;
            if (fs::exists(data + ".info")) {
                CSCMArchiveInfoFile info;
                state += prefix + ".info=" +
                         (info.getAvailableRevisions(S(name), S(folder)) == 0 ? Joined(info.getVersionList()) : kUnreadable) + ";";
            }
            if (fs::exists(data)) {
                CKRStringList records;
                state += prefix + "=" +
                         (CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(data), &records, nullptr, nullptr, nullptr,
                                                                           nullptr) == 0
                              ? Joined(&records)
                              : kUnreadable) +
                         ";";
            }
            if (fs::exists(data + ".link")) {
                const Bytes text = ReadAll(data + ".link");
                state += prefix + ".link=" + std::string(text.begin(), text.end()) + ";";
            }
            if (fs::exists(data + ".linked")) {
                CKRStringList entries;
                m->readArchiveLinkedFile(S(data + ".linked"), entries);
                state += prefix + ".linked=" + Joined(&entries) + ";";
            }
            // A revision list is only asked for where the directory has the file or a link to it.
            // A directory without either adds nothing to the text, so a share that has been
            // removed is seen by its missing entry.
            if (resolved && (fs::exists(data) || fs::exists(data + ".link")))
                state += prefix + "@=" + ResolvedRevisions(*m, base, name) + ";";
        }
        if (pending && fs::exists(folder + "~pending")) {
            for (const auto& entry : fs::directory_iterator(folder + "~pending")) {
                const std::string file = entry.path().filename().string();
                if (file == "session~info") {
                    const Bytes id = ReadAll(entry.path().string());
                    const std::string text(id.begin(), id.end());
                    // A text that ends in "stage", the name of the sessions that the rows' writers
                    // use, is shown as "ours" whatever stands before it. Any other text is shown
                    // as it is, such as the "old" of the stale folder, so the change from one to
                    // the other can be seen.
                    state += std::string(base) + "/~pending:session=" +
                             (text.size() > 5 && text.compare(text.size() - 5, 5, "stage") == 0 ? "ours" : text) + ";";
                } else if (file.find(".~") == std::string::npos && file != "session~journal" &&
                           !(file.size() > 4 && file.compare(file.size() - 4, 4, "~old") == 0)) {
                    // (A commit's journal and the second names it keeps of
                    // the files it replaces are records of the commit, not
                    // staged content.)
                    state += std::string(base) + "/~pending:" + file + ";";
                }
            }
        }
    }
    return state;
}

// f.c archived in base with the revisions 1.0 "one" and 1.1 "two".
void ArchivedFile(const Folder& f, const char* base, const char* name = "f.c")
{
    auto m = ArchiveWriter(f);
    Require(SaveThrough(*m, base, name, "1.0", "one", -1) == 0 && SaveThrough(*m, base, name, "1.0", "two") == 0);
}

// f.c archived in bbbbbbbb and shared by the given directories.
void SharedFile(const Folder& f, std::initializer_list<const char*> shares)
{
    ArchivedFile(f, "bbbbbbbb");
    auto m = ArchiveWriter(f);
    for (const char* share : shares)
        Require(m->createArchiveLinkFiles(ArchiveDirectory("bbbbbbbb"), ArchiveDirectory(share), S("f.c")) == 0);
}

// Every directory reads the whole file.
bool EveryShareReadsTheFile(const std::string& state)
{
    // The four directories include bbbbbbbb, which SharedFile makes the home of the file. A row
    // can satisfy this only when the other three share it, and each of them must give both
    // revisions, with the right last line for each.
    for (const char* base : kArchiveBases) {
        if (state.find(std::string(base) + "/f.c@=1.0:one,1.1:two;") == std::string::npos)
            return false;
    }
    return true;
}

// f.c, g.c and h.c in three archive directories, with a session that
// stages new revisions of f.c and g.c and the destruction of h.c.
void StagedSession(const Folder& f, std::unique_ptr<CSCMArchiveObjMgrCommitSession>& session)
{
    ArchivedFile(f, "aaaaaaaa", "f.c");
    ArchivedFile(f, "bbbbbbbb", "g.c");
    ArchivedFile(f, "cccccccc", "h.c");
    // The session is handed out because the row's writer needs it later, to commit or to abort it.
    // The three files are archived before, in writes of their own, so they are the old content and
    // only the changes below are staged.
    session = std::make_unique<CSCMArchiveObjMgrCommitSession>(S("stage"));
    auto m = ArchiveWriter(f);
    Require(SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "three", 0, session.get()) == 0 &&
            SaveThrough(*m, "bbbbbbbb", "g.c", "1.1", "three", 0, session.get()) == 0 &&
            m->permanentlyDeleteFile(ArchiveDirectory("cccccccc"), S("h.c"), session.get()) == 0);
}

void AddArchiveManagerRows(std::vector<Row>& rows)
{
    const auto withShares = [](const Folder& f) { return ArchiveFiles(f, true); };
    const auto filesOnly = [](const Folder& f) { return ArchiveFiles(f, false); };
    const auto withPending = [](const Folder& f) { return ArchiveFiles(f, false, true); };
    // cccccccc shares the file already, so the new share joins a list of shares that exists.
    // Afterwards the cut share is asked for again, which must succeed whether or not it was
    // completed, and dddddddd is added; then all four directories must read the file.
    rows.push_back({"archive share created",
                    [](Folder& f) { SharedFile(f, {"cccccccc"}); },
                    [](Folder& f) {
                        ArchiveReader(f)->createArchiveLinkFiles(ArchiveDirectory("bbbbbbbb"), ArchiveDirectory("aaaaaaaa"), S("f.c"));
                    },
                    withShares,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        return m->createArchiveLinkFiles(ArchiveDirectory("bbbbbbbb"), ArchiveDirectory("aaaaaaaa"), S("f.c")) == 0 &&
                               m->createArchiveLinkFiles(ArchiveDirectory("bbbbbbbb"), ArchiveDirectory("dddddddd"), S("f.c")) == 0 &&
                               EveryShareReadsTheFile(ArchiveFiles(f, true));
                    },
                    nullptr, true});
    rows.push_back({"archive share removed",
                    [](Folder& f) { SharedFile(f, {"aaaaaaaa", "cccccccc"}); },
                    [](Folder& f) { ArchiveReader(f)->removeArchiveLinkFiles(ArchiveDirectory("aaaaaaaa"), S("f.c"), nullptr); },
                    withShares,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        return m->removeArchiveLinkFiles(ArchiveDirectory("cccccccc"), S("f.c"), nullptr) == 0 &&
                               ArchiveFiles(f, true).find("cccccccc") == std::string::npos;
                    },
                    nullptr, true});
    // The share is broken in aaaaaaaa, and the others are to follow it there. Which directory
    // holds the data may change from step to step, so a state is accepted as long as all four
    // still read both revisions.
    rows.push_back({"archive share broken, the other shares relinked to it",
                    [](Folder& f) { SharedFile(f, {"aaaaaaaa", "cccccccc", "dddddddd"}); },
                    [](Folder& f) { ArchiveReader(f)->breakArchiveLink(ArchiveDirectory("aaaaaaaa"), S("f.c"), true); },
                    withShares,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        // The save goes through a share that was not the one broken. It must reach
                        // the common file, wherever the crash left it, and continue its numbering
                        // with 1.2.
                        return SaveThrough(*m, "cccccccc", "f.c", "1.1", "next") == 0 &&
                               ResolvedRevisions(*m, "cccccccc", "f.c") == "1.0:one,1.1:two,1.2:next";
                    },
                    EveryShareReadsTheFile});
    rows.push_back({"archive revision saved by the manager",
                    [](Folder& f) { ArchivedFile(f, "aaaaaaaa"); },
                    [](Folder& f) { SaveThrough(*ArchiveReader(f), "aaaaaaaa", "f.c", "1.1", "three"); },
                    filesOnly,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        // The revision number is not checked, only the last line. The crash may or
                        // may not have stored the revision "three", so the number the new one gets
                        // is open.
                        return SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "again") == 0 &&
                               ResolvedRevisions(*m, "aaaaaaaa", "f.c").find(":again") != std::string::npos;
                    },
                    nullptr, true});
    rows.push_back({"archive revision removed by the manager",
                    [](Folder& f) {
                        ArchivedFile(f, "aaaaaaaa");
                        // A third revision is saved, so that 1.1 lies between two others. Removing
                        // it means that 1.2 has to be readable without it, and the further step
                        // then removes 1.2 as well.
                        Require(SaveThrough(*ArchiveWriter(f), "aaaaaaaa", "f.c", "1.1", "three") == 0);
                    },
                    [](Folder& f) { ArchiveReader(f)->deleteRevision(ArchiveDirectory("aaaaaaaa"), S("f.c"), S("1.1"), false, nullptr); },
                    filesOnly,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        return m->deleteRevision(ArchiveDirectory("aaaaaaaa"), S("f.c"), S("1.2"), false, nullptr) == 0 &&
                               ResolvedRevisions(*m, "aaaaaaaa", "f.c").find("1.2") == std::string::npos;
                    },
                    nullptr, true});
    rows.push_back({"archived file destroyed by the manager",
                    [](Folder& f) { ArchivedFile(f, "aaaaaaaa"); },
                    [](Folder& f) { ArchiveReader(f)->permanentlyDeleteFile(ArchiveDirectory("aaaaaaaa"), S("f.c"), nullptr); },
                    filesOnly,
                    [](Folder& f) {
                        // Destroying the file a second time must succeed both when it is still
                        // whole and when parts of it are gone. After that no entry for it may be
                        // left in any of the directories.
                        return ArchiveWriter(f)->permanentlyDeleteFile(ArchiveDirectory("aaaaaaaa"), S("f.c"), nullptr) == 0 &&
                               ArchiveFiles(f, false).empty();
                    },
                    nullptr, true});
    rows.push_back({"archive revision staged over a stale pending folder",
                    [](Folder& f) {
                        ArchivedFile(f, "aaaaaaaa");
                        fs::create_directories(f.Path("aaaaaaaa/data/~pending"));
                        // The folder looks like one left by another session: its info file holds
                        // "old", and x.c is a staged file that belongs to nobody. The new session
                        // must not take x.c for its own content.
                        WriteAll(f.Path("aaaaaaaa/data/~pending/session~info"), Bytes{'o', 'l', 'd'});
                        WriteAll(f.Path("aaaaaaaa/data/~pending/x.c"), Bytes{'x'});
                    },
                    [](Folder& f) {
                        // The session is never committed here, so the writer changes the pending
                        // folder only. The archived file must read the same at all steps, and the
                        // state has to include the pending entries to show anything at all.
                        CSCMArchiveObjMgrCommitSession session(S("stage"));
                        SaveThrough(*ArchiveReader(f), "aaaaaaaa", "f.c", "1.1", "three", 0, &session);
                    },
                    withPending,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        CSCMArchiveObjMgrCommitSession session(S("again"));
                        return SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "again", 0, &session) == 0 &&
                               m->commitSession(&session) == 0 &&
                               ResolvedRevisions(*m, "aaaaaaaa", "f.c").find(":again") != std::string::npos;
                    },
                    nullptr, true});
    // The outer pointer is shared by the lambdas, while the session inside is made anew by each
    // preparation. The two rows below use the same slot; that works because each of them fills it
    // before its writer reads it.
    auto session = std::make_shared<std::unique_ptr<CSCMArchiveObjMgrCommitSession>>();
    // The further write for both session rows. It saves without a session, directly over whatever
    // the commit or the abort has left, so leftovers in the pending folder must not get in its
    // way.
    const auto saveAgain = [](Folder& f) {
        auto m = ArchiveWriter(f);
        return SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "again") == 0 &&
               ResolvedRevisions(*m, "aaaaaaaa", "f.c").find(":again") != std::string::npos;
    };
    rows.push_back({"archive commit session committed",
                    [session](Folder& f) { StagedSession(f, *session); },
                    [session](Folder& f) { ArchiveReader(f)->commitSession(session->get()); },
                    withPending, saveAgain, nullptr, true});
    rows.push_back({"archive commit session aborted",
                    [session](Folder& f) { StagedSession(f, *session); },
                    [session](Folder& f) { ArchiveReader(f)->abortSession(session->get()); },
                    withPending, saveAgain, nullptr, true});
}

// ---- the mail queue, the server log and the readers that upgrade --------------------

std::string OlderServerFile(const char* which, const std::string& path)
{
    // The path is put between single quotes for the shell and so must not contain one itself.
    // Output is discarded; only the exit status counts, and WriteOlderServerFile turns a status
    // other than 0 into a failed preparation.
    return std::string("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/serverdb/older_server_files.py' ") + which + " '" +
           path + "' >/dev/null";
}

void WriteOlderServerFile(const char* which, const std::string& path)
{
    Require(std::system(OlderServerFile(which, path).c_str()) == 0);
}

CKRMailMessage* MailMessage(uint32_t id, std::initializer_list<uint32_t> recipients = {1}, uint8_t deleted = 0)
{
    auto* message = new CKRMailMessage;
    message->m_nDBRecordID = id;
    message->m_bMarkedForDeletion = deleted;
    // The recipients get the given record ids, which the states print in brackets, so a message
    // with {1, 2} reads "1[1,2,]". The message takes the recipients over, and the message itself
    // belongs to the caller.
    for (uint32_t r : recipients) {
        auto* recipient = new CKRMailRecipient("r", "r@example.org", 1, 1);
        recipient->m_nDBRecordID = r;
        message->AddRecipient(recipient);
    }
    return message;
}

bool WriteMailQueue(const Folder& f, std::initializer_list<CKRMailMessage*> messages)
{
    // The list takes the messages over; the calls below create them on the spot and do not delete
    // them. AppendMail differs in this: it hands its message on by reference and keeps it in a
    // unique_ptr.
    CKRMailMessageList list;
    for (CKRMailMessage* message : messages)
        list.AddMailMessageToList(message);
    return CSCMServerDatabase::WriteMailMessagesListFile(f.File("SCMMAIL.SDB"), list, false);
}

bool AppendMail(const Folder& f, uint32_t id)
{
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(f.scratch.Dir());
    std::unique_ptr<CKRMailMessage> message(MailMessage(id));
    return db.AppendNewMailMessageToQueue(*message);
}

// "v<version>:" and each live message with its live recipients; version 1
// queues are read too (without converting them).
std::string MailQueue(const Folder& f)
{
    // A missing queue has a text of its own, since one of the rows removes the file as its regular
    // result. That has to be told apart from a file that is there and cannot be read.
    if (!fs::exists(f.Path("SCMMAIL.SDB")))
        return "<missing>";
    CKRMailMessageList list;
    if (!CSCMServerDatabase::ReadMailMessagesListFile(f.File("SCMMAIL.SDB"), list, false, true, 0, 1))
        return kUnreadable;
    // The version stands in front, so a converted queue shows as "v2:..." where it was "v1:..."
    // before, even if the messages are the same. The reader itself passes false where the
    // converting read passes true.
    std::string state = "v" + std::to_string(CSCMServerDatabase::GetDBFileVersion(f.File("SCMMAIL.SDB"))) + ":";
    for (uint32_t i = 1; i <= list.GetCount(); ++i) {
        const CKRMailMessage* message = list.GetMessageAt(i);
        state += std::to_string(message->m_nDBRecordID) + "[";
        for (uint32_t r = 1; r <= message->CountRecipients(); ++r)
            state += std::to_string(message->GetRecipient(r)->m_nDBRecordID) + ",";
        state += "];";
    }
    return state;
}

CVKDateTime LogTime(int n)
{
    CVKDateTime time;
    // A higher n gives a later time, one step apart, so LogTime(2) is a clear boundary between the
    // entries m1 and m3 when the log is cut back to a date.
    time.SetBaseDateTimeFromDouble(63850000000.0 + n);
    return time;
}

bool AppendLog(const Folder& f, int n)
{
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(f.scratch.Dir());
    return db.WriteSCMLogEntry(3, LogTime(n), S("m" + std::to_string(n)), n, CKRString(), CKRString());
}

std::string LogEntriesAt(const CKRString& path)
{
    CKRLogMessageList list;
    if (!CSCMServerDatabase::ReadAllSCMLogEntriesFromFile(path, &list))
        return kUnreadable;
    std::string state = "v" + std::to_string(CSCMServerDatabase::GetDBFileVersion(path)) + ":";
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        state += std::string(list.FetchLogMessageAt(i)->m_strMessage.GetSafeStringPtr()) + ";";
    return state;
}

// The log's entries, and those of the file set aside beside it.
std::string ServerLog(const Folder& f)
{
    // With a file set aside the text has two parts, such as "v2:m9; aside v2:m1;m2;". Each part is
    // read on its own and has its own marker, so losing the old entries shows even when the new
    // log is good.
    std::string state = fs::exists(f.Path("SCMERROR.SDB")) ? LogEntriesAt(f.File("SCMERROR.SDB")) : "<missing>";
    if (fs::exists(f.Path("SCMERROR.SDB~")))
        state += " aside " + LogEntriesAt(f.File("SCMERROR.SDB~"));
    return state;
}

std::string ProxyOptions(const Folder& f)
{
    CSCMProxyOptions options;
    unsigned int crc = 0;
    if (!CSCMProxyServerDatabase::ReadSCMProxyOptionsFile(f.File("SCMPROXYOPTNS.SDB"), options, crc, false))
        return kUnreadable;
    return std::to_string(options.m_nValue1);
}

bool WriteProxyOptions(const Folder& f, int16_t value)
{
    CSCMProxyOptions options;
    unsigned int crc = 0;
    CSCMProxyServerDatabase::ReadSCMProxyOptionsFile(f.File("SCMPROXYOPTNS.SDB"), options, crc, false);
    // As in the other writers, the read before the write supplies crc. It also fills options with
    // the stored values, and only this one is then replaced.
    options.m_nValue1 = value;
    return CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(f.File("SCMPROXYOPTNS.SDB"), options, crc, false);
}

// The mail queue's and the server log's appends, in-place updates and
// rewrites, the readers that upgrade or remove a file, and the proxy
// server's options file.
void AddFramedFileRows(std::vector<Row>& rows)
{
    rows.push_back({"mail queue append",
                    [](Folder& f) { Require(WriteMailQueue(f, {MailMessage(1)})); },
                    [](Folder& f) { AppendMail(f, 2); },
                    MailQueue,
                    [](Folder& f) { return AppendMail(f, 3) && MailQueue(f).find(";3[") != std::string::npos; },
                    nullptr});
    // Message 1 starts with the recipients 1 and 2, and the message passed in names recipient 2 as
    // the one to remove. The queue goes from "v2:1[1,2,];" to "v2:1[1,];" without being written as
    // a whole.
    rows.push_back({"mail message updated in place",
                    [](Folder& f) { Require(WriteMailQueue(f, {MailMessage(1, {1, 2})})); },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        std::unique_ptr<CKRMailMessage> message(MailMessage(1, {2}));
                        db.RemoveRecipientsFromMailMessage(*message);
                    },
                    MailQueue,
                    [](Folder& f) { return AppendMail(f, 3) && MailQueue(f).find(";3[") != std::string::npos; },
                    nullptr});
    rows.push_back({"mail queue rewritten",
                    [](Folder& f) { Require(WriteMailQueue(f, {MailMessage(1)})); },
                    [](Folder& f) { WriteMailQueue(f, {MailMessage(7), MailMessage(8)}); },
                    MailQueue,
                    [](Folder& f) { return WriteMailQueue(f, {MailMessage(9)}) && MailQueue(f) == "v2:9[1,];"; },
                    nullptr});
    // The only message is marked as deleted, so the read finds nothing alive and removes the file.
    // The further check looks for "4[" without a semicolon before it, as message 4 may be the
    // first one in a new queue.
    rows.push_back({"mail queue without live messages removed on read",
                    [](Folder& f) { Require(WriteMailQueue(f, {MailMessage(1, {1}, 1)})); },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CKRMailMessageList list;
                        db.ReadMailMessagesList(list, 0);
                    },
                    MailQueue,
                    [](Folder& f) { return AppendMail(f, 4) && MailQueue(f).find("4[") != std::string::npos; },
                    nullptr});
    rows.push_back({"mail queue of version 1 converted on read",
                    [](Folder& f) { WriteOlderServerFile("mail-v1", f.Path("SCMMAIL.SDB")); },
                    [](Folder& f) {
                        CKRMailMessageList list;
                        CSCMServerDatabase::ReadMailMessagesListFile(f.File("SCMMAIL.SDB"), list, true, true, 5000);
                    },
                    MailQueue,
                    [](Folder& f) {
                        CKRMailMessageList list;
                        // The read comes first because the append needs a queue of version 2: it
                        // converts the file if the crash left version 1 and merely reads it
                        // otherwise. Both ways have to end in the same text, with messages 1 and 3
                        // from the older file and 4 behind them.
                        return CSCMServerDatabase::ReadMailMessagesListFile(f.File("SCMMAIL.SDB"), list, true, true,
                                                                            5000) &&
                               AppendMail(f, 4) && MailQueue(f) == "v2:1[1,];3[1,];4[1,];";
                    },
                    nullptr});
    rows.push_back({"server log created by its first entry",
                    [](Folder&) {},
                    [](Folder& f) { AppendLog(f, 1); },
                    ServerLog,
                    [](Folder& f) { return AppendLog(f, 2) && ServerLog(f).find("m2;") != std::string::npos; },
                    nullptr});
    rows.push_back({"server log append",
                    [](Folder& f) { Require(AppendLog(f, 1) && AppendLog(f, 2)); },
                    [](Folder& f) { AppendLog(f, 3); },
                    ServerLog,
                    [](Folder& f) { return AppendLog(f, 4) && ServerLog(f).find("m4;") != std::string::npos; },
                    nullptr});
    rows.push_back({"server log restarted when its closing 0 is cut off",
                    [](Folder& f) {
                        Require(AppendLog(f, 1) && AppendLog(f, 2));
                        // Without the whole closing 0 the log has no valid end to which an entry
                        // could be added. The append then sets the file aside under the name with
                        // "~" and begins a new log, so m1 and m2 stay readable there.
                        CutTail(f.File("SCMERROR.SDB"), 2);
                    },
                    [](Folder& f) { AppendLog(f, 9); },
                    ServerLog,
                    [](Folder& f) { return AppendLog(f, 4) && ServerLog(f).find("m4;") != std::string::npos; },
                    // the second name made, the new log not yet in place
                    [](const std::string& state) { return state == "v2:m1;m2; aside v2:m1;m2;"; }});
    rows.push_back({"server log of version 1 converted by an append",
                    [](Folder& f) { WriteOlderServerFile("log-v1", f.Path("SCMERROR.SDB")); },
                    [](Folder& f) { AppendLog(f, 9); },
                    ServerLog,
                    [](Folder& f) { return AppendLog(f, 4) && ServerLog(f).find("m4;") != std::string::npos; },
                    nullptr});
    rows.push_back({"server log cut back to a date",
                    [](Folder& f) { Require(AppendLog(f, 1) && AppendLog(f, 2) && AppendLog(f, 3)); },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        // m3 is later than this date and has to stay. The further check looks for
                        // "m3;m4;" because it holds for the old log and for the shortened one
                        // alike.
                        db.ClearSCMLogByDate(LogTime(2));
                    },
                    ServerLog,
                    [](Folder& f) { return AppendLog(f, 4) && ServerLog(f).find("m3;m4;") != std::string::npos; },
                    nullptr});
    const serverfiles::Kind reports = serverfiles::KindOf("SCMREPORTS.SDB");
    rows.push_back({"report file of version 1 upgraded on read",
                    [](Folder& f) { WriteOlderServerFile("report-v1", f.Path("SCMREPORTS.SDB")); },
                    [](Folder& f) {
                        CSCMReportList list;
                        unsigned int crc = 0;
                        CSCMServerDatabase::ReadReportListFile(f.File("SCMREPORTS.SDB"), list, crc, true, 0);
                    },
                    [reports](const Folder& f) {
                        // The file version is printed because the reports themselves are the same
                        // before and after the upgrade. Without it, a crash state could not be
                        // told from a finished one.
                        return "v" + std::to_string(CSCMServerDatabase::GetDBFileVersion(f.File("SCMREPORTS.SDB"))) +
                               ":" + reports.read(f.Path(""));
                    },
                    [reports](Folder& f) {
                        return reports.write(f.Path(""), "next") && reports.read(f.Path("")) == "next;";
                    },
                    nullptr});
    const serverfiles::Kind triggers = serverfiles::KindOf("SCMTRIGS2.SDB");
    // The older file is SCMTRIGS.SDB, while the reader looks at SCMTRIGS2.SDB, the one that the
    // conversion creates. The old state is therefore a missing new file and not an empty list of
    // triggers in it.
    rows.push_back({"older trigger file converted on read",
                    [](Folder& f) { WriteOlderServerFile("triggers-v1", f.Path("SCMTRIGS.SDB")); },
                    [](Folder& f) {
                        CSCMServerDatabase db;
                        db.SetServerDatabaseDir(f.scratch.Dir());
                        CSCMTriggerList list;
                        db.ReadTriggerList(list, 0);
                    },
                    [triggers](const Folder& f) { return triggers.read(f.Path("")); },
                    [triggers](Folder& f) {
                        return triggers.write(f.Path(""), "next") && triggers.read(f.Path("")) == "next;";
                    },
                    nullptr});
    rows.push_back({"proxy server options",
                    [](Folder& f) { Require(WriteProxyOptions(f, 1)); },
                    [](Folder& f) { WriteProxyOptions(f, 2); },
                    ProxyOptions,
                    [](Folder& f) { return WriteProxyOptions(f, 3) && ProxyOptions(f) == "3"; },
                    nullptr});
}

// An archive of f.c in aaaaaaaa whose data file holds revisions 1.0, 1.1
// and 1.2 while its info file lists only 1.0 and 1.1.
void OrphanedRecord(Folder& f)
{
    auto m = ArchiveWriter(f);
    Require(SaveThrough(*m, "aaaaaaaa", "f.c", "1.0", "one", -1) == 0 && SaveThrough(*m, "aaaaaaaa", "f.c", "1.0", "two") == 0);
    const std::string info = f.Path("aaaaaaaa/data/f.c.info");
    // The info file is kept as it is with 1.0 and 1.1 listed, before the next save adds 1.2 to
    // both files. Putting these bytes back afterwards leaves the record of 1.2 in the data file
    // with nothing that refers to it.
    const Bytes listed = ReadAll(info);
    Require(SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "three") == 0);
    // The stored info file may lack write permission, and WriteAll has to open it for writing.
    fs::permissions(info, fs::perms::owner_read | fs::perms::owner_write);
    WriteAll(info, listed);
}

// Revision 1.1 of f.c in aaaaaaaa, a delta, with "Delta Size" 0 in both
// headers.
void DeltaSizeLost(Folder& f)
{
    auto m = ArchiveWriter(f);
    Require(SaveThrough(*m, "aaaaaaaa", "f.c", "1.0", "one", -1) == 0 && SaveThrough(*m, "aaaaaaaa", "f.c", "1.0", "two") == 0);
    // The header's key is matched as text, with the colon and both spaces. It is set to "0" in
    // both files, so that neither can serve as the source of the right value and the repair has to
    // take it from the record itself.
    for (const char* file : {"aaaaaaaa/data/f.c", "aaaaaaaa/data/f.c.info"})
        Require(CSCMArchiveObj::updateHeaderValueForRevision(f.File(file), S("1.1"), S("Delta Size:  "), S("0"), false) == 0);
}

// The "Delta Size" of 1.1 in the data file and in the info file.
std::string DeltaSizes(const Folder& f)
{
    unsigned int headerSize = 0, headerCRC = 0, actualSize = 0, actualCRC = 0;
    // The call returns what the header says and what the record really holds; only the header's
    // size is used here. The prepared state reads "data 0 info 0", and a crash between the two
    // files leaves the first number repaired and the second still 0.
    CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(f.File("aaaaaaaa/data/f.c"), S("1.1"), headerSize,
                                                                    headerCRC, actualSize, actualCRC);
    CSCMArchiveInfoFile info;
    info.setRevisionNum(S("1.1"));
    if (info.getRevision(S("f.c"), CKRString(), S(f.Path("aaaaaaaa/data") + "/")) != 0)
        return kUnreadable;
    return "data " + std::to_string(headerSize) + " info " + std::to_string(info.m_deltaSize);
}

void RepairDeltaSize(Folder& f)
{
    auto m = ArchiveReader(f);
    CKRMemFile out;
    unsigned int crc = 0;
    // The repair call takes no arguments: it works on what the failed read has left in the
    // manager. So it has to follow that read on the same object, and only for the result -9408; on
    // a file already repaired the read succeeds and nothing is written.
    if (m->getFileVersion(ArchiveDirectory("aaaaaaaa"), S("f.c"), S("1.1"), out, crc) == -9408)
        m->attemptBAD_DELTA_CRCfix();
}

// The archive's analysis writers: thumbnail caches and repairs.
void AddArchiveAnalysisRows(std::vector<Row>& rows)
{
    const auto next = [](Folder& f) {
        // The new version must be the first in the list, as the newest comes first. Looking at the
        // start alone lets the check pass whether or not the cut record was kept behind it.
        return SaveThumbnail(f, "1.9") == 0 && ThumbnailVersions(f).rfind("1.9;", 0) == 0;
    };
    rows.push_back({"thumbnail cache created with its first record",
                    [](Folder& f) { fs::create_directories(ArchiveFolder(f)); },
                    [](Folder& f) { SaveThumbnail(f, "1.1"); },
                    ThumbnailVersions, next, nullptr});
    rows.push_back({"thumbnail cache record appended",
                    [](Folder& f) {
                        fs::create_directories(ArchiveFolder(f));
                        Require(SaveThumbnail(f, "1.1") == 0);
                    },
                    [](Folder& f) { SaveThumbnail(f, "1.2"); },
                    ThumbnailVersions, next, nullptr});
    const auto saveNext = [](Folder& f) {
        auto m = ArchiveWriter(f);
        return SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "next") == 0 &&
               ResolvedRevisions(*m, "aaaaaaaa", "f.c").find(":next") != std::string::npos;
    };
    rows.push_back({"orphaned data file record hidden",
                    OrphanedRecord,
                    [](Folder& f) {
                        ArchiveReader(f)->removeOrphanedDeltaFileRevision(ArchiveDirectory("aaaaaaaa"), S("f.c"), S("1.2"), true);
                    },
                    [](const Folder& f) {
                        ArchiveWriter(f);  // a lock left by the crash is stale
                        return ArchiveFiles(f, true);
                    },
                    saveNext, nullptr});
    // The data file is repaired first: a crash between the two files
    // leaves the data file's header repaired alone.
    rows.push_back({"delta size repaired in both headers",
                    DeltaSizeLost, RepairDeltaSize, DeltaSizes,
                    [](Folder& f) {
                        auto m = ArchiveWriter(f);
                        return SaveThrough(*m, "aaaaaaaa", "f.c", "1.1", "next") == 0;
                    },
                    [](const std::string& state) { return state.rfind("data ", 0) == 0 && state.find(" info 0") != std::string::npos; }});
}

std::vector<Row> Rows()
{
    // The further write of each row is run on whatever a crash has left: old content, new content
    // or an allowed state in between. Its check may therefore demand only what holds in all of
    // these cases, which is why many look for a part of the text and not for an exact one.
    std::vector<Row> rows;
    rows.push_back({"server list file",
                    [](Folder& f) { Require(WriteServerList(f, {"old"})); },
                    [](Folder& f) { WriteServerList(f, {"new", "more"}); },
                    ServerList,
                    [](Folder& f) { return WriteServerList(f, {"next"}) && ServerList(f) == "next;"; },
                    nullptr});
    rows.push_back({"repository base file",
                    [](Folder& f) { Require(WriteBranches(f, {"Main"})); },
                    [](Folder& f) { WriteBranches(f, {"Main", "dev"}); },
                    Branches,
                    [](Folder& f) { return WriteBranches(f, {"Main", "qa"}) && Branches(f) == "Main;qa;"; },
                    nullptr});
    rows.push_back({"object file",
                    [](Folder& f) { Require(WriteObject(f, "old")); },
                    [](Folder& f) { WriteObject(f, "new"); },
                    Object,
                    [](Folder& f) { return WriteObject(f, "next") && Object(f).rfind("next:", 0) == 0; },
                    nullptr});
    rows.push_back({"object rollback to its savepoint",
                    [](Folder& f) { Require(WriteObject(f, "saved") && WriteObject(f, "current")); },
                    [](Folder& f) { f.db.RollbackRepositoryObj(f.repo, true); },
                    Object,
                    [](Folder& f) { return WriteObject(f, "next") && Object(f).rfind("next:", 0) == 0; },
                    nullptr});
    rows.push_back({"event file created by its first append",
                    [](Folder&) {},
                    [](Folder& f) { Append(f, "Main", SCMEventAddedToRepository, "made"); },
                    Events,
                    [](Folder& f) { return Append(f, "a.c", SCMEventCheckedIn, "next") && Events(f).find("/next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"event append of two records at once",
                    [](Folder& f) { Require(Append(f, "Main", SCMEventAddedToRepository, "made")); },
                    [](Folder& f) { AppendTwo(f, "one", "two"); },
                    Events,
                    [](Folder& f) {
                        return Append(f, "a.c", SCMEventCheckedIn, "next") && Events(f).find("/next;") != std::string::npos;
                    },
                    nullptr});
    rows.push_back({"event file repair",
                    [](Folder& f) {
                        Require(Append(f, "Main", SCMEventAddedToRepository, "made") &&
                                Append(f, "a.c", SCMEventCheckedIn, "kept"));
                        Bytes bytes = ReadAll(f.EventFile().GetSafeStringPtr());
                        // Takes off the last 4 bytes, the length of 0 that closes the file. In its
                        // place come a length of 40 and a single byte, as an append that was torn
                        // would leave it; the repair has to drop these and keep both records
                        // before them.
                        bytes.resize(bytes.size() - 4);
                        PutU32(bytes, 40);  // a record that runs past the end
                        bytes.push_back(1);
                        WriteAll(f.EventFile().GetSafeStringPtr(), bytes);
                    },
                    [](Folder& f) { RepairEvents(f); },
                    Events,
                    [](Folder& f) {
                        // The repair is run once more, as the crash may have left the file damaged
                        // and an append needs a sound end. That "next" stands directly behind
                        // "kept" shows that nothing of the torn record is left in between.
                        return RepairEvents(f) && Append(f, "a.c", SCMEventCheckedIn, "next") &&
                               Events(f).find("/kept;a.c/4//next;") != std::string::npos;
                    },
                    nullptr});
    rows.push_back({"event file upgrade from version 2",
                    WriteVersion2EventFile,
                    [](Folder& f) {
                        CSCMEventList list;
                        CRepositoryDatabase::ReadSCMEventListForFileFromFile(f.EventFile(), CKRString(), false, list,
                                                                             true, 0, nullptr, SCMEventUnknown);
                    },
                    EventsOfAnyVersion,
                    [](Folder& f) {
                        // The last argument is true, unlike in Append(), because the file may
                        // still be in version 2 at this point. Either way the outcome must be a
                        // version 3 file with the comment in UTF-8 and the new record behind it.
                        return CRepositoryDatabase::WriteSCMEventInfoToFile(f.EventFile(), "a.c",
                                                                            *Event(SCMEventCheckedIn, "next"), true) &&
                               EventsOfAnyVersion(f) == "v3:Main/1//caf\xC3\xA9;a.c/4//next;";
                    },
                    nullptr});
    rows.push_back({"label applied again to a repository",
                    [](Folder& f) {
                        // The label is stored as "Release" and applied again as "RELEASE", so the
                        // two spellings have to count as one label. The old record goes, the new
                        // one is at the end: "a.c/4//other;Main/8/RELEASE/second;".
                        Require(Append(f, "Main", SCMEventLabeled, "first", "Release") &&
                                Append(f, "a.c", SCMEventCheckedIn, "other"));
                    },
                    [](Folder& f) {
                        // The cast to the derived class holds because Event() constructs the
                        // object from the type passed to it. The temporary lives until the
                        // statement ends, so the reference stays good during the call.
                        f.db.ReplaceSCMEventLabeledInfo(
                            f.repo, static_cast<CSCMEventLabeled&>(*Event(SCMEventLabeled, "second", "RELEASE")));
                    },
                    Events,
                    [](Folder& f) { return Append(f, "a.c", SCMEventCheckedIn, "next") && Events(f).find("/next;") != std::string::npos; },
                    // Applied twice, never lost: the new record lands before the old is removed.
                    [](const std::string& state) {
                        return state == "Main/8/Release/first;a.c/4//other;Main/8/RELEASE/second;";
                    }});
    rows.push_back({"events of a destroyed file removed in place",
                    [](Folder& f) {
                        // Two records of gone.c stand on either side of one of a.c. So the removal
                        // has to skip a record and go on after it, and the end result is
                        // "a.c/4//a1;".
                        Require(Append(f, "gone.c", SCMEventCheckedIn, "g1") && Append(f, "a.c", SCMEventCheckedIn, "a1") &&
                                Append(f, "gone.c", SCMEventCheckedIn, "g2"));
                    },
                    [](Folder& f) { f.db.RemoveSCMEventsForDestroyedRepoOrFile(f.repo, "gone.c"); },
                    Events,
                    [](Folder& f) { return Append(f, "a.c", SCMEventCheckedIn, "next") && Events(f).find("/next;") != std::string::npos; },
                    // Record by record: the first may be gone before the second.
                    [](const std::string& state) { return state == "a.c/4//a1;gone.c/4//g2;"; }});
    rows.push_back({"pending events of a commit session",
                    [](Folder& f) {
                        // Folder creates only Main's archive directory. The session also writes an
                        // event file for src, whose directory aaaaaaab has to exist before.
                        fs::create_directory(f.Path("aaaaaaab"));
                        Require(Append(f, "Main", SCMEventAddedToRepository, "made") &&
                                Append(f, "gone.c", SCMEventCheckedIn, "g1"));
                    },
                    [](Folder& f) { WritePendingEvents(f); },
                    MainAndSrcEvents,
                    [](Folder& f) {
                        return Append(f, "a.c", SCMEventCheckedIn, "next") &&
                               MainAndSrcEvents(f).find("/next;|") != std::string::npos;
                    },
                    // Event file by event file, the removal before the run it
                    // belongs to.
                    [](const std::string& state) {
                        // In the first state gone.c's record is removed and nothing has been
                        // added. In the second Main's file is finished with the check-in and the
                        // label, and the part behind the bar is still empty because the file of
                        // src comes last.
                        return state == "Main/1//made;|" || state == "Main/1//made;a.c/4//a2;Main/8/L/lab;|";
                    }});
    rows.push_back({"unique-name file",
                    [](Folder& f) { Require(CRepositoryDatabase::WriteLastUniqueNameFile(f.File("Main_uniq.rpo"), "aaaaaaab")); },
                    [](Folder& f) { CRepositoryDatabase::WriteLastUniqueNameFile(f.File("Main_uniq.rpo"), "aaaaaaac"); },
                    UniqueName,
                    [](Folder& f) {
                        return CRepositoryDatabase::WriteLastUniqueNameFile(f.File("Main_uniq.rpo"), "aaaaaaad") &&
                               UniqueName(f) == "aaaaaaad";
                    },
                    nullptr});
    rows.push_back({"label file",
                    [](Folder& f) { Require(WriteLabels(f, {"Beta"})); },
                    [](Folder& f) { WriteLabels(f, {"Beta", "Release"}); },
                    Labels,
                    [](Folder& f) { return WriteLabels(f, {"Gold"}) && Labels(f) == "Gold;"; },
                    nullptr});
    rows.push_back({"security file",
                    [](Folder& f) { Require(WriteSecurity(f, {0}, 1)); },
                    [](Folder& f) { WriteSecurity(f, {0, 2}, 3); },
                    Security,
                    [](Folder& f) { return WriteSecurity(f, {1}, 2) && Security(f) == "own 2;defaults 1;"; },
                    nullptr});
    rows.push_back({"configuration file",
                    [](Folder& f) { WriteAll(f.Path("vkscm.conf"), Bytes{'a', ':', '1', '\n'}); },
                    [](Folder& f) { SetSetting(f, "b", "2"); },
                    Settings,
                    [](Folder& f) { return SetSetting(f, "c", "3") && Settings(f).find("c=3;") != std::string::npos; },
                    nullptr});
    rows.push_back({"new mainline",
                    [](Folder& f) { fs::create_directory(f.Path("new")); },
                    [](Folder& f) { CreateMainline(f); },
                    NewMainline,
                    [](Folder& f) {
                        // What can be done next depends on the crash. Without a base file the
                        // creation must be possible again over whatever is lying in the folder.
                        // With one, the mainline counts as complete and has to accept an ordinary
                        // write, here its label file.
                        if (NewMainline(f) == "no mainline")
                            return CreateMainline(f) && NewMainline(f) != "no mainline";
                        unsigned int crc = 0;
                        CSCMLabelList labels;
                        return CRepositoryDatabase::ReadRepositoryLabelFile(f.File("new/New_lbls.rpo"), labels, crc,
                                                                            false) &&
                               CRepositoryDatabase::WriteRepositoryLabelFile(f.File("new/New_lbls.rpo"), labels, crc,
                                                                             false);
                    },
                    nullptr});
    auto archive = std::make_shared<ArchiveObjects>();
    // The objects are destroyed and constructed again at the same address, so the pointer that the
    // lambdas hold stays valid. The archive rows share this one pair; a preparation that left out
    // this call would begin with the file names and backups of the row before it.
    const auto fresh = [archive] { archive->~ArchiveObjects(); new (archive.get()) ArchiveObjects(); };
    // The further write in the data file rows stores revision 1.9, a number that no row's
    // preparation or writer uses. Finding "1.9=next;" thus proves a new record and not one that
    // was there already.
    rows.push_back({"archive data file: first record",
                    [fresh](Folder&) { fresh(); },
                    [archive](Folder& f) { SaveRecord(f, *archive, "1.1", "alpha"); },
                    DataRecords,
                    [archive](Folder& f) { return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"archive data file: record appended",
                    [archive, fresh](Folder& f) { fresh(); Require(SaveRecord(f, *archive, "1.1", "alpha") == 0); },
                    [archive](Folder& f) { SaveRecord(f, *archive, "1.2", "beta"); },
                    DataRecords,
                    [archive](Folder& f) { return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"archive data file: commit reverted",
                    [archive, fresh](Folder& f) {
                        fresh();
                        // 1.2 is saved without a commit and then committed by hand, because
                        // SaveRecord would drop the backup after its own commit. With the backup
                        // kept, the revert can take the file from "1.1=alpha;1.2=beta;" back to
                        // "1.1=alpha;".
                        Require(SaveRecord(f, *archive, "1.1", "alpha") == 0 && SaveRecord(f, *archive, "1.2", "beta", false) == 0 &&
                                archive->data.commitRevision() == 0);
                    },
                    [archive](Folder&) { archive->data.revertRevision(); },
                    DataRecords,
                    [archive](Folder& f) { return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"archive data file: pending copy committed",
                    [archive, fresh](Folder& f) {
                        fresh();
                        Require(SaveRecord(f, *archive, "1.1", "alpha") == 0);
                        fs::create_directories(ArchiveFolder(f) + "~pending");
                    },
                    [archive](Folder& f) {
                        // The new revision goes through three places: the work copy, the copy in
                        // the "~pending" folder, and the segment itself. Each call needs the file
                        // that the one before it made, so the chain stops at the first failure,
                        // and the backup is dropped only when the last one has succeeded.
                        if (SaveRecord(f, *archive, "1.2", "beta", false) == 0 &&
                            archive->data.qpendingRevision(S("f.bin"), S(ArchiveFolder(f)), 0) == 0 &&
                            archive->data.commitpendingRevision(S("f.bin"), S(ArchiveFolder(f)), 0) == 0)
                            archive->data.removeBackupFile();
                    },
                    DataRecords,
                    [archive](Folder& f) {
                        // A pending copy that the crash left is removed first, so the next save
                        // starts from the segment alone. The result is not checked, as there may
                        // be nothing to remove.
                        archive->data.removePendingFile(S("f.bin"), S(ArchiveFolder(f)), 0);
                        return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos;
                    },
                    nullptr});
    rows.push_back({"archive data file: record removed",
                    [archive, fresh](Folder& f) {
                        fresh();
                        Require(SaveRecord(f, *archive, "1.1", "alpha") == 0 && SaveRecord(f, *archive, "1.2", "beta") == 0 &&
                                SaveRecord(f, *archive, "1.3", "gamma") == 0);
                    },
                    [archive](Folder& f) {
                        // The record to remove is the middle one of three. Records before and
                        // after it are then there to show whether they can still be read once the
                        // file has been rewritten.
                        archive->data.setRevisionNum(S("1.2"));
                        archive->data.m_newRevisionNum.Empty();
                        archive->info.m_versionIndex = 0;
                        // The removal works on a copy, and the commit puts that in place. The
                        // backup is removed last and only after a successful commit, since until
                        // then it is the way back.
                        if (archive->data.removeSpecificRevision(S("f.bin"), S(ArchiveFolder(f)), false) == 0 &&
                            archive->data.commitRevision() == 0)
                            archive->data.removeBackupFile();
                    },
                    DataRecords,
                    [archive](Folder& f) { return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"archive data file: header value rewritten",
                    [archive, fresh](Folder& f) {
                        fresh();
                        Require(SaveRecord(f, *archive, "1.1", "alpha") == 0 && SaveRecord(f, *archive, "1.2", "beta") == 0);
                    },
                    [](Folder& f) {
                        // "alpha" was stored with a size of 5, so 4 is a value that really changes
                        // the header. The new value has as many digits as the old one.
                        CSCMArchiveObj::updateHeaderValueForRevision(S(SegmentPath(f)), S("1.1"), S("Delta Size:  "), S("4"), false);
                    },
                    DataRecords,
                    [archive](Folder& f) { return SaveRecord(f, *archive, "1.9", "next") == 0 && DataRecords(f).find("1.9=next;") != std::string::npos; },
                    nullptr});
    rows.push_back({"archive info file: first revision",
                    [fresh](Folder&) { fresh(); },
                    [archive](Folder& f) { SaveInfoRevision(f, *archive, "1.1", ""); },
                    InfoState,
                    [archive](Folder& f) { return SaveInfoRevision(f, *archive, "1.1", "") == 0 && !InfoState(f).empty(); },
                    nullptr});
    rows.push_back({"archive info file: revision appended with a label that moves",
                    [archive, fresh](Folder& f) { fresh(); Require(SaveInfoRevision(f, *archive, "1.1", "L") == 0); },
                    [archive](Folder& f) { SaveInfoRevision(f, *archive, "1.1", "L"); },
                    InfoState,
                    [archive](Folder& f) { return SaveInfoRevision(f, *archive, "1.1", "N") == 0 && InfoState(f).find("N@") != std::string::npos; },
                    nullptr});
    // Two revisions, their offsets those of a data file of 50 bytes.
    const auto twoRevisions = [archive, fresh](Folder& f) {
        fresh();
        fs::create_directories(ArchiveFolder(f));
        WriteAll(SegmentPath(f), Bytes(50, 'x'));
        Require(SaveInfoRevision(f, *archive, "1.1", "L") == 0 && SaveInfoRevision(f, *archive, "1.1", "") == 0);
    };
    const auto commentAgain = [](Folder& f) {
        // The state is compared with itself before the update, as it depends on the row and on the
        // crash. The comment goes to 1.1, which each of these rows keeps; the one that removes a
        // header takes 1.2.
        const std::string before = InfoState(f);
        return UpdateInfo(f, "1.1", [](CSCMArchiveInfoFile& i) { i.addComment(S("again")); }) == 0 &&
               InfoState(f) != before && InfoState(f) != kUnreadable;
    };
    rows.push_back({"archive info file: action group added",
                    twoRevisions,
                    [](Folder& f) { UpdateInfo(f, "1.2", [](CSCMArchiveInfoFile& i) { i.addComment(S("note")); }); },
                    InfoState, commentAgain, nullptr});
    rows.push_back({"archive info file: label moved",
                    twoRevisions,
                    [](Folder& f) { UpdateInfo(f, "1.2", [](CSCMArchiveInfoFile& i) { i.addLabel(S("L")); }, true); },
                    InfoState, commentAgain, nullptr});
    rows.push_back({"archive info file: file type of every revision",
                    twoRevisions,
                    [](Folder& f) { UpdateInfo(f, "1.1", [](CSCMArchiveInfoFile& i) { i.updateFileType(3); }); },
                    InfoState, commentAgain, nullptr});
    rows.push_back({"archive info file: revision header removed",
                    twoRevisions,
                    [](Folder& f) {
                        CSCMArchiveInfoFile info;
                        info.setRevisionNum(S("1.2"));
                        if (info.removeSpecificRevision(S("f.bin"), S(ArchiveFolder(f)), false) == 0 && info.commitRevision() == 0)
                            info.removeBackupFile();
                    },
                    InfoState, commentAgain, nullptr});
    rows.push_back({"archive info file: offsets synced",
                    twoRevisions,
                    [](Folder& f) {
                        CKRStringList revisions;
                        revisions.AddStringToList(CKRString("1.2"));
                        CAdvDynamicArray offsets(4);
                        // The offset 99 belongs to "1.2", as the two lists are matched by
                        // position. It differs from what twoRevisions stored, so the sync has
                        // something to write, and InfoState prints the offset of each revision.
                        uint32_t offset = 99;
                        offsets.InsertItemsAt(1, 0x7FFFFFFF, &offset);
                        CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(S(ArchiveFolder(f) + "f.bin.info"), &revisions,
                                                                                &offsets, nullptr, false, nullptr, nullptr);
                    },
                    InfoState, commentAgain, nullptr});
    rows.push_back({"client hidden file created",
                    [](Folder&) {},
                    [](Folder& f) { CSCMClientHiddenFile(f.File("")).CreateHiddenFile("Dev", "Top/sub"); },
                    HiddenFile,
                    [](Folder& f) {
                        // The whole text is compared here: creating the file again must replace
                        // what was there. A line left over from the earlier "Dev" content would
                        // make the check fail.
                        return CSCMClientHiddenFile(f.File("")).CreateHiddenFile("Qa", "Top") &&
                               HiddenFile(f) == "SCMBranch=Qa\nSCMRepository=Top\n";
                    },
                    nullptr});
    rows.push_back({"client hidden file record update",
                    [](Folder& f) {
                        // Two records are prepared and only the one for a.txt is updated, from 1
                        // to 3. The branch lines and the record of b.txt have to come through the
                        // rewrite unchanged.
                        Require(CSCMClientHiddenFile(f.File("")).CreateHiddenFile("Dev", "Top") &&
                                UpdateHiddenRecord(f, "a.txt", 1) && UpdateHiddenRecord(f, "b.txt", 2));
                    },
                    [](Folder& f) { UpdateHiddenRecord(f, "a.txt", 3); },
                    HiddenFile,
                    [](Folder& f) {
                        return UpdateHiddenRecord(f, "c.txt", 4) &&
                               HiddenFile(f).find("c.txt;4;;1000000000;\n") != std::string::npos;
                    },
                    nullptr});
    rows.push_back({"pending changelist file",
                    [](Folder& f) { Require(SavePending(f, {1})); },
                    [](Folder& f) { SavePending(f, {1, 2}); },
                    Changelists,
                    [](Folder& f) { return SavePending(f, {3}) && Changelists(f) == "P:3|C:"; },
                    nullptr});
    rows.push_back({"pending changelist file repaired from its savepoint",
                    [](Folder& f) {
                        // The first save becomes the savepoint when the second replaces it. Once
                        // the second is cut by 5 bytes, only the list with 9 is whole, and that is
                        // what the repair has to bring back: "P:9|C:".
                        Require(SavePending(f, {9}) && SavePending(f, {1, 2}));
                        CutTail(f.File("Main_pendcl.rpo"), 5);
                    },
                    [](Folder& f) {
                        CSCMChangelistList list;
                        f.db.ReadPendingChangelists(list, 2);
                    },
                    Changelists,
                    [](Folder& f) { return SavePending(f, {3}) && Changelists(f) == "P:3|C:"; },
                    nullptr});
    // A move appends to the history first and rewrites the pending file
    // after: in between the changelist is in both.
    rows.push_back({"first changelist moved into a new history",
                    [](Folder& f) { Require(SavePending(f, {1, 2})); },
                    [](Folder& f) { Commit(f, 1); },
                    Changelists,
                    [](Folder& f) { return Commit(f, 2) && Changelists(f).find("|C:2") != std::string::npos; },
                    [](const std::string& state) { return state == "P:1,2|C:1"; }});
    // The history begins with 9, so committing 2 always puts it in front of something and the
    // check can ask for "|C:2," with the comma. In the row before this one the history may have
    // been empty, and 2 may stand alone.
    rows.push_back({"changelist moved into the history",
                    [](Folder& f) { Require(SavePending(f, {1, 2}) && SaveHistory(f, {9})); },
                    [](Folder& f) { Commit(f, 1); },
                    Changelists,
                    [](Folder& f) { return Commit(f, 2) && Changelists(f).find("|C:2,") != std::string::npos; },
                    [](const std::string& state) { return state == "P:1,2|C:1,9"; }});
    // Committing the same changelist again after a crash anywhere in its
    // move leaves it committed once and no longer pending.
    rows.push_back({"changelist committed again after a crash",
                    [](Folder& f) { Require(SavePending(f, {1, 2})); },
                    [](Folder& f) { Commit(f, 1); },
                    Changelists,
                    [](Folder& f) {
                        // The result is ignored on purpose: where the first attempt had already
                        // finished, there is no pending changelist 1 left and the call may fail.
                        // What counts is the state afterwards, with 1 once in the history and only
                        // 2 pending.
                        Commit(f, 1);
                        return Changelists(f) == "P:2|C:1";
                    },
                    [](const std::string& state) { return state == "P:1,2|C:1"; }});
    rows.push_back({"committed history rewrite",
                    [](Folder& f) { Require(SaveHistory(f, {1})); },
                    [](Folder& f) { SaveHistory(f, {1, 2}); },
                    Changelists,
                    [](Folder& f) { return SaveHistory(f, {1, 2, 3}) && Changelists(f) == "P:|C:3,2,1"; },
                    nullptr});
    rows.push_back({"committed history repair of a torn append",
                    [](Folder& f) {
                        Require(SaveHistory(f, {1, 2}));
                        Bytes file = ReadAll(f.Path("Main_commcl.rpo"));
                        // The four bytes 30 00 00 00 are a little-endian length of 48, followed by
                        // only 2 bytes of the record they announce. The repair has to cut off this
                        // tail and keep the changelists 1 and 2 before it.
                        file.insert(file.end(), {0x30, 0, 0, 0, 7, 7});
                        WriteAll(f.Path("Main_commcl.rpo"), file);
                    },
                    [](Folder& f) {
                        CSCMChangelistList list;
                        int pages = 0;
                        f.db.ReadCommittedChangelists(list, 0, 0, pages, 2, CKRString(), CKRString());
                    },
                    Changelists,
                    [](Folder& f) { return SaveHistory(f, {1, 2, 3}) && Changelists(f) == "P:|C:3,2,1"; },
                    nullptr});
    rows.push_back({"branch event file append",
                    [](Folder& f) { Require(AppendBranchEvent(f, "made")); },
                    [](Folder& f) { AppendBranchEvent(f, "renamed"); },
                    BranchEvents,
                    [](Folder& f) {
                        return AppendBranchEvent(f, "next") && BranchEvents(f).find("/next;") != std::string::npos;
                    },
                    nullptr});
    rows.push_back({"branch event file repair",
                    [](Folder& f) {
                        Require(AppendBranchEvent(f, "kept") && AppendBranchEvent(f, "torn"));
                        // The cut of 10 bytes reaches into the second record, so "torn" can no
                        // longer be read. The repair has to give up that record and close the file
                        // again behind "kept".
                        CutTail(BranchEventFile(f), 10);
                    },
                    [](Folder& f) {
                        CSCMEventList list;
                        f.db.ReadSCMEventListForBranch(4, list, 2);
                    },
                    BranchEvents,
                    [](Folder& f) {
                        CSCMEventList list;
                        // The repair is run again before the append, as the crash may have struck
                        // before the first one was finished. The exact text shows that "torn" is
                        // gone and "next" follows directly after "kept".
                        return f.db.ReadSCMEventListForBranch(4, list, 2) && AppendBranchEvent(f, "next") &&
                               BranchEvents(f) == "/17//kept;/17//next;";
                    },
                    nullptr});
    rows.push_back({"global repository list rebuilt by the cache load",
                    MainlineWithoutGlobalList,
                    [](Folder& f) { LoadCache(f); },
                    GlobalList,
                    [](Folder& f) { return LoadCache(f) && GlobalList(f) == "Main:1|src:0|"; },
                    // File by file: one may be there before the other.
                    [](const std::string& state) { return state.find(kUnreadable) == std::string::npos; }});
    rows.push_back({"global list entry given back its record id by a repair",
                    GlobalListWithOnlyARenamedEntry,
                    RepairGlobalList,
                    RenamedEntry,
                    [](Folder& f) {
                        // The cut repair is completed first; only then is there an id to carry
                        // over. The rewrite that follows reads the object and keeps its id, so the
                        // check covers both the repaired id and a normal write after it.
                        RepairGlobalList(f);
                        return RewriteRenamedEntry(f, "next") && RenamedEntry(f) == "4294967295:next";
                    },
                    nullptr});
    rows.push_back({"commit session: objects and events",
                    MainlineWithSrcAndDoc,
                    [](Folder& f) { CommitComments(f, "new"); },
                    CommentsAndEvents,
                    [](Folder& f) {
                        // Only the two comments at the start are compared. The number of label
                        // events behind them depends on whether the cut session had been finished.
                        return CommitComments(f, "next") &&
                               CommentsAndEvents(f).rfind("next;next;", 0) == 0;
                    },
                    // The objects and their history in one write: old or new.
                    nullptr});
    rows.push_back({"commit session: a repository destroyed",
                    [](Folder& f) {
                        // doc holds an archived file, which goes with its directory.
                        MainlineWithSrcAndDoc(f);
                        CSCMArchiveObjMgr manager(f.File("m"), CKRString(), false, false);
                        Require(SaveThrough(manager, "aaaaaaac", "guide.txt", "1.0", "one", -1) == 0);
                    },
                    [](Folder& f) {
                        CommitInMainline(f, [](CRepositoryCache& cache, CRepositoryCacheCommitSession& session) {
                            session.AddPendingObjectDestruct(cache.FindRepositoryObj("Main/doc", 0));
                        });
                    },
                    DocInMainline,
                    [](Folder& f) { return CommitComments(f, "next") && DocInMainline(f) != kUnreadable; },
                    // Step by step: Main first, then the global list, then
                    // doc's files and directory.
                    [](const std::string& state) {
                        return state == "src,|doc,src,|doc directory" || state == "src,|src,|doc directory";
                    }});
    AddServerListFileRows(rows);
    AddFramedFileRows(rows);
    AddArchiveAnalysisRows(rows);
    AddArchiveManagerRows(rows);
    AddMainlineTableRows(rows);
    return rows;
}

}  // namespace

TEST(CrashPoints, EveryWriterLeavesOldOrNewContentAtEveryStep)
{
    // Lives until the test ends, so what the writers and readers log about the damaged and cut
    // files is caught for the whole run.
    LogCapture quiet;
    crashpoints::RunCrashRows(Rows(), kMostSteps);
}

// ---- the check of a committed write's staged copies --------------------------------

namespace {

std::string FileBytes(const std::string& path)
{
    // A file that cannot be opened gives the empty string, the same as an empty file. A caller for
    // whom the difference matters has to check that the file exists first.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutBytes(const std::string& path, const std::string& bytes)
{
    // The file is truncated and written again in place, not replaced by a new one. If the path
    // were a link, the bytes would go to the file behind it, so the tests use this only on regular
    // files and before any link is put there.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file under the mainline "m" (pending folders included) with its
// bytes, a link as "<link>".
std::map<std::string, std::string> MainlineFiles(const Folder& f)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(f.Path("m"))) {
        const std::string name = entry.path().string().substr(f.Path("m").size());
        // The link has to be tested first, because is_regular_file follows it and would record the
        // bytes of the file outside. Directories are not recorded, so an empty folder that appears
        // or vanishes does not show in a comparison.
        if (entry.is_symlink())
            files[name] = "<link>";
        else if (entry.is_regular_file())
            files[name] = FileBytes(entry.path().string());
    }
    return files;
}

bool JournalIsValid(const Folder& f)
{
    // The names of the folders are read because the call returns them; only the verdict counts
    // here. A journal that is missing or cut short does not give eValid, so this is true only once
    // the journal has been written whole.
    std::vector<std::string> names;
    return archivejournal::ReadSessionJournal(S(f.Path("m/")), names) == archivejournal::EJournal::eValid;
}

// Main and Main/src commented "old", then a write commenting them "new"
// (with a label event of src) ended by a crash right after its commit
// point: the journal is whole and no staged copy was put in place yet.
// Found once, then copied into each folder.
void WriteCutAfterItsCommitPoint(Folder& f)
{
    static crashpoints::SnapshotFolder saved;
    // Being static, the lambda runs on the first call only, and later calls copy the state it
    // found. saved is static too and stands before it, since the returned path lies inside that
    // folder, while first and its files are gone when the lambda ends.
    static const std::string cut = [&] {
        Folder first;
        MainlineWithSrcAndDoc(first);
        Require(CommitComments(first, "old"));
        const std::string snapshot = saved.Path("old");
        Require(crashpoints::CopyTree(first.Path("m"), snapshot));
        const std::string oldMain = FileBytes(first.Path("m/aaaaaaaa/aaaaaaaa.rpo"));
        // The steps are tried upwards from 1, each from the same old mainline, and the first that
        // leaves a valid journal is taken. That is the earliest crash after the commit point; one
        // step sooner the journal was not yet whole.
        for (unsigned int step = 1; step < 200; ++step) {
            Require(crashpoints::RestoreTree(snapshot, first.Path("m")));
            const testsupport::ChildTemporaries temporaries;
            // Flushed before the fork, so that buffered output is not held by both processes and
            // printed twice.
            fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                temporaries.Take();
                SetLogSink([](const KRLogRecord&) {});
                // The crash is armed in the child and directly before the write, so the steps are
                // counted from its beginning and the parent is never hit. Only files below this
                // folder count.
                CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, first.Path(""));
                CommitComments(first, "new");
                // _exit and not return: the destructors must not run in the child, as that of its
                // copy of first would delete the folder the parent still works in. The status 0
                // tells the parent that the write came to its end without a crash.
                _exit(0);
            }
            int status = 0;
            // The child must have ended at the armed step. An exit status of 0 means that the
            // write was completed before a valid journal was ever seen, and then there is no state
            // to hand out.
            Require(waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode);
            if (JournalIsValid(first)) {
                // Main's object file still has its old bytes, so the staged copies were not yet
                // moved into place. Without this check the tests below could start from a write
                // that is partly finished.
                Require(FileBytes(first.Path("m/aaaaaaaa/aaaaaaaa.rpo")) == oldMain);
                const std::string state = saved.Path("cut");
                Require(crashpoints::CopyTree(first.Path("m"), state));
                return state;
            }
        }
        // This throws, so the return below is there only to give the lambda a value on each path.
        // As the initialisation of cut has then failed, the next call would try it again.
        Require(false);
        return std::string();
    }();
    Require(crashpoints::CopyTree(cut, f.Path("m")));
}

// The journal of the mainline rewritten in the layout without sums.
void RewriteMainlineJournalInOldLayout(const Folder& f)
{
    std::vector<std::string> folders;
    // The folder names are taken from the existing journal, so the rewritten one lists the same
    // folders in the same order. Only the layout changes, and with it the sums are gone.
    Require(archivejournal::ReadSessionJournal(S(f.Path("m/")), folders) == archivejournal::EJournal::eValid);
    PutBytes(f.Path("m/~pending/session~journal"), testsupport::OldLayoutJournal("repository files", folders));
}

}  // namespace

// A committed write of repository files whose staged copies were damaged
// or replaced after its commit point: two object files swapped between
// their folders, one with a zeroed run, one that is a symbolic link or a
// hard link to a file outside, and a staged history append with a damaged
// byte. Neither the load's finisher nor a second try puts anything in
// place: every file of the mainline stays as it was (journal and copies
// too), the file outside keeps its bytes, mode and owner, and the
// inspection names the copy.
TEST(StagedCopyCheck, ACommittedWriteWithACopyThatDoesNotCheckOutIsNotFinished)
{
    enum class Damage { Swapped, ZeroedRun, SymbolicLink, HardLink, History };
    for (const Damage damage : {Damage::Swapped, Damage::ZeroedRun, Damage::SymbolicLink, Damage::HardLink,
                                Damage::History}) {
        SCOPED_TRACE(static_cast<int>(damage));
        Folder f;
        WriteCutAfterItsCommitPoint(f);
        const std::string mainStaged = f.Path("m/aaaaaaaa/~pending/aaaaaaaa.rpo");
        const std::string srcStaged = f.Path("m/aaaaaaab/~pending/aaaaaaab.rpo");
        const std::string historyStaged = f.Path("m/aaaaaaab/~pending/aaaaaaab_event.rpo");
        ASSERT_TRUE(fs::exists(mainStaged) && fs::exists(srcStaged) && fs::exists(historyStaged));
        ScratchDir outside;
        const std::string outsideFile = outside.Path("secret");
        PutBytes(outsideFile, "outside bytes\n");
        ::chmod(outsideFile.c_str(), 0600);
        // The path that the inspection has to report. Four of the cases damage Main's staged
        // object file, and the one for the history sets its own path below.
        std::string named = mainStaged;
        switch (damage) {
        case Damage::Swapped: {
            const std::string main = FileBytes(mainStaged);
            // Each of the two files remains whole and readable in itself and is only in the wrong
            // folder. A check that merely reads the object file would accept both, so the bytes
            // must be compared with what the journal recorded for that place.
            PutBytes(mainStaged, FileBytes(srcStaged));
            PutBytes(srcStaged, main);
            break;
        }
        case Damage::ZeroedRun: {
            std::string bytes = FileBytes(mainStaged);
            // Eight bytes from the middle on are set to zero: in a file of 100 bytes those at 50
            // to 57. std::min keeps the range inside the file if it is shorter than that; the
            // length stays the same in any case.
            std::fill(bytes.begin() + static_cast<long>(bytes.size() / 2),
                      bytes.begin() + static_cast<long>(std::min(bytes.size(), bytes.size() / 2 + 8)), '\0');
            PutBytes(mainStaged, bytes);
            break;
        }
        case Damage::SymbolicLink:
            fs::remove(mainStaged);
            // The staged name now leads to a file outside the mainline. Moving it into place would
            // make that file part of the repository, and changing its mode through the link would
            // alter a file that the write does not own.
            fs::create_symlink(outsideFile, mainStaged);
            break;
        case Damage::HardLink:
            fs::remove(mainStaged);
            // A hard link looks like any regular file, and only its link count shows the second
            // name. A change of mode or owner made to the staged copy would reach the outside file
            // too, which is why both are compared at the end.
            ASSERT_EQ(::link(outsideFile.c_str(), mainStaged.c_str()), 0);
            break;
        case Damage::History: {
            std::string bytes = FileBytes(historyStaged);
            // One bit of a single byte is turned over, so the length and all other bytes are
            // right. Only a comparison of the content can notice it.
            bytes[bytes.size() / 2] ^= 0x01;
            PutBytes(historyStaged, bytes);
            named = historyStaged;
            break;
        }
        }
        struct stat outsideBefore {};
        ASSERT_EQ(::lstat(outsideFile.c_str(), &outsideBefore), 0);
        // Taken after the damage and before the inspection, so the comparison below covers the
        // inspection as well: neither it nor the finisher may change anything in the mainline.
        const auto before = MainlineFiles(f);

        const CRepositoryFilesCommit::SLeftover found = CRepositoryFilesCommit::Inspect(f.File("m"));
        EXPECT_EQ(found.kind, CRepositoryFilesCommit::ELeftover::eCommitted);
        EXPECT_EQ(std::string(found.failedCopy.GetSafeStringPtr()), named) << found.failedWhy;
        // The second attempt shows that the first left the refusal in force. If the first had
        // removed the journal or the damaged copy, the next could take the leftover for finished
        // or for nothing at all.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_FALSE(CRepositoryFilesCommit::FinishCut(f.File("m")));
        EXPECT_EQ(MainlineFiles(f), before);
        struct stat outsideAfter {};
        ASSERT_EQ(::lstat(outsideFile.c_str(), &outsideAfter), 0);
        EXPECT_EQ(outsideAfter.st_mode, outsideBefore.st_mode);
        EXPECT_EQ(outsideAfter.st_uid, outsideBefore.st_uid);
        EXPECT_EQ(FileBytes(outsideFile), "outside bytes\n");
    }
}

// A journal in the layout without sums, as a crash before an upgrade left
// it, proves none of its copies: with sound copies, and with the staged
// object files of Main and Main/src exchanged between their folders, the
// write is never finished (neither by the load's finisher nor by a second
// try), every file stays as it was, and the inspection names the journal.
TEST(StagedCopyCheck, AJournalWithoutSumsIsNeverFinished)
{
    for (const bool exchanged : {false, true}) {
        SCOPED_TRACE(exchanged ? "object files exchanged" : "sound copies");
        Folder f;
        WriteCutAfterItsCommitPoint(f);
        // The journal is exchanged after the cut state has been copied in and before the snapshot
        // below, so the old layout is part of what has to stay unchanged.
        RewriteMainlineJournalInOldLayout(f);
        if (exchanged) {
            const std::string mainStaged = f.Path("m/aaaaaaaa/~pending/aaaaaaaa.rpo");
            const std::string srcStaged = f.Path("m/aaaaaaab/~pending/aaaaaaab.rpo");
            const std::string main = FileBytes(mainStaged);
            PutBytes(mainStaged, FileBytes(srcStaged));
            PutBytes(srcStaged, main);
        }
        const auto before = MainlineFiles(f);
        const CRepositoryFilesCommit::SLeftover found = CRepositoryFilesCommit::Inspect(f.File("m"));
        EXPECT_EQ(found.kind, CRepositoryFilesCommit::ELeftover::eCommitted);
        EXPECT_TRUE(found.withoutSums);
        // With no sums to compare, no single copy can be named as the bad one, even when two of
        // them are exchanged. So the journal itself is reported, and the result is the same for
        // both rounds of the loop.
        EXPECT_EQ(std::string(found.failedCopy.GetSafeStringPtr()), f.Path("m/~pending/session~journal"));
        // Both ways to finish are tried on the same folder, the one used before a load and the
        // general one. Each must refuse, and the comparison afterwards covers what either of them
        // might have changed.
        EXPECT_FALSE(CRepositoryFilesCommit::FinishCutBeforeLoad(f.File("m")));
        EXPECT_FALSE(CRepositoryFilesCommit::FinishCut(f.File("m")));
        EXPECT_EQ(MainlineFiles(f), before);
    }
}

// A copy the journal records that is gone counts as put in place only when
// its live file shows it: an object file that holds the recorded bytes, a
// history whose records were revealed. The staged object file of Main/src
// or its history's staged append removed by hand: nothing is put in place
// and every file stays. Main/src's object file put in place, or its
// history's records revealed, before the crash: the write is finished
// whole. Every copy in place and only the journal left: the inspection
// finds just that, and the finisher removes it.
TEST(StagedCopyCheck, ACopyThatIsGoneCountsAsPlacedOnlyWhenItsFileShowsIt)
{
    Folder whole;
    MainlineWithSrcAndDoc(whole);
    // The same two commits as in WriteCutAfterItsCommitPoint, but without a crash. The text they
    // leave is the measure for the states that can be finished: a write completed later must not
    // differ from one that was never cut.
    ASSERT_TRUE(CommitComments(whole, "old") && CommitComments(whole, "new"));
    const std::string finished = CommentsAndEvents(whole);
    for (const std::string state : {"object removed", "history removed", "object placed", "history revealed",
                                    "all placed"}) {
        SCOPED_TRACE(state);
        Folder f;
        WriteCutAfterItsCommitPoint(f);
        const CKRString live = f.File("m/aaaaaaab/aaaaaaab.rpo");
        const std::string staged = f.Path("m/aaaaaaab/~pending/aaaaaaab.rpo");
        const CKRString history = f.File("m/aaaaaaab/aaaaaaab_event.rpo");
        const std::string stagedHistory = f.Path("m/aaaaaaab/~pending/aaaaaaab_event.rpo");
        if (state == "object removed") {
            fs::remove(staged);
        } else if (state == "history removed") {
            fs::remove(stagedHistory);
        } else if (state == "object placed") {
            // This is the move that the finisher would have made itself: the staged copy is gone
            // because the live file now has its bytes. In the case "object removed" the copy is
            // gone in the same way, but the live file still has the old ones.
            fs::rename(staged, live.GetSafeStringPtr());
        } else if (state == "history revealed") {
            CRepositoryDatabase::SEventAppendMark mark;
            // The mark has to be found first, as the staged file is needed for it and is deleted
            // at the end. Revealing then makes the appended records count in the live history,
            // which is what shows later that this copy was put in place.
            ASSERT_EQ(CRepositoryDatabase::FindStagedSCMEvents(history, S(stagedHistory), mark),
                      CRepositoryDatabase::EStagedEvents::eStaged);
            ASSERT_TRUE(CRepositoryDatabase::RevealStagedSCMEvents(history, S(stagedHistory), mark));
            fs::remove(stagedHistory);
        } else {
            // The journal is saved before the finisher runs, because a finished write removes the
            // pending folder with the journal in it. Putting both back gives the state of a crash
            // after the last copy was placed and before the journal was removed.
            const std::string journal = FileBytes(f.Path("m/~pending/session~journal"));
            ASSERT_TRUE(CRepositoryFilesCommit::FinishCut(f.File("m")));
            fs::create_directory(f.Path("m/~pending"));
            PutBytes(f.Path("m/~pending/session~journal"), journal);
        }
        const auto before = MainlineFiles(f);
        const CRepositoryFilesCommit::SLeftover found = CRepositoryFilesCommit::Inspect(f.File("m"));
        // In the cases "object placed" and "history revealed" one copy is in place and others are
        // still staged, so the inspection must not report the write as done.
        EXPECT_EQ(found.allPlaced, state == "all placed");
        if (state == "object removed" || state == "history removed") {
            EXPECT_EQ(std::string(found.failedCopy.GetSafeStringPtr()),
                      state == "object removed" ? staged : stagedHistory);
            // The reason is compared in part only; the full text is printed when a check fails.
            // That the copy is gone must be said, so that it is not mistaken for one that is there
            // and damaged.
            EXPECT_NE(found.failedWhy.find("is gone"), std::string::npos) << found.failedWhy;
            EXPECT_FALSE(CRepositoryFilesCommit::FinishCut(f.File("m")));
            EXPECT_EQ(MainlineFiles(f), before);
            // These two states can never be finished, so the checks below, which expect a complete
            // write, do not apply to them.
            continue;
        }
        EXPECT_TRUE(found.failedCopy.IsEmpty()) << found.failedCopy.GetSafeStringPtr() << " " << found.failedWhy;
        EXPECT_TRUE(CRepositoryFilesCommit::FinishCut(f.File("m")));
        // The folder that held the journal must be gone as well. If it stayed, a later load would
        // find a leftover again and have to inspect a write that is already complete.
        EXPECT_FALSE(fs::exists(f.Path("m/~pending")));
        EXPECT_EQ(CommentsAndEvents(f), finished);
    }
}
