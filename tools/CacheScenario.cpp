#include "CacheScenario.h"

#include "BaseRepositorySecurity.h"
#include "ChildProgram.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMCheckoutInfo.h"
#include "SCMLabel.h"

#include <cstdio>
#include <sstream>

namespace
{
constexpr uint32_t kScenarioMainlineID = 1;

std::string Text(const CKRString& text)
{
    return "\"" + std::string(text.GetSafeStringPtr(), text.GetLength()) + "\"";
}

std::string Date(const CVKBaseDateTime& date)
{
    if (!date.IsDateTimeSet())
        return "unset";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", date.GetSeconds());
    return text;
}

std::string Hex(uint32_t value)
{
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
    for (unsigned int i = CKRReqBuffer::kHeaderSize; i < buffer.GetLength(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

void DumpFile(std::ostringstream& out, const CRepositoryFile& file, const std::string& indent)
{
    out << indent << "file " << Text(file.m_name) << " id=" << file.m_nDBRecordID
        << " removed=" << int(file.m_bMarkedForDeletion) << " flags=" << Hex(file.m_nFlags)
        << " type=" << int(file.m_nFileType) << " keywords=" << int(file.m_nKeywordExpansion)
        << " size=" << file.m_nSize << " modified=" << Date(file.m_modifiedDate)
        << " checkin=" << Date(file.m_checkinDate) << " version=" << Text(file.m_currentVersion)
        << " state=" << file.m_nStateID << "\n";
    if (const CRepositoryFileExtendedInfo* info = file.GetExtendedInfo())
        out << indent << "  archive " << Text(info->m_archiveName) << " renamed=" << Date(info->m_renameDate) << "\n";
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
        CKRReqBuffer form;
        values->WriteToReqBuffer(form);
        out << indent << "  custom " << BodyHex(form) << "\n";
    }
}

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

CKRMemFile* NewContentsFile(const std::string& contents)
{
    auto* file = new CKRMemFile;
    file->OpenReadWriteCreate();
    file->Write(contents.data(), static_cast<unsigned int>(contents.size()));
    file->Close();
    return file;
}
}  // namespace

CCacheScenario::CCacheScenario(const CKRString& folder, const CKRString& name, bool caseSensitive)
    : m_folder(folder), m_name(name)
{
    m_fileDate.SetWithCurrentDateTime();
    if (!CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), m_user, nullptr, caseSensitive)) {
        m_failures.push_back("the mainline could not be created in " + std::string(folder.GetSafeStringPtr()));
        return;
    }
    m_cache = OpenCache();
}

CCacheScenario::~CCacheScenario() = default;

std::unique_ptr<CRepositoryCache> CCacheScenario::OpenCache()
{
    auto cache = std::make_unique<CRepositoryCache>();
    uint32_t code = 0;
    if (!cache->Initialize(kScenarioMainlineID, m_name, m_folder, CKRString(), &code, nullptr)) {
        m_failures.push_back("the cache could not be loaded (code " + std::to_string(code) + ")");
        return nullptr;
    }
    return cache;
}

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

std::string CCacheScenario::Dump(const CRepositoryCache& cache)
{
    std::ostringstream out;
    out << "mainline " << Text(cache.m_mainlineName) << " case-sensitive=" << int(cache.m_bCaseSensitiveNames) << "\n";
    DumpBranches(out, cache);
    out << "tree 0\n";
    DumpRepository(out, cache.m_baseBranchRoot, "  ");
    for (unsigned int i = 1; i <= cache.m_branchRoots.GetCount(); ++i) {
        const CRepositoryObj* root = cache.m_branchRoots.FetchRepositoryObjAt(i);
        out << "tree " << root->m_nBranchID << "\n";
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
        CKRReqBuffer form;
        changelist->WriteMembersToReqBuffer(form);
        out << "changelist " << changelist->m_nDBRecordID << " " << Text(changelist->m_strName) << " branch "
            << Text(changelist->m_strBranchName) << " " << BodyHex(form) << "\n";
    }
    return out.str();
}

bool CCacheScenario::ReloadAndCompare()
{
    if (m_cache == nullptr)
        return false;
    const std::string before = Dump();
    m_cache.reset();
    m_cache = OpenCache();
    if (m_cache == nullptr)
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
    m_cache.reset();
    std::vector<std::string> arguments(options);
    arguments.emplace_back(m_folder.GetSafeStringPtr(), m_folder.GetLength());
    const AnalyzerRun run = RunProgram(program, arguments, workingDirectory);  // ChildProgram.h
    m_cache = OpenCache();
    return run;
}

bool CCacheScenario::PlaySample()
{
    const CKRString root = m_name;
    const auto under = [&](const char* path) {
        CKRString full(root);
        if (*path != '\0') {
            full += '/';
            full += path;
        }
        return full;
    };
    RepositoryOptions parents;
    parents.createParents = true;
    parents.comment = "made with its parents";
    bool ok = AddRepository(under("src/lib"), "util", 0, parents);
    ok = AddRepository(under(""), "doc") && ok;
    const char* const repositories[] = {"", "src", "src/lib", "src/lib/util", "doc"};
    for (int i = 0; i < 50; ++i) {
        const bool binary = i % 2 == 1;
        std::string contents;
        if (binary) {
            for (int b = 0; b < 2000 + 37 * i; ++b)
                contents += static_cast<char>((b * 31 + i) & 0xFF);
        } else {
            for (int line = 0; line < 20 + i; ++line)
                contents += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
        }
        char name[32];
        std::snprintf(name, sizeof name, binary ? "image%02d.bin" : "text%02d.txt", i);
        FileOptions options;
        options.type = binary ? eSCMFileTypeBinary : eSCMFileTypeText;
        options.label = i % 10 == 0 ? "REL_1" : (i % 10 == 5 ? "REL_2" : "");
        options.comment = "added by the sample scenario";
        ok = AddFile(under(repositories[i % 5]), name, contents, 0, options) && ok;
    }
    ok = RenameItem(under("src"), "text06.txt", "first.txt") && ok;
    ok = RenameItem(under("src"), "first.txt", "second.txt") && ok;
    ok = RenameItem(under(""), "doc", "documents") && ok;
    ok = RenameItem(under("src/lib"), "util", "tools") && ok;
    return ok;
}

std::string CCacheScenario::FailureText() const
{
    std::string text;
    for (const std::string& failure : m_failures)
        text += failure + "\n";
    return text;
}
