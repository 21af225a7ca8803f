/*
 * Reads a table file so that the caller's lists end up filled even when the file is gone. A
 * missing file is first sought in its savepoint, then replaced by defaults; an existing one is
 * read and, if older, rewritten. The caller supplies the body reader, the defaults and the image
 * builder, and the image is built only after one of the first two has filled the lists. In
 * analysis mode 1 the lists are filled and the change reported, but nothing is written to disk.
 */
#include "SCMServerTableFile.h"
#include "SCMServerListRead.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"

namespace serverdb {

namespace {

void LogLine(int level, const CKRString& text)
{
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

// A missing file whose savepoint reads: the lists hold the savepoint and,
// except in mode 1, the file is written back from them.
bool RestoreFromSavepoint(const CKRString& path, unsigned int& rememberedCRC, int analysisMode,
                          const TableFileKind& kind, const CSCMServerDatabase::BodyReader& readBody,
                          const std::function<std::vector<unsigned char>()>& buildImage)
{
    // The savepoint lies beside the file under the same name with "~" appended.
    CKRString savepoint(path);
    savepoint += "~";
    if (!kr_access(savepoint, 'r', nullptr))
        return false;
    // The savepoint's CRC goes into a local, so the remembered one keeps standing for the missing
    // file until ReplaceDbFile has been given it.
    unsigned int savepointCRC = 0;
    if (!CSCMServerDatabase::ReadDbFile(savepoint, kind.fileName, kind.letter, 1, kTableFileVersion, savepointCRC,
                                        kind.readerName, readBody))
        return false;
    // The recovery is reported once it is written: a file that could not
    // be written back stays missing, a problem left unresolved.
    bool written = analysisMode == 1;
    if (analysisMode != 1) {
        const std::vector<unsigned char> image = buildImage();
        written = CSCMServerDatabase::ReplaceDbFile(path, image.data(), static_cast<unsigned int>(image.size()), true,
                                                    rememberedCRC);
    }
    // In these two modes the problem is logged even after a good recovery; the level tells whether
    // it is still open.
    if (analysisMode == 1 || analysisMode == 2) {
        CKRString problem(path);
        problem += "  had a problem.";
        LogLine(written ? 5 : kLogLevelUnresolvedProblem, problem);
    }
    if (written) {
        CSCMServerDatabase::ReportReaderChange(analysisMode, 1, nullptr,
                                               "Data will be recovered from last internal savepoint.",
                                               "Data recovered from last internal savepoint.");
    } else {
        CSCMServerDatabase::ReportReaderChange(analysisMode, 1, nullptr, "",
                                               "Data could not be recovered from last internal savepoint: the "
                                               "file could not be written, so it is still missing.");
    }
    // True even when writing back failed: the lists hold the savepoint's data, and returning false
    // would make ReadTableFile overwrite them with defaults.
    return true;
}

}  // namespace

bool ReadTableFile(const CKRString& path, unsigned int& rememberedCRC, bool allowOld, int analysisMode,
                   const TableFileKind& kind, const CSCMServerDatabase::BodyReader& readBody,
                   const std::function<void()>& makeDefaults,
                   const std::function<std::vector<unsigned char>()>& buildImage)
{
    if (IsMissing(path)) {
        rememberedCRC = buildCRC32(path);
        if (RestoreFromSavepoint(path, rememberedCRC, analysisMode, kind, readBody, buildImage))
            return true;
        // A savepoint that broke off while being read may have left records in the lists, so
        // makeDefaults has to empty them first.
        makeDefaults();
        CSCMServerDatabase::ReportReaderChange(analysisMode, 4, &path, kind.defaultsWill, kind.defaultsWas);
        if (analysisMode == 1)
            return true;
        const std::vector<unsigned char> image = buildImage();
        const bool written = CSCMServerDatabase::ReplaceDbFile(path, image.data(),
                                                               static_cast<unsigned int>(image.size()), false,
                                                               rememberedCRC);
        // A failed write counts as a failed read just for kinds with defaultsWriteDecides set; for
        // the others the defaults in memory are enough.
        return written || !kind.defaultsWriteDecides;
    }

    signed char version = 0;
    const bool read = CSCMServerDatabase::ReadDbFile(
        path, kind.fileName, kind.letter, 1, kTableFileVersion, rememberedCRC, kind.readerName,
        [&](CKRReqBuffer& buffer, signed char stored) {
            version = stored;
            readBody(buffer, stored);
        },
        allowOld ? 0 : kTableFileVersion);
    // A file that exists but cannot be read gets neither the savepoint nor the defaults here; the
    // caller learns of it by false.
    if (!read)
        return false;
    // Reached with an older version just when allowOld was given, since otherwise the read is
    // asked to treat versions below the current one as old.
    if (version < kTableFileVersion) {
        UpgradeAfterRead(path, analysisMode, [&]() {
            const std::vector<unsigned char> image = buildImage();
            return CSCMServerDatabase::ReplaceDbFile(path, image.data(), static_cast<unsigned int>(image.size()),
                                                     true, rememberedCRC);
        });
    }
    return true;
}

bool WriteTableImage(const std::vector<unsigned char>& image, CKRFile& file)
{
    // A file on disk is replaced by name, without opening the caller's object, and the resulting
    // CRC is dropped because this is not tracked as a database file.
    if (!file.IsMemFile()) {
        unsigned int crc = 0;
        return CSCMServerDatabase::ReplaceDbFile(file.GetFileName(), image.data(),
                                                 static_cast<unsigned int>(image.size()), false, crc);
    }
    if (!file.Open(16)) {
        CSCMServerDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    // A short write counts as a failure too, as the number of bytes written must equal the image's
    // size. The file is closed in either case.
    const bool written = file.Write(image.data(), static_cast<unsigned int>(image.size())) ==
                         static_cast<int>(image.size());
    if (!written)
        CSCMServerDatabase::LogFileErrorMsg(2, file);
    file.Close();
    return written;
}

}  // namespace serverdb
