// "SCMREPOS.SDB": the mainline list, its writer and its recovering reader.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include "DbRepository.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// Loads and saves the mainlines as a counted run of untagged records, so the body reader and the
// writer must agree on field order and width. The list-level methods supply the file's path and
// its remembered CRC. The file-level ones take both as parameters, which lets the recovery logic
// run them on a path it chooses. ReadDbFile and WriteDbFile are handed the version and letter, and
// the code here deals with the record layout.
const char* const kMainlineFileName = "SCMREPOS.SDB";
constexpr signed char kMainlineVersion = 1;
constexpr char kMainlineLetter = 'R';
constexpr uint8_t kActiveBit = 0x1;
constexpr uint8_t kSecondFlagBit = 0x2;

const CSCMServerDatabase::RecoveryTexts kMainlineRecoveryTexts = {
    "Data will be recovered from last internal savepoint.",
    "Data recovered from last internal savepoint.",
    "File will be reintialized with any data recovered from corrupt file.",
    "Reintializing with any data recovered from corrupt file.",
};

void ReadMainlineBody(CKRReqBuffer& buffer, CDbRepositoryList& list)
{
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<CDbRepository>();
        entry->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(entry->m_strName);
        buffer.GetDetail(entry->m_strPath);
        // The writer stores the path untrimmed, so white space around it in memory is gone after a
        // reload.
        entry->m_strPath.StripWhiteSpace();
        entry->m_nOrder = records::ReadI16(buffer);
        const uint8_t flags = records::ReadU8(buffer);
        // Both flags become exactly 0 or 1. Other bits in the byte are ignored here and so are not
        // written back.
        entry->m_bActive = (flags & kActiveBit) != 0 ? 1 : 0;
        entry->m_bSecondFlag = (flags & kSecondFlagBit) != 0 ? 1 : 0;
        // Ownership passes to the list when the add succeeds. A refused mainline is freed at the
        // end of the pass and loading goes on, so the list may end up shorter than the stored
        // count.
        if (list.AddDbRepositoryToList(entry.get()))
            entry.release();
    }
}

}  // namespace

bool CSCMServerDatabase::ReadDbRepositoryListFile(const CKRString& path, CDbRepositoryList& list,
                                                  unsigned int& rememberedCRC, bool /*allowOld*/)
{
    return ReadDbFile(path, kMainlineFileName, kMainlineLetter, kMainlineVersion, kMainlineVersion, rememberedCRC,
                      "ReadDbRepositoryListFile", [&list](CKRReqBuffer& buffer, signed char) {
                          // Clearing inside the callback leaves the old list in place until there
                          // is a body to read.
                          list.EmptyListAndDeleteContents();
                          ReadMainlineBody(buffer, list);
                      });
}

bool CSCMServerDatabase::WriteDbRepositoryListFile(const CKRString& path, const CDbRepositoryList& list,
                                                   unsigned int& rememberedCRC, bool converting)
{
    try {
        // The stored count is taken from this collection, not from the list. With 5 mainlines of
        // which 2 are marked for deletion, the count must be 3 or the reader would run past the
        // last record.
        const auto entries = serverdb::RecordsToWrite(
            list.GetCount(), [&list](unsigned int i) { return list.FetchDbRepositoryAt(i); },
            [](const CDbRepository& entry) { return entry.m_bMarkedForDeletion == 0; });
        CKRReqBuffer buffer;
        buffer += static_cast<unsigned int>(entries.size());
        for (const CDbRepository* entry : entries) {
            buffer += static_cast<unsigned int>(entry->GetDBRecordID());
            buffer += entry->m_strName;
            buffer += entry->m_strPath;
            buffer += entry->m_nOrder;
            // Active alone gives 1, the second flag alone 2, both 3.
            buffer += static_cast<unsigned char>((entry->m_bActive != 0 ? kActiveBit : 0) |
                                                 (entry->m_bSecondFlag != 0 ? kSecondFlagBit : 0));
        }
        return WriteDbFile(path, kMainlineVersion, kMainlineLetter, buffer, rememberedCRC, converting, true,
                           "WriteDbRepositoryListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteDbRepositoryListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadDbRepositoryList(CDbRepositoryList& list, int analysisMode)
{
    // The callbacks share one list, so a rewrite during recovery stores whatever the read left in
    // it.
    return ReadDbFileWithRecovery(
        DbFilePath(kMainlineFileName), analysisMode, RememberedCRC(kMainlineListFile), kMainlineRecoveryTexts,
        "ReadDbRepositoryList",
        [&list](const CKRString& path, unsigned int& crc) { return ReadDbRepositoryListFile(path, list, crc, false); },
        [&list]() { list.EmptyListAndDeleteContents(); },
        [&list](const CKRString& path, unsigned int& crc) { return WriteDbRepositoryListFile(path, list, crc, false); },
        m_nUnsavedRepairs, [&list]() { return list.GetCount(); });
}

bool CSCMServerDatabase::WriteDbRepositoryList(const CDbRepositoryList& list)
{
    return WriteDbRepositoryListFile(DbFilePath(kMainlineFileName), list, RememberedCRC(kMainlineListFile), false);
}
