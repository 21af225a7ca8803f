// "SCMPROXY.SDB": the proxy servers the server knows. The record's first
// text is stored scrambled like a user's password; the file is created
// readable by its owner only.
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"
#include "SCMServerListWrite.h"

#include "SCMProxyServerItem.h"

#include "KRLogFront.h"
#include "KRScrambler.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// Stores the known proxy servers as a count followed by one untagged record each. ReadProxies and
// WriteProxy mirror each other field by field, so a change of order or width in one has to be made
// in the other. Each record ends with its default user list, which reads and writes itself. A
// record that cannot be taken over breaks off the load instead of being skipped.
const char* const kProxiesFileName = "SCMPROXY.SDB";
constexpr char kProxiesLetter = 'X';
constexpr signed char kProxiesVersion = 1;

void ReadProxies(CKRReqBuffer& buffer, CSCMProxyServerItemList& list)
{
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<CSCMProxyServerItem>();
        item->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(item->m_strName);
        item->m_nPort = records::ReadU16(buffer);
        // Stored as a double although the member is a float. Widening is exact, so narrowing here
        // restores the value that was written.
        item->m_fRealSetting1 = static_cast<float>(records::ReadDouble(buffer));
        item->m_dRealSetting2 = records::ReadDouble(buffer);
        item->m_fRealSetting3 = static_cast<float>(records::ReadDouble(buffer));
        item->m_nByteSetting1 = records::ReadU8(buffer);
        item->m_nShortSetting = records::ReadU16(buffer);
        buffer.GetDetail(item->m_dtSetting);
        item->m_nByteSetting2 = records::ReadU8(buffer);
        item->m_nByteSetting3 = records::ReadU8(buffer);
        // The stored form stays in this temporary, and the item receives the plain text. The level
        // has to equal the one WriteProxy scrambles with.
        CKRString scrambled;
        buffer.GetDetail(scrambled);
        DecryptString(scrambled.GetSafeStringPtr(), item->m_strItemText1, CSCMServerDatabase::kUserPasswordLevel);
        buffer.GetDetail(item->m_strItemText2);
        item->m_dItemDouble2 = records::ReadDouble(buffer);
        item->m_nByteSetting4 = records::ReadU8(buffer);
        // The user list has no separate length here, so once it fails the start of the next record
        // is unknown. Throwing ends the load, and the unfinished item is freed by its unique_ptr.
        if (!item->m_defaultUsers.ReadFromReqBuffer(buffer))
            throw 0;
        // A refused proxy ends the load too, unlike the mainline and filter readers, which drop
        // the record and go on. Proxies added before it are still in the list at that point.
        if (!list.AddProxyServerItem(item.get()))
            throw 1;
        // Released after the list has accepted the item, so each item has one owner throughout.
        item.release();
    }
}

// The casts pin the width of each number in the file whatever the member's type is. ReadProxies
// relies on these widths to find the next field.
void WriteProxy(CKRReqBuffer& buffer, const CSCMProxyServerItem& item)
{
    buffer += static_cast<unsigned int>(item.GetDBRecordID());
    buffer += item.m_strName;
    buffer += static_cast<unsigned short>(item.m_nPort);
    buffer += static_cast<double>(item.m_fRealSetting1);
    buffer += item.m_dRealSetting2;
    buffer += static_cast<double>(item.m_fRealSetting3);
    buffer += static_cast<unsigned char>(item.m_nByteSetting1);
    buffer += static_cast<unsigned short>(item.m_nShortSetting);
    buffer += item.m_dtSetting;
    buffer += static_cast<unsigned char>(item.m_nByteSetting2);
    buffer += static_cast<unsigned char>(item.m_nByteSetting3);
    CKRString scrambled;
    // The item keeps its plain text. Scrambling goes into a separate string, which also lets the
    // item stay const.
    EncryptString(item.m_strItemText1.GetSafeStringPtr(), scrambled, CSCMServerDatabase::kUserPasswordPadWidth,
                  CSCMServerDatabase::kUserPasswordLevel);
    buffer += scrambled;
    buffer += item.m_strItemText2;
    buffer += item.m_dItemDouble2;
    buffer += static_cast<unsigned char>(item.m_nByteSetting4);
    // Must stay last, matching the reader, which goes straight on to the next record after this
    // list.
    item.m_defaultUsers.WriteToReqBuffer(buffer);
}

}  // namespace

bool CSCMServerDatabase::ReadProxyServerListFile(const CKRString& path, CSCMProxyServerItemList& list,
                                                 unsigned int& rememberedCRC, bool /*flag*/)
{
    return serverdb::ReadOptionalDbFile(path, kProxiesFileName, kProxiesLetter, kProxiesVersion, kProxiesVersion,
                                        rememberedCRC, "ReadProxyServerListFile",
                                        [&list](CKRReqBuffer& buffer, signed char) { ReadProxies(buffer, list); }, 0);
}

bool CSCMServerDatabase::WriteProxyServerListFile(const CKRString& path, const CSCMProxyServerItemList& list,
                                                  unsigned int& rememberedCRC, bool /*flag*/)
{
    try {
        CKRReqBuffer buffer;
        const auto items = serverdb::RecordsToWrite(
            list.GetCount(), [&list](unsigned int i) { return list.FetchProxyServerItemAt(i); });
        // Counts the collected items, which are the ones written below, so the reader's loop ends
        // exactly at the last record.
        buffer += static_cast<unsigned int>(items.size());
        for (const CSCMProxyServerItem* item : items)
            WriteProxy(buffer, *item);
        // The secret file mode is passed because each record contains a scrambled text.
        return WriteDbFile(path, kProxiesVersion, kProxiesLetter, buffer, rememberedCRC, false, false,
                           "WriteProxyServerListFile", kSecretFileMode);
    } catch (...) {
        // Failures while collecting or packing the proxies are logged and turned into false, so no
        // exception from them reaches the caller.
        LogMessageForException(2, "CSCMServerDatabase::WriteProxyServerListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadProxyServerList(CSCMProxyServerItemList& list)
{
    return ReadProxyServerListFile(DbFilePath(kProxiesFileName), list, RememberedCRC(kProxyServersFile), false);
}

bool CSCMServerDatabase::WriteProxyServerList(const CSCMProxyServerItemList& list)
{
    // Uses the CRC slot that the reader uses, so a write and a later read refer to the same
    // remembered value.
    return WriteProxyServerListFile(DbFilePath(kProxiesFileName), list, RememberedCRC(kProxyServersFile), false);
}
