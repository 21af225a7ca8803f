// Small databases for the analyzer tests, written by the storage layers'
// own writers. A version other than the current one is made by rewriting the
// stored version byte of a current file.
#pragma once

#include <gtest/gtest.h>

#include "AnalyzerTestSupport.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMBranch.h"
#include "SCMOptions.h"
#include "SCMProxyServerDatabase.h"
#include "SCMServerDatabase.h"

#include <string>

// Replaces byte 0 and leaves the length as it is. An empty file has no byte to replace and fails
// the test; ASSERT returns from this function only, so the caller goes on.
inline void PatchFirstByte(const std::string& path, char byte)
{
    std::string bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty());
    bytes[0] = byte;
    WriteBytes(path, bytes);
}

// The writer stores version 2, so only another version needs the patch: 1 gives the old format
// that the detection test expects.
inline void MakeServerDatabase(const std::string& dir, signed char version)
{
    CSCMOptions options;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMOptionsFile(CKRString((dir + "/SCMOPTNS.SDB").c_str()), options, crc,
                                                        false));
    if (version != 2)
        PatchFirstByte(dir + "/SCMOPTNS.SDB", static_cast<char>(version));
}

// Writes a base file with a single branch, Main, but no directory for its archive aaaaaaaa. The
// version is unsigned so that a byte such as 0x85 compares as 133 and not as -123.
inline void MakeMainline(const std::string& dir, unsigned char version)
{
    CSCMBranchList branches;
    auto* mainline = new CSCMBranch;
    mainline->m_nDBRecordID = 0;
    mainline->m_strName = "Main";
    mainline->m_nType = 1;
    mainline->m_strRootArchiveBaseName = "aaaaaaaa";
    ASSERT_TRUE(branches.AddSCMBranchToList(mainline));
    unsigned int crc = 0;
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(CKRString((dir + "/Main_base.rpo").c_str()), branches,
                                                             crc, false));
    if (version != CRepositoryDatabase::kBaseFileVersion)
        PatchFirstByte(dir + "/Main_base.rpo", static_cast<char>(version));
}

// Both parts are needed: a data directory without a .rpo file is not detected as archive data. The
// .rpo file may be empty.
inline void MakeArchiveData(const std::string& dir)
{
    std::filesystem::create_directory(dir + "/data");
    WriteBytes(dir + "/aaaaaaaa_3.rpo", "");
}

// Writes default options only, with the version byte left as the writer stores it.
inline void MakeProxyDatabase(const std::string& dir)
{
    CSCMProxyOptions options;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMProxyServerDatabase::WriteSCMProxyOptionsFile(CKRString((dir + "/SCMPROXYOPTNS.SDB").c_str()),
                                                                  options, crc, false));
}
