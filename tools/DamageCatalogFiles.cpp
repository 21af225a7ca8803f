#include "DamageCatalogFiles.h"

#include "BaseRepositorySecurity.h"
#include "DbRepository.h"
#include "KRLogMessage.h"
#include "KRMailMessage.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMCustomFieldList.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMLabel.h"
#include "SCMNamedFilter.h"
#include "SCMOptions.h"
#include "SCMProxyServerItem.h"
#include "SCMReport.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMTrigger.h"
#include "SCMUserDetail.h"
#include "SCMVersionInfo.h"
#include "SCMWorkflow.h"
#include "ShadowFolder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace damagecatalog {
namespace {

CKRString Text(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// ---- digests of stored forms ------------------------------------------------------

// 64-bit FNV-1a of the body of buffer (its request header left out); with
// flags, the two flag bytes of a record's base form (requires-save and
// marked-for-deletion, bytes 4 and 5 of the body) are left out too: they
// say what memory wants done with the record, not what is stored.
std::string Digest(const CKRReqBuffer& buffer, bool flags)
{
    const unsigned char* bytes = buffer.GetBufferPtr();
    const unsigned int length = buffer.GetLength();
    uint64_t digest = 0xcbf29ce484222325ull;
    for (unsigned int i = CKRReqBuffer::kHeaderSize; i < length; ++i) {
        const unsigned int at = i - CKRReqBuffer::kHeaderSize;
        if (flags && (at == 4 || at == 5))
            continue;
        digest = (digest ^ bytes[i]) * 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// The "C" line of one record of the list file shown.
template <class Record>
void PrintRecord(const std::string& shown, const Record& record, const std::string& what)
{
    CKRReqBuffer buffer;
    try {
        record.WriteMembersToReqBuffer(buffer);
    } catch (...) {
        return;  // a record that cannot be written back is no record the driver can compare
    }
    const bool flags = std::is_base_of_v<CItemWithDBRecordId, Record>;
    std::printf("C\t%s\t%s\t%s\n", shown.c_str(), Digest(buffer, flags).c_str(), what.c_str());
}

// The "C" lines of every record of a list, as fetch(i) gives it.
template <class Fetch>
void PrintRecords(const std::string& shown, unsigned int count, const char* kind, Fetch fetch)
{
    for (unsigned int i = 1; i <= count; ++i) {
        if (const auto* record = fetch(i))
            PrintRecord(shown, *record, std::string(kind) + " " + std::to_string(record->GetDBRecordID()));
    }
}

template <class List>
void PrintList(const std::string& shown, const List& list, const char* kind)
{
    PrintRecords(shown, list.GetCount(), kind, [&](unsigned int i) { return list.GetItemAt(i); });
}

// ---- list files -------------------------------------------------------------------

using ListPrinter = std::function<void(const CKRString& path, const std::string& shown)>;

// The printer of a list file whose records read(path, list, crc) reads
// into a List, each printed as kind and its record id.
template <class List, class Read>
ListPrinter ListOf(const char* kind, Read read)
{
    return [kind, read](const CKRString& path, const std::string& shown) {
        List list;
        unsigned int crc = 0;
        read(path, list, crc);
        PrintList(shown, list, kind);
    };
}

// The list files by the ending of their live names, each with what reads
// it as the system reads that file. Every reader keeps the records it read
// before a damaged one; those are printed whether or not the read failed.
const std::vector<std::pair<std::string, ListPrinter>>& ListFiles()
{
    using Db = CRepositoryDatabase;
    using Server = CSCMServerDatabase;
    using Path = const CKRString&;
    static const std::vector<std::pair<std::string, ListPrinter>> files = {
        {"_base.rpo", ListOf<CSCMBranchList>("branch", [](Path p, auto& l, unsigned int& c) {
             Db::ReadRepositoryBaseFile(p, l, c, false, true);
         })},
        {"_lbls.rpo", ListOf<CSCMLabelList>("label", [](Path p, auto& l, unsigned int& c) {
             Db::ReadRepositoryLabelFile(p, l, c, false);
         })},
        {"_security.rpo",
         [](const CKRString& path, const std::string& shown) {
             CBaseRepositorySecurity security;
             unsigned int crc = 0;
             if (!Db::ReadRepositorySecurityFile(path, security, crc, false))
                 return;
             for (unsigned int i = 1; i <= security.GetBranchOverrideListCount(); ++i) {
                 if (const CBranchOverrideList* overrides = security.GetBranchOverrideListAt(i))
                     PrintRecord(shown, *overrides, "security of branch " + std::to_string(overrides->m_nBranchID));
             }
         }},
        {"_pendcl.rpo", ListOf<CSCMChangelistList>("pending changelist", [](Path p, auto& l, unsigned int&) {
             Db::ReadPendingChangelistsFromFile(l, p, false);
         })},
        {"_commcl.rpo", ListOf<CSCMChangelistList>("committed changelist", [](Path p, auto& l, unsigned int&) {
             int pages = 0;
             Db::ReadCommittedChangelistsFromFile(l, 0, 0, pages, p, false, CKRString(), CKRString());
         })},
        {"SCMCUSTF.SDB", ListOf<CSCMCustomFieldList>("custom field", [](Path p, auto& l, unsigned int& c) {
             Server::ReadCustomFieldListFile(p, l, c, false);
         })},
        {"SCMWKFLW.SDB",
         [](const CKRString& path, const std::string& shown) {
             CSCMStateList states;
             CSCMWorkflowList workflows;
             unsigned int crc = 0;
             Server::ReadWorkflowListFile(path, states, workflows, crc, false);
             PrintList(shown, states, "state");
             PrintList(shown, workflows, "workflow");
         }},
        {"SCMUSERS.SDB", ListOf<CSCMCachedUserDetailList>("user", [](Path p, auto& l, unsigned int& c) {
             Server::ReadSCMUserListFile(p, l, c, false);
         })},
        {"SCMGROUP.SDB", ListOf<CSCMSecurityGroupList>("security group", [](Path p, auto& l, unsigned int& c) {
             Server::ReadSCMSecurityGroupListFile(p, l, c, false);
         })},
        {"SCMREPOS.SDB",
         [](const CKRString& path, const std::string& shown) {
             CDbRepositoryList list;
             unsigned int crc = 0;
             Server::ReadDbRepositoryListFile(path, list, crc, false);
             PrintRecords(shown, list.GetCount(), "mainline",
                          [&](unsigned int i) { return list.FetchDbRepositoryAt(i); });
         }},
        {"KRDBCONF.SDB",
         ListOf<CSCMKRDatabaseConfigurationList>("issue-tracker configuration",
                                                 [](Path p, auto& l, unsigned int& c) {
                                                     Server::ReadKRDatabaseConfigurationListFile(p, l, c, false);
                                                 })},
        {"SCMREPORTS.SDB", ListOf<CSCMReportList>("report", [](Path p, auto& l, unsigned int& c) {
             Server::ReadReportListFile(p, l, c, false);
         })},
        {"SCMFILTERS.SDB", ListOf<CSCMNamedFilterList>("named filter", [](Path p, auto& l, unsigned int& c) {
             Server::ReadNamedFilterListFile(p, l, c, false);
         })},
        {"SCMTRIGS2.SDB", ListOf<CSCMTriggerList>("trigger", [](Path p, auto& l, unsigned int& c) {
             Server::ReadTriggerListFile(p, l, c, false);
         })},
        {"SCMPROXY.SDB", ListOf<CSCMProxyServerItemList>("proxy server", [](Path p, auto& l, unsigned int& c) {
             Server::ReadProxyServerListFile(p, l, c, false);
         })},
        {"SCMMAIL.SDB",
         [](const CKRString& path, const std::string& shown) {
             CKRMailMessageList list;
             Server::ReadMailMessagesListFile(path, list, false, false, 0);
             PrintRecords(shown, list.GetCount(), "mail message",
                          [&](unsigned int i) { return list.GetMessageAt(i); });
         }},
        {"SCMERROR.SDB",
         [](const CKRString& path, const std::string& shown) {
             CKRLogMessageList list;
             Server::ReadAllSCMLogEntriesFromFile(path, &list);
             PrintRecords(shown, list.GetCount(), "log entry",
                          [&](unsigned int i) { return list.FetchLogMessageAt(i); });
         }},
        {"SCMOPTNS.SDB",
         [](const CKRString& path, const std::string& shown) {
             CSCMOptions options;
             unsigned int crc = 0;
             if (Server::ReadSCMOptionsFile(path, options, crc, false))
                 PrintRecord(shown, options, "options");
         }},
        {"SCMSHADOWS.SDB",
         [](const CKRString& path, const std::string& shown) {
             CShadowFolderList list;
             unsigned int crc = 0;
             if (!Server::ReadShadowFolderListFile(path, list, crc, false))
                 return;
             // A definition has no record id and no stored form of its own
             // outside the list's: each is printed by its place.
             for (unsigned int i = 1; i <= list.GetCount(); ++i) {
                 if (const CShadowFolder* folder = list.FetchShadowFolderAt(i)) {
                     CKRReqBuffer buffer;
                     folder->WriteToReqBuffer(buffer);
                     std::printf("C\t%s\t%s\tshadow folder %u\n", shown.c_str(), Digest(buffer, false).c_str(), i);
                 }
             }
         }},
    };
    return files;
}

const ListPrinter* ListPrinterFor(const std::string& liveName)
{
    for (const auto& [ending, printer] : ListFiles()) {
        if (EndsWith(liveName, ending))
            return &printer;
    }
    return nullptr;
}

// ---- histories and object files -----------------------------------------------------

// The "H" lines of every event of the history at path, as far as it reads.
void PrintHistory(const CKRString& path, const std::string& shown)
{
    CSCMEventList events;
    CKRStringList owners;
    CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, events, false, 0, &owners,
                                                        SCMEventUnknown);
    for (unsigned int i = 1; i <= events.GetCount() && i <= owners.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        if (event == nullptr)
            continue;
        CKRReqBuffer buffer;
        try {
            event->WriteMembersToReqBuffer(buffer);
        } catch (...) {
            continue;
        }
        std::printf("H\t%s\t%s\t%s\t%d:%s\n", shown.c_str(), Printable(*owners.GetStringAt(i)).c_str(),
                    Digest(buffer, true).c_str(), static_cast<int>(event->m_nEventType),
                    Printable(event->m_version).c_str());
    }
}

// The "F" lines of the files of the object file at path, read alone.
void PrintObjectFile(const CKRString& path)
{
    CRepositoryObj obj;
    if (!CRepositoryDatabase::ReadObjFile(path, obj, false, false, false, nullptr, false))
        return;
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        if (const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i))
            PrintFile(obj.m_nBranchID, std::string(), *file, Printable(obj.m_archiveBaseName));
    }
}

// Prints the file at path read as its live name (a name in a repository
// folder when inFolder) says: a list file, a history or an object file.
void PrintStoredFile(const CKRString& path, const std::string& liveName, const std::string& shown, bool inFolder)
{
    if (EndsWith(liveName, "_event.rpo"))
        PrintHistory(path, shown);
    else if (const ListPrinter* printer = ListPrinterFor(liveName))
        (*printer)(path, shown);
    else if (inFolder && EndsWith(liveName, ".rpo"))
        PrintObjectFile(path);
}

// ---- the files of a directory -------------------------------------------------------

// The regular files (no links) of directory, by name.
std::vector<std::string> FileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The repository folders of a mainline directory: every folder that
// holds an object file.
std::vector<fs::path> RepositoryFolders(const fs::path& mainline)
{
    std::vector<fs::path> folders;
    std::error_code error;
    for (auto it = fs::directory_iterator(mainline, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored) || it->is_symlink(ignored))
            continue;
        const std::vector<std::string> names = FileNames(it->path());
        if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return EndsWith(n, ".rpo"); }))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The folders whose files PrintLiveFiles and PrintKeptCopies read: the
// directory itself, then (for a mainline) its repository folders.
std::vector<std::pair<fs::path, bool>> FoldersOf(const CKRString& directory, bool server)
{
    const fs::path top(directory.GetSafeStringPtr());
    std::vector<std::pair<fs::path, bool>> folders = {{top, false}};
    if (!server) {
        for (const fs::path& folder : RepositoryFolders(top))
            folders.emplace_back(folder, true);
    }
    return folders;
}

// The live name of a kept copy's name, or empty when the name is no kept
// copy that is read: "X.rp~" (the savepoint of "X.rpo"), "X.SDB~", and
// the merge backups "X.r~~" and "X.N.r~~" of "X.rpo".
std::string LiveNameOfKept(const std::string& name)
{
    if (EndsWith(name, ".rp~"))
        return name.substr(0, name.size() - 1) + "o";
    if (EndsWith(name, ".SDB~"))
        return name.substr(0, name.size() - 1);
    if (EndsWith(name, ".r~~")) {
        std::string stem = name.substr(0, name.size() - 4);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot + 1 < stem.size() &&
            stem.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            stem.erase(dot);
        return stem.empty() ? std::string() : stem + ".rpo";
    }
    return std::string();
}

void PrintKept(const fs::path& kept, const fs::path& live, const std::string& liveName, const CKRString& folder,
               bool inFolder)
{
    const std::string shown = Relative(Text(live.string()), folder);
    std::printf("K\t%s\t%s\n", Relative(Text(kept.string()), folder).c_str(), shown.c_str());
    PrintStoredFile(Text(kept.string()), liveName, shown, inFolder);
    std::printf("K\t-\n");
}

}  // namespace

std::string Printable(const CKRString& text)
{
    std::string out;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
    for (unsigned int i = 0; i < text.GetLength(); ++i) {
        if (bytes[i] >= 0x21 && bytes[i] < 0x7F && bytes[i] != '\\') {
            out += static_cast<char>(bytes[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            out += escaped;
        }
    }
    return out;
}

std::string Relative(const CKRString& path, const CKRString& directory)
{
    std::string whole(path.GetSafeStringPtr(), path.GetLength());
    std::string base(directory.GetSafeStringPtr(), directory.GetLength());
    if (!base.empty() && base.back() != '/')
        base += '/';
    if (whole + "/" == base || whole == base)
        return std::string();
    if (whole.compare(0, base.size(), base) == 0)
        whole.erase(0, base.size());
    return Printable(Text(whole));
}

void PrintFile(uint32_t branch, const std::string& repository, const CRepositoryFile& file, const std::string& archive)
{
    std::string versions;
    for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(v);
        if (version == nullptr)
            continue;
        if (!versions.empty())
            versions += ',';
        versions += std::to_string(version->m_nLocalVersion) + ":" + Printable(version->m_internalVersion) + ":" +
                    std::to_string(version->m_nFlags);
    }
    std::string shared;
    if (const CKRStringList* list = file.GetSharedFileList()) {
        for (unsigned int s = 1; s <= list->GetCount(); ++s) {
            if (!shared.empty())
                shared += ',';
            shared += Printable(*list->GetStringAt(s));
        }
    }
    std::printf("F\t%u\t%s\t%s\t%u\t%s\t%s\t%s\t%s\n", branch, repository.c_str(), Printable(file.m_name).c_str(),
                file.m_nFlags, archive.c_str(), Printable(file.GetArchiveName()).c_str(),
                versions.empty() ? "-" : versions.c_str(), shared.empty() ? "-" : shared.c_str());
}

void PrintLiveFiles(const CKRString& directory, const CKRString& folder, bool server)
{
    for (const auto& [path, inFolder] : FoldersOf(directory, server)) {
        for (const std::string& name : FileNames(path)) {
            // Object files are listed through the branch trees.
            if (EndsWith(name, "_event.rpo") || ListPrinterFor(name) != nullptr) {
                const CKRString file = Text((path / name).string());
                PrintStoredFile(file, name, Relative(file, folder), inFolder);
            }
        }
    }
}

void PrintKeptCopies(const CKRString& directory, const CKRString& folder, bool server)
{
    for (const auto& [path, inFolder] : FoldersOf(directory, server)) {
        for (const std::string& name : FileNames(path)) {
            const std::string live = LiveNameOfKept(name);
            if (!live.empty())
                PrintKept(path / name, path / live, live, folder, inFolder);
        }
        // The staged copies of a cut write: "~pending/NAME" goes over NAME.
        for (const std::string& name : FileNames(path / "~pending")) {
            if (name.compare(0, std::string("session~").size(), "session~") != 0)
                PrintKept(path / "~pending" / name, path / name, name, folder, inFolder);
        }
    }
}

}  // namespace damagecatalog
