// "SCMGROUP.SDB": the security groups, the permission upgrade that the
// stored sub-version asks for, and the recovering reader.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include "SCMSecurityGroup.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

const char* const kGroupsFileName = "SCMGROUP.SDB";
constexpr signed char kGroupsVersion = 1;
constexpr char kGroupsLetter = 'S';
constexpr unsigned int kThirdTextLimit = 4096;

const CSCMServerDatabase::RecoveryTexts kGroupRecoveryTexts = {
    "Data will be recovered from last internal savepoint. Some security group information may be lost.",
    "Data recovered from last internal savepoint. Some security group information may be lost.",
    "File will be reintialized with any data recovered from corrupt file. Some security group information may be "
    "lost.",
    "Reintializing with any data recovered from corrupt file. Some security group information may be lost.",
};

// Command ids of the permission upgrade.
constexpr unsigned int kRepoListVisible = 43;
constexpr unsigned int kRetiredCommand = 19;
constexpr unsigned int kLoginViaGUI = 62;
constexpr unsigned int kLoginViaCLI = 63;
constexpr unsigned int kLoginViaSCCI = 64;
constexpr unsigned int kLoginViaMSOfficeIntegration = 66;
constexpr unsigned int kPromote = 38;
constexpr unsigned int kRebase = 39;
constexpr unsigned int kRollbackPromoteRebase = 80;

// Brings a group's permissions from the stored sub-version to the current.
void UpgradePermissions(CSCMSecurityGroup& group, signed char subVersion)
{
    if (subVersion < 1)
        group.AddPermission(kRepoListVisible);
    if (subVersion < 2)
        group.RemovePermission(kRetiredCommand);
    if (subVersion < 3) {
        group.AddPermission(kLoginViaGUI);
        group.AddPermission(kLoginViaCLI);
        group.AddPermission(kLoginViaSCCI);
    }
    if (subVersion < 4)
        group.AddPermission(kLoginViaMSOfficeIntegration);
    if (subVersion < 5 && ContainsId(group.m_aCommandIDs, kPromote) && ContainsId(group.m_aCommandIDs, kRebase))
        group.AddPermission(kRollbackPromoteRebase);
}

// Reads the groups and returns the stored sub-version (0 when the body
// ends after the last group).
signed char ReadGroups(CKRReqBuffer& buffer, CSCMSecurityGroupList& list)
{
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    // A group joins the list once it read whole: a damaged one is never
    // written back.
    for (uint32_t i = 0; i < count; ++i) {
        auto group = std::make_unique<CSCMSecurityGroup>();
        group->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(group->m_strName);
        buffer.GetDetail(group->m_strSecondText);
        buffer.GetDetail(group->m_strThirdText);
        group->m_strThirdText.TruncateAfterChar(kThirdTextLimit);
        ReadIdArrayFromReqBuffer(buffer, group->m_aCommandIDs);
        if (!list.AddSCMSecurityGroupToList(group.get()))
            throw 1;
        group.release();
    }
    if (buffer.m_nPosition >= buffer.GetLength())
        return 0;
    return static_cast<signed char>(records::ReadU8(buffer));
}

// Reads a group file and upgrades its permissions; an upgraded list is
// written back when writeBack is set and reported by the mode.
bool ReadGroupFile(const CKRString& path, CSCMSecurityGroupList& list, unsigned int& rememberedCRC, bool allowOld,
                   int analysisMode, bool writeBack)
{
    signed char subVersion = CSCMServerDatabase::kSecurityGroupSubVersion;
    const bool whole = CSCMServerDatabase::ReadDbFile(
        path, kGroupsFileName, kGroupsLetter, kGroupsVersion, kGroupsVersion, rememberedCRC,
        "ReadSCMSecurityGroupListFile",
        [&](CKRReqBuffer& buffer, signed char) { subVersion = ReadGroups(buffer, list); });
    // Groups read whole before bytes that are no group are kept as read:
    // upgraded and ready for new ids, for the caller to write back without
    // them. (A zero taken as the sub-version is what a file without one
    // reads as.)
    if (!whole && !CSCMServerDatabase::RecordsReadWholeThenBytes())
        return false;
    writeBack = writeBack && whole;
    if (subVersion < CSCMServerDatabase::kSecurityGroupSubVersion) {
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            if (CSCMSecurityGroup* group = list.FetchSCMSecurityGroupAt(i))
                UpgradePermissions(*group, subVersion);
        CSCMServerDatabase::ReportReaderChange(analysisMode, 4, &path,
                                               "will be upgraded to the current security group permissions.",
                                               "was upgraded to the current security group permissions.");
        if (writeBack)
            CSCMServerDatabase::WriteSCMSecurityGroupListFile(path, list, rememberedCRC, allowOld);
    }
    list.InitializeNextAvailableRecID();
    return whole;
}

}  // namespace

bool CSCMServerDatabase::ReadSCMSecurityGroupListFile(const CKRString& path, CSCMSecurityGroupList& list,
                                                      unsigned int& rememberedCRC, bool allowOld, int analysisMode)
{
    return ReadGroupFile(path, list, rememberedCRC, allowOld, analysisMode, analysisMode != 1);
}

bool CSCMServerDatabase::WriteSCMSecurityGroupListFile(const CKRString& path, const CSCMSecurityGroupList& list,
                                                       unsigned int& rememberedCRC, bool converting)
{
    try {
        CKRReqBuffer buffer;
        const auto groups =
            serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchSCMSecurityGroupAt(i); });
        buffer += static_cast<unsigned int>(groups.size());
        for (const CSCMSecurityGroup* group : groups) {
            buffer += static_cast<unsigned int>(group->GetDBRecordID());
            buffer += group->m_strName;
            buffer += group->m_strSecondText;
            buffer += group->m_strThirdText;
            group->m_aCommandIDs.WriteToReqBuffer(buffer);
        }
        buffer += static_cast<unsigned char>(kSecurityGroupSubVersion);
        return WriteDbFile(path, kGroupsVersion, kGroupsLetter, buffer, rememberedCRC, converting, true,
                           "WriteSCMSecurityGroupListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteSCMSecurityGroupListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadSCMSecurityGroupList(CSCMSecurityGroupList& list, int analysisMode)
{
    // The savepoint is read without an upgrade write or report of its own:
    // a repair writes what it recovered to the file itself.
    const CKRString file = DbFilePath(kGroupsFileName);
    return ReadDbFileWithRecovery(
        file, analysisMode, RememberedCRC(kSecurityGroupsFile), kGroupRecoveryTexts, "ReadSCMSecurityGroupList",
        [&list, &file, analysisMode](const CKRString& path, unsigned int& crc) {
            const bool savepoint = path.Compare(file) != 0;
            return ReadGroupFile(path, list, crc, false, savepoint ? 0 : analysisMode,
                                 !savepoint && analysisMode != 1);
        },
        [&list]() { list.EmptyListAndDeleteContents(); },
        [&list](const CKRString& path, unsigned int& crc) {
            return WriteSCMSecurityGroupListFile(path, list, crc, false);
        },
        m_nUnsavedRepairs, [&list]() { return list.GetCount(); });
}

bool CSCMServerDatabase::WriteSCMSecurityGroupList(const CSCMSecurityGroupList& list)
{
    return WriteSCMSecurityGroupListFile(DbFilePath(kGroupsFileName), list, RememberedCRC(kSecurityGroupsFile),
                                         false);
}
