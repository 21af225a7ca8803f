// "SCMUSERS.SDB": the server's users in both record generations. The
// current generation keeps only the server's settings of a login name; the
// older one (a server database before the user directory) the whole user.
// Passwords are stored scrambled; the file is created readable by its
// owner only.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include "SCMSecurityGroup.h"
#include "SCMUser.h"
#include "SCMUserDetail.h"

#include "KRLogFront.h"
#include "KRScrambler.h"
#include "RecordReadHelpers.h"
#include "UserListRead.h"

#include <memory>
#include <vector>

namespace {

const char* const kUsersFileName = "SCMUSERS.SDB";
// Written as the version of every users file and used as the upper end of the range both readers
// accept.
constexpr signed char kUsersVersion = 2;
constexpr char kUsersLetter = 'U';
constexpr unsigned int kNotesLimit = 4096;

// Two pairs, each with the text for a coming repair and then the text for a finished one: first
// recovery from the savepoint, then reinitializing. The entries are matched by position, so their
// order has to follow the fields of RecoveryTexts.
const CSCMServerDatabase::RecoveryTexts kUserRecoveryTexts = {
    "Data will be recovered from last internal savepoint. Some user information may be lost.",
    "Data recovered from last internal savepoint. Some user information may be lost.",
    "File will be reinitialized with any data recovered from corrupt file. Some user information may be lost.",
    "Reintializing with any data recovered from corrupt file. Some user information may be lost.",
};

// Scrambles into a temporary and appends that as an ordinary string, so the plain password never
// enters the buffer. ReadScrambled undoes this with the same level constant; changing
// kUserPasswordLevel would make the passwords in existing files unreadable.
void WriteScrambled(CKRReqBuffer& buffer, const CKRString& password)
{
    CKRString scrambled;
    EncryptString(password.GetSafeStringPtr(), scrambled, CSCMServerDatabase::kUserPasswordPadWidth,
                  CSCMServerDatabase::kUserPasswordLevel);
    buffer += scrambled;
}

void ReadScrambled(CKRReqBuffer& buffer, CKRString& password)
{
    CKRString scrambled;
    buffer.GetDetail(scrambled);
    DecryptString(scrambled.GetSafeStringPtr(), password, CSCMServerDatabase::kUserPasswordLevel);
}

// The login name goes along to ReadUserList, so the callers must have read it from the buffer
// before they come here.
void ReadWorkingDirs(CKRReqBuffer& buffer, CSCMWorkingDirList& dirs, const CKRString& login)
{
    dirs.EmptyListAndDeleteContents();
    userdir::ReadUserList(buffer, "CSCMServerDatabase::ReadSCMUserListFile", login, "working directories",
                          [&dirs](CKRReqBuffer& b) { return dirs.ReadFromReqBuffer(b); });
}

// Builds the whole body in memory before WriteDbFile is called, so an exception while a record is
// being serialized leaves the file on disk untouched. Any exception is logged and turned into
// false. The generation is chosen by the writeUser function the caller passes in.
template <class Record>
bool WriteUsers(const CKRString& path, const std::vector<Record*>& users, unsigned int& rememberedCRC,
                bool converting, void (*writeUser)(CKRReqBuffer&, const Record&))
{
    try {
        CKRReqBuffer buffer;
        // The count is that of the gathered records, not of the list's slots: a list of 5 slots
        // with one empty writes 4 and then 4 records. The readers loop on this number, so it must
        // agree with what follows.
        buffer += static_cast<unsigned int>(users.size());
        for (const Record* user : users)
            writeUser(buffer, *user);
        return CSCMServerDatabase::WriteDbFile(path, kUsersVersion, kUsersLetter, buffer, rememberedCRC, converting,
                                               true, "WriteSCMUserListFile", CSCMServerDatabase::kSecretFileMode);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteSCMUserListFile", 0, nullptr, nullptr);
        return false;
    }
}

// Nothing in a record says which field comes next, so ReadCurrentUsers has to take the fields in
// exactly this order. A field added here without a new version number would shift everything
// behind it when an existing file is read.
void WriteCurrentUser(CKRReqBuffer& buffer, const CSCMCachedUserDetail& user)
{
    buffer += static_cast<unsigned int>(user.GetDBRecordID());
    buffer += user.m_strLoginName;
    user.m_aSecurityGroupIDs.WriteToReqBuffer(buffer);
    buffer += user.m_strKRProUserName;
    WriteScrambled(buffer, user.m_strKRProPassword);
    user.m_workingDirs.WriteToReqBuffer(buffer);
}

// Holds two scrambled passwords, the user's own and the KRPro one, and puts the first and last
// name behind the working directories. Both generations carry the same letter and version, so the
// header does not tell them apart: the list type the caller passes decides which layout is read or
// written.
void WriteOlderUser(CKRReqBuffer& buffer, const CSCMUser& user)
{
    buffer += static_cast<unsigned int>(user.GetDBRecordID());
    buffer += user.m_strLoginName;
    WriteScrambled(buffer, user.m_strPassword);
    buffer += user.m_strNotes;
    buffer += static_cast<unsigned char>(user.m_bActive);
    user.m_aSecurityGroupIDs.WriteToReqBuffer(buffer);
    buffer += user.m_strKRProUserName;
    WriteScrambled(buffer, user.m_strKRProPassword);
    user.m_workingDirs.WriteToReqBuffer(buffer);
    buffer += user.m_strFirstName;
    buffer += user.m_strLastName;
}

void ReadCurrentUsers(CKRReqBuffer& buffer, CSCMCachedUserDetailList& list)
{
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto user = std::make_unique<CSCMCachedUserDetail>();
        user->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(user->m_strLoginName);
        ReadIdArrayFromReqBuffer(buffer, user->m_aSecurityGroupIDs);
        buffer.GetDetail(user->m_strKRProUserName);
        ReadScrambled(buffer, user->m_strKRProPassword);
        ReadWorkingDirs(buffer, user->m_workingDirs, user->m_strLoginName);
        // This generation sorts the directories after reading; ReadOlderUsers keeps them in the
        // order of the file.
        user->m_workingDirs.Sort();
        // The list owns the user once it has accepted it, hence the release. A user it refuses is
        // freed by the unique_ptr and reading goes on with the next record, so the list can end up
        // shorter than the stored count.
        if (list.AddSCMCachedUserDetailToList(user.get()))
            user.release();
    }
    // The ids were set on the records straight from the file, so the list can work out its next
    // free id only after the last user is in.
    list.InitializeNextAvailableRecID();
}

void ReadOlderUsers(CKRReqBuffer& buffer, CSCMUserList& list)
{
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto user = std::make_unique<CSCMUser>();
        user->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(user->m_strLoginName);
        ReadScrambled(buffer, user->m_strPassword);
        buffer.GetDetail(user->m_strNotes);
        // The cut is made on reading, while WriteOlderUser stores the notes as they stand. Longer
        // notes from a file are therefore shortened for good with the next write.
        user->m_strNotes.TruncateAfterChar(kNotesLimit);
        // Any nonzero byte counts as active and is normalized: a stored 7 becomes 1.
        user->m_bActive = records::ReadU8(buffer) != 0 ? 1 : 0;
        ReadIdArrayFromReqBuffer(buffer, user->m_aSecurityGroupIDs);
        buffer.GetDetail(user->m_strKRProUserName);
        ReadScrambled(buffer, user->m_strKRProPassword);
        ReadWorkingDirs(buffer, user->m_workingDirs, user->m_strLoginName);
        buffer.GetDetail(user->m_strFirstName);
        buffer.GetDetail(user->m_strLastName);
        if (list.AddSCMUserToList(user.get()))
            user.release();
    }
    list.InitializeNextAvailableRecID();
}

// The recovering read of the users file with either generation's reader
// and writer.
template <class List>
bool ReadUsersWithRecovery(CSCMServerDatabase& db, List& list, int analysisMode)
{
    // The overloads of ReadSCMUserListFile and WriteSCMUserListFile are picked by the type of
    // List, which is all that separates the generations here. The lambdas hold the caller's list
    // by reference and serve as read, empty, write back and count. The remembered CRC is the
    // database's own entry for the users file, so the recovery works directly on that entry.
    return CSCMServerDatabase::ReadDbFileWithRecovery(
        db.DbFilePath(kUsersFileName), analysisMode, db.RememberedCRC(CSCMServerDatabase::kUsersFile),
        kUserRecoveryTexts, "ReadSCMUserList",
        [&list](const CKRString& path, unsigned int& crc) {
            return CSCMServerDatabase::ReadSCMUserListFile(path, list, crc, false);
        },
        [&list]() { list.EmptyListAndDeleteContents(); },
        [&list](const CKRString& path, unsigned int& crc) {
            return CSCMServerDatabase::WriteSCMUserListFile(path, list, crc, false);
        },
        db.UnsavedRepairs(), [&list]() { return list.GetCount(); });
}

}  // namespace

bool CSCMServerDatabase::ReadSCMUserListFile(const CKRString& path, CSCMCachedUserDetailList& list,
                                             unsigned int& rememberedCRC, bool /*allowOld*/)
{
    return ReadDbFile(
        path, kUsersFileName, kUsersLetter, 1, kUsersVersion, rememberedCRC, "ReadSCMUserListFile",
        [&list](CKRReqBuffer& buffer, signed char) {
            // Emptying happens inside the body reader, so the caller's list keeps its contents
            // until ReadDbFile gets as far as the body. It also lets the same list be read into
            // again, as a recovery may do, without doubling its users.
            list.EmptyListAndDeleteContents();
            ReadCurrentUsers(buffer, list);
        },
        kUsersVersion);
}

bool CSCMServerDatabase::ReadSCMUserListFile(const CKRString& path, CSCMUserList& list, unsigned int& rememberedCRC,
                                             bool /*allowOld*/)
{
    return ReadDbFile(path, kUsersFileName, kUsersLetter, 1, kUsersVersion, rememberedCRC, "ReadSCMUserListFile",
                      [&list](CKRReqBuffer& buffer, signed char) {
                          list.EmptyListAndDeleteContents();
                          ReadOlderUsers(buffer, list);
                      });
}

// The gathered records are pointers into the list, not copies, so the list must stay unchanged
// until the write returns. The list's slots are counted from 1, and empty ones are left out.
bool CSCMServerDatabase::WriteSCMUserListFile(const CKRString& path, const CSCMCachedUserDetailList& list,
                                              unsigned int& rememberedCRC, bool converting)
{
    return WriteUsers<CSCMCachedUserDetail>(
        path,
        serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchSCMCachedUserDetailAt(i); }),
        rememberedCRC, converting, WriteCurrentUser);
}

bool CSCMServerDatabase::WriteSCMUserListFile(const CKRString& path, const CSCMUserList& list,
                                              unsigned int& rememberedCRC, bool converting)
{
    return WriteUsers<CSCMUser>(
        path, serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchSCMUserAt(i); }),
        rememberedCRC, converting, WriteOlderUser);
}

bool CSCMServerDatabase::ReadSCMUserList(CSCMCachedUserDetailList& list, int analysisMode)
{
    return ReadUsersWithRecovery(*this, list, analysisMode);
}

bool CSCMServerDatabase::ReadSCMUserList(CSCMUserList& list, int analysisMode)
{
    return ReadUsersWithRecovery(*this, list, analysisMode);
}

// Takes just the name from the file object and reads without the recovery of the analysisMode
// overload, so a damaged file is reported as false. It still updates the remembered CRC of the
// users file, whatever file was named.
bool CSCMServerDatabase::ReadSCMUserList(CSCMCachedUserDetailList& list, const CKRFile& file)
{
    return ReadSCMUserListFile(file.GetFileName(), list, RememberedCRC(kUsersFile), false);
}

bool CSCMServerDatabase::ReadSCMUserList(CSCMUserList& list, const CKRFile& file)
{
    return ReadSCMUserListFile(file.GetFileName(), list, RememberedCRC(kUsersFile), false);
}

// Passes the same CRC entry that the readers use, so what is remembered follows the server's own
// write as well as its reads.
bool CSCMServerDatabase::WriteSCMUserList(const CSCMCachedUserDetailList& list)
{
    return WriteSCMUserListFile(DbFilePath(kUsersFileName), list, RememberedCRC(kUsersFile), false);
}
