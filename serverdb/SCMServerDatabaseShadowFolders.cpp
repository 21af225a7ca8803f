// "SCMSHADOWS.SDB": the shadow folders the server keeps in step with a
// repository of a branch. Its writer, unlike the other optional lists',
// refuses a file of another version or one changed since it was read.
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"

#include "ShadowFolder.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"

namespace {

const char* const kShadowFoldersFileName = "SCMSHADOWS.SDB";
constexpr char kShadowFoldersLetter = 'H';
constexpr signed char kShadowFoldersVersion = 1;

// Only whole folders join the list: a body that ends inside one keeps the
// folders before it.
void ReadShadowFolders(CKRReqBuffer& buffer, CShadowFolderList& list)
{
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        CShadowFolder folder;
        folder.ReadFromReqBuffer(buffer);
        if (!list.AddShadowFolder(folder.m_strServerPath, folder.m_strRepositoryPath, folder.m_nBranchID,
                                  folder.m_eFileDate, folder.m_eEOLFormat, folder.m_bOption))
            throw 1;
    }
}

}  // namespace

bool CSCMServerDatabase::ReadShadowFolderListFile(const CKRString& path, CShadowFolderList& list,
                                                  unsigned int& rememberedCRC, bool /*flag*/)
{
    return serverdb::ReadOptionalDbFile(
        path, kShadowFoldersFileName, kShadowFoldersLetter, kShadowFoldersVersion, kShadowFoldersVersion,
        rememberedCRC, "ReadShadowFolderListFile",
        [&list](CKRReqBuffer& buffer, signed char) { ReadShadowFolders(buffer, list); }, 0);
}

bool CSCMServerDatabase::WriteShadowFolderListFile(const CKRString& path, const CShadowFolderList& list,
                                                   unsigned int& rememberedCRC, bool converting)
{
    try {
        CKRReqBuffer buffer;
        list.WriteToReqBuffer(buffer);
        return WriteDbFile(path, kShadowFoldersVersion, kShadowFoldersLetter, buffer, rememberedCRC, converting, true,
                           "WriteShadowFolderListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteShadowFolderListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadShadowFolderList(CShadowFolderList& list)
{
    return ReadShadowFolderListFile(DbFilePath(kShadowFoldersFileName), list, RememberedCRC(kShadowFoldersFile),
                                    false);
}

bool CSCMServerDatabase::WriteShadowFolderList(const CShadowFolderList& list)
{
    return WriteShadowFolderListFile(DbFilePath(kShadowFoldersFileName), list, RememberedCRC(kShadowFoldersFile),
                                     false);
}
