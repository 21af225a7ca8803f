/*
 * Reads and writes one small options record in a directory of its own, leaving path building,
 * locking, access checks, framing and kind tests to static methods of CSCMServerDatabase. Decided
 * here are the record's layout, its type letter and the wording of file errors, which kProxyFiles
 * hands to the shared code. The directory has to be set before the tables are opened, because the
 * lock and file paths are built from m_directory. Reading and writing through an object share
 * m_rememberedCRC, which ties a write to the content last seen.
 */
#include "SCMProxyServerDatabase.h"

#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "RecordReadHelpers.h"
#include "SCMServerDatabase.h"

#include "KRStringList.h"

namespace {

// Passed alike to the read, the write and the kind test, so all three must go on using the same
// letter as the files already stored.
constexpr char kProxyOptionsLetter = 'o';

// Lets the shared read and write report file errors through this class's LogFileErrorMsg, with its
// own prefix.
const CSCMServerDatabase::FileFamily kProxyFiles = {"CSCMProxyServerDatabase",
                                                    &CSCMProxyServerDatabase::LogFileErrorMsg};

CKRString PathIn(const CKRString& directory, const char* name)
{
    CKRString path;
    CSCMProxyServerDatabase::GetDbFilenameWithPath(path, directory, CKRString(name));
    return path;
}

}  // namespace

CSCMProxyServerDatabase::CSCMProxyServerDatabase() = default;

CSCMProxyServerDatabase::~CSCMProxyServerDatabase() = default;

void CSCMProxyServerDatabase::GetDbFilenameWithPath(CKRString& out, const CKRString& directory,
                                                    const CKRString& fileName)
{
    CSCMServerDatabase::GetDbFilenameWithPath(out, directory, fileName);
}

// Touches neither the lock nor m_rememberedCRC, so the directory belongs before
// OpenDatabaseTables: a later change would leave the lock on the old directory.
bool CSCMProxyServerDatabase::SetServerDatabaseDir(const CKRString& directory)
{
    m_directory = directory;
    return kr_access(PathIn(m_directory, cszProxyOptionsFileName), 'r', nullptr);
}

bool CSCMProxyServerDatabase::OpenDatabaseTables(bool* busy)
{
    if (busy != nullptr)
        *busy = false;
    // The lock comes first, so the options file is checked only by the holder of the directory; an
    // empty directory name already fails here.
    if (!CSCMServerDatabase::LockDatabaseDirectory(m_lockFile, m_directory, cszProxyLockFileName))
        return false;
    return CheckDbFileAccess(cszProxyOptionsFileName);
}

bool CSCMProxyServerDatabase::CheckDbFileAccess(const char* fileName)
{
    return CSCMServerDatabase::CheckFileAccess(PathIn(m_directory, fileName));
}

bool CSCMProxyServerDatabase::CloseDatabaseTables()
{
    // m_directory and m_rememberedCRC survive, so the same object can be opened again without
    // setting the directory anew.
    m_lockFile.Close();
    return true;
}

signed char CSCMProxyServerDatabase::GetDBFileVersion(const CKRString& path)
{
    return CSCMServerDatabase::GetDBFileVersion(path);
}

bool CSCMProxyServerDatabase::GetServerDBInfoForDirectory(const CKRString& directory, int& format)
{
    const CKRString path = PathIn(directory, cszProxyOptionsFileName);
    if (!kr_access(path, 'f', nullptr))
        return false;
    const signed char version = GetDBFileVersion(path);
    // The byte is signed: 0x81 reads as -127 and gives 1, while 2, or the 0 of an empty file,
    // gives -1. The result is true in all these cases, so a caller must look at format as well.
    if (version == kCurrentProxyOptionsVersion)
        format = 0;
    else if (version < 0)
        format = 1;
    else
        format = -1;
    return true;
}

bool CSCMProxyServerDatabase::ReadSCMProxyOptions(CSCMProxyOptions& options)
{
    return ReadSCMProxyOptionsFile(PathIn(m_directory, cszProxyOptionsFileName), options, m_rememberedCRC, false);
}

// Passes the same m_rememberedCRC as ReadSCMProxyOptions, by reference, so that a change to the
// file since this object's last read or write can be noticed.
bool CSCMProxyServerDatabase::WriteSCMProxyOptions(const CSCMProxyOptions& options)
{
    return WriteSCMProxyOptionsFile(PathIn(m_directory, cszProxyOptionsFileName), options, m_rememberedCRC, false);
}

bool CSCMProxyServerDatabase::ReadSCMProxyOptionsFile(const CKRString& path, CSCMProxyOptions& options,
                                                      unsigned int& rememberedCRC, bool /*converting*/)
{
    return CSCMServerDatabase::ReadDbFile(
        path, cszProxyOptionsFileName, kProxyOptionsLetter, kCurrentProxyOptionsVersion, kCurrentProxyOptionsVersion,
        rememberedCRC, "ReadSCMProxyOptionsFile",
        [&options](CKRReqBuffer& buffer, signed char) {
            // The fields go into a local and reach the caller's options only after both lists were
            // read; a list that fails to read leaves options untouched.
            CSCMProxyOptions read;
            read.m_nValue1 = records::ReadI16(buffer);
            read.m_nValue2 = records::ReadI16(buffer);
            // Byte 2 comes before byte 1, as in WriteSCMProxyOptionsFile; if only one side changed
            // the order, the two settings would swap without any error.
            read.m_nByte2 = records::ReadU8(buffer);
            read.m_nByte1 = records::ReadU8(buffer);
            CKRStringList keys, values;
            if (!keys.ReadFromReqBuffer(buffer) || !values.ReadFromReqBuffer(buffer))
                throw 0;
            options = read;
        },
        0, kProxyFiles);
}

bool CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(const CKRString& path, const CSCMProxyOptions& options,
                                                       unsigned int& rememberedCRC, bool converting)
{
    CKRReqBuffer buffer;
    // The casts choose the operator that appends each value at its stored width: 2 + 2 + 1 + 1 = 6
    // bytes ahead of the lists.
    buffer += static_cast<short>(options.m_nValue1);
    buffer += static_cast<short>(options.m_nValue2);
    buffer += static_cast<unsigned char>(options.m_nByte2);
    buffer += static_cast<unsigned char>(options.m_nByte1);
    CKRStringList empty;
    // The lists must be written although they hold nothing, since the reader throws when it cannot
    // read either one.
    empty.WriteToReqBuffer(buffer);
    empty.WriteToReqBuffer(buffer);
    return CSCMServerDatabase::WriteDbFile(path, kCurrentProxyOptionsVersion, kProxyOptionsLetter, buffer,
                                           rememberedCRC, converting, true, "WriteSCMProxyOptionsFile", 0,
                                           kProxyFiles);
}

bool CSCMProxyServerDatabase::IsFileSCMProxyOptionsFile(const CKRString& path)
{
    return IsFileSCMProxyDbFile(path, kProxyOptionsLetter, kCurrentProxyOptionsVersion, 0);
}

bool CSCMProxyServerDatabase::IsFileSCMProxyDbFile(const CKRString& path, char letter, signed char highestVersion,
                                                   unsigned char lastByte)
{
    return CSCMServerDatabase::IsFileSCMDbFile(path, letter, highestVersion, lastByte, nullptr);
}

// Has to stay static with this signature, because kProxyFiles holds its address.
void CSCMProxyServerDatabase::LogFileErrorMsg(int level, const CKRFile& file)
{
    CKRString text("CSCMProxyServerDatabase file error: ");
    text += file.GetErrorText();
    text += "[";
    text += file.GetFileName();
    text += "]";
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void CSCMProxyServerDatabase::LogFileErrorMsgWithNoEmailSend(int level, const CKRFile& file)
{
    // This system's log sink sends no mail: both reach the same sink.
    LogFileErrorMsg(level, file);
}
