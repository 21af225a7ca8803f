/*
 * Builds a repository on disk through the operations of the repository cache, on a calendar of its
 * own, and checks that a cache loaded afresh holds the same state. The wrappers around the
 * operations compare the returned status with the expected one through Expect, which collects
 * mismatches in one shared list, so a play goes on after a failed step and FailureText tells what
 * went wrong. The steps use files, names, labels and branches that earlier steps made, so their
 * order matters. Dump turns a cache into text, and ReloadAndCompare sets the texts from before and
 * after a reload against each other.
 */
#include "CacheScenario.h"
#include "CacheScenarioProperties.h"

#include "BaseRepositorySecurity.h"
#include "ChildProgram.h"
#include "KRClock.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMChangelistEvent.h"
#include "SCMCheckoutInfo.h"
#include "SCMLabel.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>

namespace
{
// OpenCache loads the mainline by this id, so it has to be the id that the newly created
// repository gave its mainline.
constexpr uint32_t kScenarioMainlineID = 1;

// A date of the scenario's calendar (GMT).
CVKDateTime On(short year, short month, short day, short hour = 12)
{
    // The hour is noon unless the caller gives one, so On(2019, 1, 3, 8) lies four hours before
    // On(2019, 1, 3). The steps use this to make a file's date older than the check-in.
    return CVKDateTime(year, month, day, hour, 0, 0);
}

// The quotes make an empty text visible in the dump and show blanks at its ends. The length comes
// from the string itself, so a zero byte inside would not cut the text short.
std::string Text(const CKRString& text)
{
    return "\"" + std::string(text.GetSafeStringPtr(), text.GetLength()) + "\"";
}

std::string Date(const CVKBaseDateTime& date)
{
    if (!date.IsDateTimeSet())
        return "unset";
    char text[40];
    // Seventeen significant digits are enough to tell any two different doubles apart, so a date
    // that changes only in its last bit across a reload still shows in the dump.
    std::snprintf(text, sizeof text, "%.17g", date.GetSeconds());
    return text;
}

std::string Hex(uint32_t value)
{
    // The longest result, 0xFFFFFFFF, takes ten characters and the closing zero, which fits in 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The bytes after the header of a request buffer, in hexadecimal.
std::string BodyHex(const CKRReqBuffer& buffer)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const unsigned char* bytes = buffer.GetBufferPtr();
    // The header is left out, so only the content that was written counts in a comparison. Each
    // byte gives two digits, the high half first: 0x3F becomes "3f".
    for (unsigned int i = CKRReqBuffer::kHeaderSize; i < buffer.GetLength(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

void DumpFile(std::ostringstream& out, const CRepositoryFile& file, const std::string& indent)
{
    // The casts to int make members of a character type print as numbers; the stream would
    // otherwise write them as characters, unreadable ones among them.
    out << indent << "file " << Text(file.m_name) << " id=" << file.m_nDBRecordID
        << " removed=" << int(file.m_bMarkedForDeletion) << " flags=" << Hex(file.m_nFlags)
        << " type=" << int(file.m_nFileType) << " keywords=" << int(file.m_nKeywordExpansion)
        << " size=" << file.m_nSize << " modified=" << Date(file.m_modifiedDate)
        << " checkin=" << Date(file.m_checkinDate) << " version=" << Text(file.m_currentVersion)
        << " state=" << file.m_nStateID << "\n";
    // Extended info, check-outs, shared files and custom values are optional parts, null when the
    // file has none. A missing part gives no line, so a part that is lost or gained in a reload
    // changes the text.
    if (const CRepositoryFileExtendedInfo* info = file.GetExtendedInfo())
        out << indent << "  archive " << Text(info->m_archiveName) << " renamed=" << Date(info->m_renameDate) << "\n";
    // The lists of the cache count from 1, so the loops run from 1 up to and including the count.
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* v = file.m_versions.FetchSCMVersionInfoAt(i);
        out << indent << "  version " << v->m_nLocalVersion << " internal=" << Text(v->m_internalVersion)
            << " crc=" << Hex(v->m_nContentCRC) << " date=" << Date(v->m_date) << " flags=" << Hex(v->m_nFlags)
            << " alt=" << Text(v->m_altVersion) << " source=" << Hex(v->m_nSourceBranch)
            << " promoted=" << Hex(v->m_nPromoteSourceBranch) << " state=" << v->m_nStateID << "\n";
    }
    if (const CSCMCheckoutInfoList* checkouts = file.GetCheckoutList()) {
        for (unsigned int i = 1; i <= checkouts->GetCount(); ++i) {
            const CSCMCheckoutInfo* c = checkouts->FetchSCMCheckoutInfoAt(i);
            out << indent << "  checkout " << Text(c->m_userName) << " date=" << Date(c->m_checkoutDate)
                << " version=" << Text(c->m_version) << " flags=" << Hex(c->m_nFlags)
                << " text=" << Text(c->m_requestText) << " related=" << Hex(c->m_nRelatedBranchID) << "/"
                << Text(c->m_relatedVersion) << "\n";
        }
    }
    if (const CKRStringList* shared = file.GetSharedFileList())
        for (unsigned int i = 1; i <= shared->GetCount(); ++i)
            out << indent << "  shared " << Text(*shared->GetStringAt(i)) << "\n";
    if (const CSCMCustomFieldValueList* values = file.GetCustomFieldValues()) {
        // The values are shown as the bytes they write, so a difference in anything they store
        // appears here without this code knowing their layout.
        CKRReqBuffer form;
        values->WriteToReqBuffer(form);
        out << indent << "  custom " << BodyHex(form) << "\n";
    }
}

// Goes through the tree depth first: the repository's own line, then its files, then its
// sub-repositories by calling itself with two more blanks of indent. Both lists are printed in the
// order in which the cache holds them, so a reload that orders them differently counts as a
// difference.
void DumpRepository(std::ostringstream& out, const CRepositoryObj& repository, const std::string& indent)
{
    out << indent << "repository " << Text(repository.m_name) << " [" << repository.m_archiveBaseName.GetSafeStringPtr()
        << "] branch=" << Hex(repository.m_nBranchID) << " id=" << repository.m_nDBRecordID
        << " removed=" << int(repository.m_bMarkedForDeletion) << " flags=" << Hex(repository.m_nFlags)
        << " renamed=" << Date(repository.m_renameDate) << " comment=" << Text(repository.m_comment)
        << " workflow=" << int(repository.m_nWorkflowKind) << "/" << repository.m_nWorkflowID
        << " integration=" << int(repository.m_nUseParentIntegration) << "/"
        << int(repository.m_integration.m_nFirstSetting) << "/" << Text(repository.m_integration.m_databaseName)
        << "/" << repository.m_integration.m_nLastSetting << "\n";
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i)
        DumpFile(out, *repository.m_files.FetchRepositoryFileAt(i), indent + "  ");
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        DumpRepository(out, *repository.m_subRepositories.FetchRepositoryObjAt(i), indent + "  ");
}

void DumpBranches(std::ostringstream& out, const CRepositoryCache& cache)
{
    for (unsigned int i = 1; i <= cache.m_branchList.GetCount(); ++i) {
        const CSCMBranch* b = cache.m_branchList.FetchSCMBranchAt(i);
        // The bits of kSCMBranchRuntimeFlags are masked out of the flags, so two caches that
        // differ only in those bits give the same text.
        out << "branch " << b->m_nDBRecordID << " " << Text(b->m_strName) << " removed=" << int(b->m_bMarkedForDeletion)
            << " type=" << b->m_nType << " owner=" << b->m_nOwner << " parent=" << Hex(b->m_nParent)
            << " root=" << Text(b->m_strRootPath) << " [" << b->m_strRootArchiveBaseName.GetSafeStringPtr() << "]"
            << " flags=" << Hex(b->m_nFlags & ~static_cast<uint32_t>(kSCMBranchRuntimeFlags))
            << " created=" << Date(b->m_dtCreated) << " modified=" << Date(b->m_dtModified)
            << " notes=" << Text(b->m_strNotes) << "\n";
    }
}

void DumpSecurity(std::ostringstream& out, const CBaseRepositorySecurity& security)
{
    for (unsigned long i = 1; i <= security.GetBranchOverrideListCount(); ++i) {
        const CBranchOverrideList* branch = security.GetBranchOverrideListAt(i);
        out << "overrides " << Hex(branch->m_nBranchID) << "\n";
        // Each path makes one line with its groups as id:mask, so a group 5 with the mask 3 reads
        // 5:0x3.
        for (unsigned int p = 1; p <= branch->GetCount(); ++p) {
            const CRepositoryPermissionList* path = branch->FetchPathListAt(p);
            out << "  path " << Text(path->m_strRepositoryPath);
            for (unsigned int g = 1; g <= path->GetCount(); ++g) {
                const CGroupPermissions* group = path->FetchEntryAt(g);
                out << " " << group->GetGroupID() << ":" << Hex(group->GetMask());
            }
            out << "\n";
        }
    }
    CKRString defaults;
    security.GetBranchesUsingDefaults().CopyListToCommaSepString(defaults);
    out << "using defaults " << Text(defaults) << "\n";
}

// The caller owns the returned file, and the callers below put it into a unique_ptr at once. It is
// handed over closed, so whoever reads the contents opens it first.
CKRMemFile* NewContentsFile(const std::string& contents)
{
    auto* file = new CKRMemFile;
    file->OpenReadWriteCreate();
    file->Write(contents.data(), static_cast<unsigned int>(contents.size()));
    file->Close();
    return file;
}
}  // namespace

// The clock of the process standing at one instant until moved; the
// clock before it comes back at the end.
class CCacheScenario::FixedClock
{
public:
    explicit FixedClock(const CVKDateTime& now)
    {
        // The time is set before the source is installed; the other way round, a reading in
        // between would give 0, the start of 1970.
        Set(now);
        // The source holds the address of this object, so the object has to stay where it is for
        // as long as the source is installed.
        m_previous = KRSetClockSource([this]() { return m_microseconds.load(); });
    }
    ~FixedClock() { KRSetClockSource(m_previous); }
    // A copy would give back the earlier clock a second time when it ends, while the installed
    // source still pointed to the first object.
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    // The seconds are widened to 64 bits before the multiplication: the start of 2019 is
    // 1546300800 seconds, or 1546300800000000 microseconds, far beyond 32 bits.
    void Set(const CVKDateTime& now) { m_microseconds = int64_t(now.GetSecondsSince1970GMT()) * 1000000; }

private:
    // Atomic, so a thread that reads the clock while Set moves it gets either the old time or the
    // new one.
    std::atomic<int64_t> m_microseconds{0};  // the time every reading gives
    KRClockSource m_previous;                // the clock to give back
};

CCacheScenario::CCacheScenario(const CKRString& folder, const CKRString& name, bool caseSensitive, bool fixedClock)
    : m_folder(folder), m_name(name)
{
    // The clock comes first, so the file date taken next and the dates of the new repository both
    // lie at the start of 2019. Without a fixed clock they come from the clock of the process.
    if (fixedClock)
        m_clock = std::make_unique<FixedClock>(On(2019, 1, 1, 0));
    m_fileDate.SetWithCurrentDateTime();
    // A failure here is recorded and not thrown: the object then exists without a cache, and
    // FailureText gives the reason.
    if (!CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), m_user, nullptr, caseSensitive)) {
        m_failures.push_back("the mainline could not be created in " + std::string(folder.GetSafeStringPtr()));
        return;
    }
    m_cache = OpenCache();
}

CCacheScenario::~CCacheScenario()
{
    // The cache goes before the other members, in whatever order they are declared, so it still
    // closes while the scenario's clock is in place.
    m_cache.reset();
}

void CCacheScenario::SetNow(const CVKDateTime& now)
{
    // Without a fixed clock this does nothing, and the operations are dated by the real time.
    if (m_clock != nullptr)
        m_clock->Set(now);
}

std::unique_ptr<CRepositoryCache> CCacheScenario::OpenCache()
{
    auto cache = std::make_unique<CRepositoryCache>();
    uint32_t code = 0;
    // A cache that cannot be loaded gives null, with the code in the list of failures, so callers
    // need only test the pointer.
    if (!cache->Initialize(kScenarioMainlineID, m_name, m_folder, CKRString(), &code, nullptr)) {
        m_failures.push_back("the cache could not be loaded (code " + std::to_string(code) + ")");
        return nullptr;
    }
    return cache;
}

// Tells whether a status is the expected one, so that callers can chain the results. A call may
// expect something other than 0, and then the refusal it asked for counts as a success. A mismatch
// reads, for example, "AddNewChangelist: 3, expected 0".
bool CCacheScenario::Expect(const std::string& what, int got, int expected)
{
    if (got == expected)
        return true;
    m_failures.push_back(what + ": " + std::to_string(got) + ", expected " + std::to_string(expected));
    return false;
}

bool CCacheScenario::AddRepository(const CKRString& parentPath, const CKRString& name, int expected,
                                   const RepositoryOptions& options)
{
    // The options decide whether missing parents are made and whether a removed repository comes
    // back, and the session, if there is one, is the caller's.
    const uint8_t status = m_cache->AddSubRepository(parentPath, options.branch, name, m_user, options.comment,
                                                     options.undelete, options.createParents, nullptr, options.session);
    return Expect("AddSubRepository " + std::string(parentPath.GetSafeStringPtr()) + " " + name.GetSafeStringPtr(),
                  status, expected);
}

bool CCacheScenario::AddFile(const CKRString& path, const CKRString& name, const std::string& contents, int expected,
                             const FileOptions& options)
{
    std::unique_ptr<CKRMemFile> file(NewContentsFile(contents));
    CRepositoryFile result;
    int archiveCode = 0;
    const int status = m_cache->AddFileToRepository(
        path, options.branch, name, options.type, m_user, options.comment, m_options, *file, m_fileDate,
        options.checkout, options.exclusive, CKRString(), options.readd, result, nullptr, false, eEOLFormatUnix,
        archiveCode, options.session, nullptr, nullptr, m_workflows, m_customFields, m_customValues, options.label,
        false, options.state);
    // The caller's optional outputs are filled before the status is judged, so a call that expects
    // a failure can still look at them.
    if (options.result != nullptr)
        options.result->CopyFrom(result);
    if (options.archiveCode != nullptr)
        *options.archiveCode = archiveCode;
    return Expect("AddFileToRepository " + std::string(path.GetSafeStringPtr()) + " " + name.GetSafeStringPtr() +
                      " (archive code " + std::to_string(archiveCode) + ")",
                  status, expected);
}

bool CCacheScenario::RenameItem(const CKRString& path, const CKRString& name, const CKRString& newName, int expected,
                                uint32_t branch, CRepositoryCacheCommitSession* session)
{
    // The cache puts its explanation here and it goes into the message, so a refused rename tells
    // more than its number.
    CKRString reason;
    const uint8_t status = m_cache->RenameFileOrRepository(branch, path, name, newName, false, m_user, CKRString(),
                                                           &reason, session, false, nullptr, nullptr);
    return Expect("RenameFileOrRepository " + std::string(path.GetSafeStringPtr()) + " " + name.GetSafeStringPtr() +
                      " -> " + newName.GetSafeStringPtr() + " " + reason.GetSafeStringPtr(),
                  status, expected);
}

bool CCacheScenario::RenameBranch(const CKRString& oldName, const CKRString& newName, int expected, uint32_t owner)
{
    const uint8_t status = m_cache->RenameBranch(oldName, newName, m_user, owner, CKRString());
    return Expect("RenameBranch " + std::string(oldName.GetSafeStringPtr()) + " -> " + newName.GetSafeStringPtr(),
                  status, expected);
}

bool CCacheScenario::AddBranch(const CKRString& name, const CKRString& path, int expected,
                               const BranchOptions& options)
{
    // The options say where the branch starts: StepBranches gives a label for one branch, a date
    // for another and neither for a third.
    const int status = m_cache->AddSCMBranch(name, options.type, options.owner, options.parent, path, options.date,
                                             options.label, options.state, options.includeRemoved, m_user,
                                             options.notes, nullptr, m_workflows, eBranchCFOptionKeepValues,
                                             m_customFields);
    return Expect("AddSCMBranch " + std::string(name.GetSafeStringPtr()) + " at " + path.GetSafeStringPtr(), status,
                  expected);
}

bool CCacheScenario::DeleteBranch(const CKRString& name, bool destroy, int expected, uint32_t owner)
{
    // The branch is looked up by name first. A name that is not found gives the id 0xFFFFFFFF,
    // which goes on to the cache, so the answer to an unknown branch is the cache's own status.
    const uint8_t status = m_cache->DeleteSCMBranch(BranchID(name, owner), CKRString("no longer needed"),
                                                    destroy ? 1 : 0, m_user);
    return Expect(std::string(destroy ? "Destroying" : "Removing") + " branch " + name.GetSafeStringPtr(), status,
                  expected);
}

// Date and author come from the caller and not from m_fileDate and m_user, because imported
// history belongs to other people and other days.
bool CCacheScenario::ImportFile(const CKRString& path, const CKRString& name, const std::string& contents,
                                const CVKDateTime& date, const CKRString& author, int expected, uint32_t branch)
{
    std::unique_ptr<CKRMemFile> file(NewContentsFile(contents));
    int archiveCode = 0;
    const int status = m_cache->VSSMigrationAddFileToRepository(path, branch, name, eSCMFileTypeAutoDetect, author,
                                                                CKRString("imported"), m_options, *file, date,
                                                                archiveCode, m_workflows, m_customFields);
    return Expect("VSSMigrationAddFileToRepository " + std::string(path.GetSafeStringPtr()) + " " +
                      name.GetSafeStringPtr() + " (archive code " + std::to_string(archiveCode) + ")",
                  status, expected);
}

// Takes the full path of the file with its name, unlike ImportFile, which takes the repository and
// the name apart. The label goes in with the new version; callers pass an empty one for a version
// without a label.
bool CCacheScenario::ImportCheckin(const CKRString& filePath, const std::string& contents, const CVKDateTime& date,
                                   const CKRString& author, const CKRString& label, int expected, uint32_t branch)
{
    std::unique_ptr<CKRMemFile> file(NewContentsFile(contents));
    int archiveCode = 0;
    const uint8_t status = m_cache->VSSMigrationCheckinFileToRepository(
        filePath, branch, m_options, author, CKRString("imported change"), label, *file, date, archiveCode);
    return Expect("VSSMigrationCheckinFileToRepository " + std::string(filePath.GetSafeStringPtr()) +
                      " (archive code " + std::to_string(archiveCode) + ")",
                  status, expected);
}

// The path names the parent and the item something inside it, a file or a repository: "doc" with
// "manual" labels a repository, "src" with "main.c" a file.
bool CCacheScenario::ImportLabel(const CKRString& path, const CKRString& item, const CKRString& label,
                                 const CVKDateTime& date, const CKRString& author, int expected, uint32_t branch)
{
    const uint8_t status = m_cache->VSSMigrationLabelFileOrRepository(path, branch, item, label, author,
                                                                      CKRString("imported label"), date);
    return Expect("VSSMigrationLabelFileOrRepository " + std::string(path.GetSafeStringPtr()) + " " +
                      item.GetSafeStringPtr() + " " + label.GetSafeStringPtr(),
                  status, expected);
}

bool CCacheScenario::ImportBranch(const CKRString& name, const CKRString& path, const CVKDateTime& date,
                                  int expected, short type, uint32_t parent)
{
    const int status = m_cache->StarTeamMigrationAddSCMBranch(name, type, parent, path, date, m_user,
                                                              CKRString("imported branch"), m_workflows,
                                                              eBranchCFOptionKeepValues, m_customFields);
    return Expect("StarTeamMigrationAddSCMBranch " + std::string(name.GetSafeStringPtr()), status, expected);
}

// For a merge check-out, branch is the one that receives the change and otherBranch the one it
// comes from: branch 0 with Beta as the other brings Beta's change into the mainline.
bool CCacheScenario::Checkout(const CKRString& filePath, const CKRString& user, int expected, uint32_t branch,
                              CRepositoryCache::eCheckoutType type, uint32_t otherBranch,
                              const CKRString& otherVersion)
{
    CRepositoryFile result;
    const int status = m_cache->CheckoutFileFromRepository(
        type, filePath, branch, CKRString(), m_options, eEOLFormatUnix, 0, user, CKRStringList(),
        CKRString("checked out by the scenario"), otherBranch, otherVersion, CKRString("/work"), result, CKRString(),
        nullptr, CKRString("host"));
    return Expect("CheckoutFileFromRepository " + std::string(filePath.GetSafeStringPtr()) + " by " +
                      user.GetSafeStringPtr(),
                  status, expected);
}

// With a session, the check-in becomes part of it and the caller has to commit that session. The
// result, the current-client flag and the attachment are outputs that the call demands and that
// nothing here looks at.
bool CCacheScenario::Checkin(const CKRString& filePath, const CKRString& user, const std::string& contents,
                             int expected, uint32_t branch, CRepositoryCacheCommitSession* session)
{
    std::unique_ptr<CKRMemFile> file(NewContentsFile(contents));
    CRepositoryFile result;
    bool clientCurrent = false;
    int archiveCode = 0;
    CRepositoryCache::DefectAttachment attachment = CRepositoryCache::eDefectAttachmentNotSet;
    const int status = m_cache->CheckinFileToRepository(
        filePath, branch, m_options, 0, user, CKRStringList(), CKRString("checked in by the scenario"), CKRString(),
        *file, m_fileDate, 0, CKRString(), CKRString(), 0, 0, result, clientCurrent, nullptr, false, eEOLFormatUnix,
        false, archiveCode, session, false, attachment, nullptr, nullptr, 0);
    return Expect("CheckinFileToRepository " + std::string(filePath.GetSafeStringPtr()) + " by " +
                      user.GetSafeStringPtr() + " (archive code " + std::to_string(archiveCode) + ")",
                  status, expected);
}

// A failure comes back as text, such as "<failed 3/0>" for status 3 and archive code 0, and is not
// added to the failures. A caller that compares the result with the expected contents sees the
// reason in the mismatch.
std::string CCacheScenario::Fetch(const CKRString& filePath, uint32_t branch, const CKRString& version)
{
    CKRMemFile file;
    CRepositoryFile result;
    int archiveCode = 0;
    const int status = m_cache->GetFileFromRepository(filePath, branch, version, m_options, eEOLFormatUnix,
                                                      archiveCode, result, file);
    if (status != 0)
        return "<failed " + std::to_string(status) + "/" + std::to_string(archiveCode) + ">";
    return ReadAll(file);
}

std::string CCacheScenario::ReadAll(CKRFile& file)
{
    // Closing and opening again puts the reading at the start, in whatever state the file was
    // handed in. It is closed on return.
    file.Close();
    if (!file.OpenReadOnly())
        return "<unreadable>";
    std::string text(file.GetLength(), '\0');
    // An empty file gives an empty string without a read, which keeps it apart from one that
    // cannot be opened.
    if (!text.empty())
        file.Read(text.data(), static_cast<unsigned int>(text.size()));
    file.Close();
    return text;
}

// Gives the id of the first branch that matches, or 0xFFFFFFFF when there is none.
uint32_t CCacheScenario::BranchID(const CKRString& name, uint32_t owner) const
{
    for (unsigned int i = 1; i <= m_cache->m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = m_cache->m_branchList.FetchSCMBranchAt(i);
        // The owner counts only for workspaces, since different users may have workspaces of one
        // name. Spring, made for owner 7, is found only with that owner, while Beta is found with
        // any.
        if (branch != nullptr && branch->m_strName.Compare(name, true) == 0 &&
            (branch->m_nType != eBranchTypeWorkspace || branch->m_nOwner == owner))
            return branch->m_nDBRecordID;
    }
    return 0xFFFFFFFF;
}

std::string CCacheScenario::Dump(const CRepositoryCache& cache)
{
    std::ostringstream out;
    out << "mainline " << Text(cache.m_mainlineName) << " case-sensitive=" << int(cache.m_bCaseSensitiveNames) << "\n";
    DumpBranches(out, cache);
    out << "tree 0\n";
    DumpRepository(out, cache.m_baseBranchRoot, "  ");
    // By branch id: the roots' own order depends on the order they came in.
    std::map<uint32_t, const CRepositoryObj*> roots;
    for (unsigned int i = 1; i <= cache.m_branchRoots.GetCount(); ++i) {
        const CRepositoryObj* root = cache.m_branchRoots.FetchRepositoryObjAt(i);
        roots.emplace(root->m_nBranchID, root);
    }
    // The map runs in ascending order of its numeric keys, so tree 2 comes before tree 10 in
    // whatever order the roots were loaded.
    for (const auto& [id, root] : roots) {
        out << "tree " << id << "\n";
        DumpRepository(out, *root, "  ");
    }
    out << "default tree\n";
    DumpRepository(out, cache.m_globalRepositoryList, "  ");
    for (unsigned int i = 1; i <= cache.m_labels.GetCount(); ++i) {
        const CSCMLabel* label = cache.m_labels.FetchSCMLabelAt(i);
        out << "label " << label->m_nDBRecordID << " " << Text(label->m_strName) << " "
            << Text(label->m_strComment) << " " << Date(label->m_dtDate) << "\n";
    }
    DumpSecurity(out, cache.m_securityOverrides);
    for (unsigned int i = 1; i <= cache.m_pendingChangelists.GetCount(); ++i) {
        const CSCMChangelist* changelist = cache.m_pendingChangelists.FetchChangelistAt(i);
        // Name and branch are printed in plain so that a reader can find the changelist in a
        // difference; the bytes of its written form cover the rest of what it stores.
        CKRReqBuffer form;
        changelist->WriteMembersToReqBuffer(form);
        out << "changelist " << changelist->m_nDBRecordID << " " << Text(changelist->m_strName) << " branch "
            << Text(changelist->m_strBranchName) << " " << BodyHex(form) << "\n";
    }
    return out.str();
}

bool CCacheScenario::Reload()
{
    // The old cache must be gone before the new one opens. The assignment alone would build the
    // new one first, and two caches would then work on one database at the same time.
    m_cache.reset();
    m_cache = OpenCache();
    return m_cache != nullptr;
}

bool CCacheScenario::ReloadAndCompare()
{
    // No message is added here, because the failure that left the scenario without a cache has
    // already been recorded.
    if (m_cache == nullptr)
        return false;
    // The state is kept as text, since the cache it describes no longer exists when the comparison
    // is made.
    const std::string before = Dump();
    if (!Reload())
        return false;
    const std::string after = Dump();
    if (before == after)
        return true;
    m_failures.push_back("the reloaded cache differs.\n--- before\n" + before + "--- after\n" + after);
    return false;
}

CCacheScenario::AnalyzerRun CCacheScenario::RunAnalyzer(const std::string& program,
                                                         const std::vector<std::string>& options,
                                                         const std::string& workingDirectory)
{
    // The cache is closed for the length of the run, so the program has the database to itself and
    // finds what the cache wrote on closing.
    m_cache.reset();
    std::vector<std::string> arguments(options);
    // The folder goes last, after the caller's options.
    arguments.emplace_back(m_folder.GetSafeStringPtr(), m_folder.GetLength());
    const AnalyzerRun run = RunProgram(program, arguments, workingDirectory);  // ChildProgram.h
    // The new cache reads whatever the program left in the database. The run is returned even if
    // this load fails; m_cache is then null and the reason is among the failures.
    m_cache = OpenCache();
    return run;
}

// ---- the scenario ------------------------------------------------------------------------

namespace
{
using Step = bool (CCacheScenario::*)();
// The steps of Play in their order; a new kind of operation adds its step
// at the end.
const Step kSteps[] = {
    &CCacheScenario::StepRepositories, &CCacheScenario::StepFiles,    &CCacheScenario::StepImportedHistory,
    &CCacheScenario::StepRenames,      &CCacheScenario::StepBranches,
    &CCacheScenario::StepCheckoutsAndChangelists,
    &CCacheScenario::StepListsLabelsAndDifferences,
    &CCacheScenario::StepSharesAndRemovals,
};

// Text of lines lines, each naming the file and the version.
std::string TextContents(const std::string& file, int lines, int version)
{
    std::string text;
    for (int line = 0; line < lines; ++line)
        text += "line " + std::to_string(line) + " of " + file + " in version " +
                std::to_string(line % 7 == 0 ? version : 1) + "\n";
    return text;
}

std::string BinaryContents(int seed, int bytes)
{
    std::string data;
    // The bytes step by 31 modulo 256: seed 1 gives 1, 32, 63 and so on. As 31 is odd, 256 bytes
    // in a row take each value once, zero included, and another seed changes the byte at each
    // position.
    for (int b = 0; b < bytes; ++b)
        data += static_cast<char>((b * 31 + seed) & 0xFF);
    return data;
}
}  // namespace

bool CCacheScenario::Play()
{
    bool ok = true;
    // The call stands to the left of the &&, so a step runs even after an earlier one has failed.
    // With ok in front, the first failure would skip the rest and hide their messages.
    for (const Step step : kSteps)
        ok = (this->*step)() && ok;
    // This step is a free function that takes the scenario, so it does not fit the table's pointer
    // type. It and the two after it work on what the table's steps have left.
    ok = StepCustomFieldsWorkflowPropertiesSecurityAndThumbnails(*this) && ok;
    ok = StepRebase() && ok;
    ok = StepPromote() && ok;
    return ok;
}

// Gives a path below the mainline: "src/lib" is put after the name and a slash, while an empty
// path gives the name alone, without a slash at the end. The path must not be null, as its first
// character is read.
CKRString CCacheScenario::Under(const char* path) const
{
    CKRString full(m_name);
    if (*path != '\0') {
        full += '/';
        full += path;
    }
    return full;
}

bool CCacheScenario::StepRepositories()
{
    SetNow(On(2019, 1, 2));
    RepositoryOptions parents;
    // Neither src nor src/lib is added by a call of its own; they come into being as the parents
    // of util, and later steps put files into them.
    parents.createParents = true;
    parents.comment = "made with its parents";
    bool ok = AddRepository(Under("src/lib"), "util", 0, parents);
    ok = AddRepository(Under(""), "doc") && ok;
    return AddRepository(Under("doc"), "manual") && ok;
}

bool CCacheScenario::StepFiles()
{
    SetNow(On(2019, 1, 3));
    // This date stays in the member for later check-ins until StepCheckoutsAndChangelists sets
    // another.
    m_fileDate = On(2019, 1, 3, 8);
    const char* const repositories[] = {"", "src", "src/lib", "src/lib/util", "doc"};
    bool ok = true;
    for (int i = 0; i < 50; ++i) {
        // Odd numbers are binary, even ones text, and the remainder by 5 picks the repository, ten
        // files for each. So text06.txt lies in src, as 6 % 5 is 1, and StepRenames relies on
        // that.
        const bool binary = i % 2 == 1;
        char name[32];
        std::snprintf(name, sizeof name, binary ? "image%02d.bin" : "text%02d.txt", i);
        FileOptions options;
        options.type = binary ? eSCMFileTypeBinary : eSCMFileTypeText;
        // REL_1 falls on the text files 0, 10, 20, 30 and 40 and REL_2 on the binary files 5, 15,
        // 25, 35 and 45. All of these numbers divide by 5, so the labeled files lie in the
        // mainline's top repository.
        options.label = i % 10 == 0 ? "REL_1" : (i % 10 == 5 ? "REL_2" : "");
        options.comment = "added by the scenario";
        // The size grows with the number, so no two files of one kind have the same length:
        // image01.bin has 2037 bytes and image49.bin 3813.
        const std::string contents = binary ? BinaryContents(i, 2000 + 37 * i) : TextContents(name, 20 + i, 1);
        ok = AddFile(Under(repositories[i % 5]), name, contents, 0, options) && ok;
    }
    return ok;
}

bool CCacheScenario::StepImportedHistory()
{
    SetNow(On(2019, 2, 1));
    const struct
    {
        const char* repository;
        const char* name;
        bool binary;
    } files[] = {{"src", "main.c", false},       {"src/lib", "list.c", false},        {"src/lib/util", "str.c", false},
                 {"doc/manual", "guide.txt", false}, {"doc/manual", "cover.bin", true}, {"src/lib/util", "table.bin", true}};
    const char* const authors[] = {"ann", "bob", "cid"};
    bool ok = true;
    int n = 0;
    for (const auto& file : files) {
        const std::string contents =
            file.binary ? BinaryContents(n, 3000 + 101 * n) : TextContents(file.name, 40 + 3 * n, 1);
        // The first versions are dated 1 to 6 February, one day for each file, and the authors
        // take turns.
        ok = ImportFile(Under(file.repository), file.name, contents, On(2019, 2, 1 + n), authors[n % 3]) && ok;
        ++n;
    }
    // Three more versions of each file, a week apart; the label of the
    // second lies on every file and on the manual repository.
    for (int version = 2; version <= 4; ++version) {
        n = 0;
        for (const auto& file : files) {
            // The number of the file and the version both go into seed and size, so each version
            // differs from the one before. The text of guide.txt, file 3, has 40 + 9 + 4 = 53
            // lines in version 4, and StepCheckoutsAndChangelists builds the same text again.
            const std::string contents = file.binary ? BinaryContents(n + 10 * version, 3000 + 101 * n + version)
                                                     : TextContents(file.name, 40 + 3 * n + version, version);
            CKRString path = Under(file.repository);
            path += '/';
            path += file.name;
            const CKRString label(version == 3 ? "BETA" : "");
            // The month is 2 plus the version, so versions 2, 3 and 4 lie in April, May and June,
            // on the day of the file's number plus one: list.c gets 2 April, 2 May and 2 June.
            ok = ImportCheckin(path, contents, On(2019, 2 + version, 1 + n), authors[(n + version) % 3], label) && ok;
            ++n;
        }
    }
    ok = ImportLabel(Under("doc"), "manual", "BETA", On(2019, 3, 20), "ann") && ok;
    // On 20 April main.c has its second version, of 1 April, while the third is dated 1 May.
    ok = ImportLabel(Under("src"), "main.c", "GA", On(2019, 4, 20), "bob") && ok;
    return ok;
}

bool CCacheScenario::StepRenames()
{
    SetNow(On(2019, 6, 1));
    bool ok = RenameItem(Under("src"), "text06.txt", "first.txt");
    // The same file is renamed again under its new name, so it goes through a chain of two renames
    // and this call depends on the one above.
    ok = RenameItem(Under("src"), "first.txt", "second.txt") && ok;
    ok = RenameItem(Under("src/lib"), "list.c", "lists.c") && ok;
    // From here on the repository is reached as documents, and after the next call util as tools.
    // The later steps use the new names, so they cannot run before this one.
    ok = RenameItem(Under(""), "doc", "documents") && ok;
    return RenameItem(Under("src/lib"), "util", "tools") && ok;
}

bool CCacheScenario::StepBranches()
{
    SetNow(On(2019, 7, 1));
    BranchOptions atLabel;
    // BETA went onto the third versions, so main.c starts in this branch with version 3 and not
    // with the mainline's version 4.
    atLabel.label = "BETA";
    atLabel.notes = "the beta as labeled";
    bool ok = AddBranch("Beta", Under("src"), 0, atLabel);
    BranchOptions workspace;
    workspace.type = eBranchTypeWorkspace;
    workspace.owner = 7;
    // The date lies before the renames of 1 June, so this workspace starts from a time when the
    // files and repositories had their old names.
    workspace.date = On(2019, 4, 15);
    workspace.notes = "before the renames";
    ok = AddBranch("Spring", m_name, 0, workspace) && ok;
    BranchOptions snapshot;
    snapshot.type = eBranchTypeSnapshot;
    ok = AddBranch("Frozen view", m_name, 0, snapshot) && ok;
    // The path is today's name, although on 25 March the repository was still called doc. On that
    // day its imported files were at their first version, as the second ones are dated April.
    ok = ImportBranch("Imported", Under("documents"), On(2019, 3, 25)) && ok;
    SetNow(On(2019, 7, 2));
    ok = AddBranch("Scratch", Under("src/lib")) && ok;
    ok = AddBranch("Old", Under("documents")) && ok;
    // Scratch is only removed, while Old is destroyed, so the play covers both kinds of deletion.
    ok = DeleteBranch("Scratch", false) && ok;
    return DeleteBranch("Old", true) && ok;
}

bool CCacheScenario::StepCheckoutsAndChangelists()
{
    SetNow(On(2019, 8, 1));
    m_fileDate = On(2019, 8, 1, 8);
    // Has to be set before the check-outs below, because ann and bob hold guide.txt at the same
    // time.
    m_options.m_bSharedCheckoutOfTextFiles = 1;
    // Two users change one text file at once: the second check-in merges.
    const CKRString guide = Under("documents/manual/guide.txt");
    // This is the text of the imported version 4. Bob adds a line at the end and ann one at the
    // start, so the changes do not touch each other and the merge has no conflict to settle.
    const std::string base = TextContents("guide.txt", 53, 4);
    bool ok = Checkout(guide, "ann") && Checkout(guide, "bob");
    ok = Checkin(guide, "bob", base + "bob's closing line\n") && ok;
    ok = Checkin(guide, "ann", "ann's opening line\n" + base) && ok;

    // A change made in Beta goes up into Main with a merge check-out.
    const uint32_t beta = BranchID("Beta");
    const CKRString mainC = Under("src/main.c");
    // Beta holds version 3 of main.c, which has 40 + 3 = 43 lines, so the check-in changes nothing
    // but the added last line.
    const std::string betaText = TextContents("main.c", 43, 3) + "fixed in beta\n";
    ok = Checkout(mainC, "cid", 0, beta) && ok;
    ok = Checkin(mainC, "cid", betaText, 0, beta) && ok;
    ok = Checkout(mainC, "cid", 0, 0, CRepositoryCache::eCheckoutTypePromoteWithMerge, beta) && ok;
    // The merged text is made here by hand: the mainline's version 4 with its 44 lines, followed
    // by the line that was fixed in Beta.
    ok = Checkin(mainC, "cid", TextContents("main.c", 44, 4) + "fixed in beta\n") && ok;

    // A changelist of two check-ins, made in the caller's commit session
    // whose events carry the changelist, then committed.
    auto* changelist = new CSCMChangelist();
    changelist->m_strName = "Fix the lists";
    changelist->m_strOwner = "bob";
    // AddNewChangelist fills in the id, which then ties the events, the session and the final
    // marking to this changelist.
    unsigned int id = 0;
    ok = Expect("AddNewChangelist", m_cache->AddNewChangelist(changelist, id), 0) && ok;
    const CKRString lists = Under("src/lib/lists.c");
    const CKRString str = Under("src/lib/tools/str.c");
    ok = Checkout(lists, "bob") && Checkout(str, "bob") && ok;
    CSCMChangelistEventList actions;
    for (const CKRString* path : {&lists, &str}) {
        auto* action = new CSCMChangelistCheckInEvent();
        action->m_strBranchName = m_name;
        // The path is cut at its last slash: the part before it is the repository, src/lib below
        // the mainline for the first file, and the part after it the item, lists.c.
        const int slash = static_cast<int>(path->ReverseFind('/'));
        action->m_strRepositoryPath = path->Left(slash);
        action->m_strItemName = path->Mid(slash + 1, 0);
        // An event that was accepted belongs to the list; one that was refused still belongs to
        // this code and has to be freed here.
        if (!actions.AddEvent(action))
            delete action;
    }
    CKRString errorText;
    ok = Expect("AddEditEventInChangelist", m_cache->AddEditEventInChangelist(id, &actions, "bob", 0, errorText), 0) &&
         ok;
    {
        CRepositoryCacheCommitSession session(CKRString("bob"), m_cache.get());
        // The session learns its changelist before the first check-in, so that both check-ins are
        // made under it.
        session.SetChangelist(id, CKRString("Fix the lists"));
        ok = Checkin(lists, "bob", TextContents("lists.c", 43, 5), 0, 0, &session) && ok;
        ok = Checkin(str, "bob", TextContents("str.c", 46, 5), 0, 0, &session) && ok;
        // The commit answers with true for success, while Expect compares with 0, so the result is
        // turned round.
        ok = Expect("CommitPendingChanges", session.CommitPendingChanges(nullptr) ? 0 : 1, 0) && ok;
        // The locks are given up and the session ends with this block, before the cache is asked
        // to mark the changelist as committed.
        session.GetLock().ReleaseLocks();
    }
    return Expect("MarkPendingChangelistAsCommitted", m_cache->MarkPendingChangelistAsCommitted(id, 1), 0) && ok;
}

// Gives the failures in the order in which they happened, each ended by a line break, and an empty
// text when there were none. A reload that differs takes many lines, since its message holds both
// dumps.
std::string CCacheScenario::FailureText() const
{
    std::string text;
    for (const std::string& failure : m_failures)
        text += failure + "\n";
    return text;
}
