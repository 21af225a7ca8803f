// Builds the archive of one file with the archive's own low-level writers,
// as the archive object manager's save does: each revision is stored whole
// (possibly compressed) or as a delta against the revision currently
// stored whole, its info header and data record saved to work copies and
// committed. Reads revisions back the way the manager's retrieval does.
// Used by the archive tests, the crash-point table and the benchmark; it
// needs nothing but the archive library.
#pragma once

#include "DeltaFiles.h"
#include "KRFile.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace archive_build {

inline CKRString Text(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned int Crc32(const std::string& bytes)
{
    unsigned int crc = 0xFFFFFFFF;
    return CKRFile::baseCRC32(bytes.data(), static_cast<int>(bytes.size()), crc);
}

class CArchiveBuilder
{
public:
    // The archive of name in directory (which ends with '/'); temporaries
    // go to workDirectory (also ending with '/', made when missing).
    CArchiveBuilder(const std::string& directory, const std::string& name, int fileType, int level,
                    const std::string& workDirectory)
        : m_directory(directory), m_name(name), m_work(workDirectory), m_type(fileType), m_level(level), m_data(&m_info)
    {
        ::mkdir(m_work.c_str(), 0770);
    }

    // Saves content as the next revision, whole or as a delta against the
    // revision stored whole last; the new revision's number goes to
    // revision. Returns the first failing status, or 0.
    int Save(const std::string& content, bool whole, std::string* revision = nullptr, const std::string& label = "")
    {
        return SaveAs(content, whole ? kWhole : kDelta, revision, label);
    }
    // Saves content as the manager decides: as a delta, unless the delta
    // would be more than three quarters of its base; whole tells which.
    int SaveChoosing(const std::string& content, bool& whole)
    {
        const int status = SaveAs(content, kChoose, nullptr, "");
        whole = m_base == m_last;
        return status;
    }

private:
    enum Storage { kDelta, kWhole, kChoose };

    int SaveAs(const std::string& content, Storage storage, std::string* revision, const std::string& label)
    {
        bool whole = storage == kWhole;
        const bool first = m_last.empty();
        const std::string from = first ? "1.1" : m_last;
        m_info.setRevisionNum(Text(from));
        m_info.setPreviousRevisionNum(Text(from));
        m_info.m_newRevisionNum.Empty();
        m_info.m_newVersionFlags = whole && !first ? 2 : 0;
        m_info.setParentRevisionNum(Text(first || whole ? from : m_base));
        m_info.m_fileType = m_type;
        m_info.m_fileSize = static_cast<uint32_t>(content.size());
        m_info.m_fileCRC = Crc32(content);
        m_info.m_textCRC = 0;
        m_info.m_deltaFlags = 0;
        m_info.m_action = 4;
        m_info.setAuthor(Text("alice"));
        m_info.setLabel(Text(label));
        m_info.makeLabelSafeForParser();
        m_info.setComment(Text("saved"));
        m_info.m_archiveDate = m_info.m_actionDate = m_info.m_clientDate = 63840000000.0 + m_count;

        const std::string newPath = m_work + "builder.new";
        WriteFile(newPath, content);
        CKRFile newFile(Text(newPath));
        CKRFile delta(Text(m_work + "builder.delta"));
        CKRFile* stored = &delta;
        int status;
        if (first || whole) {
            status = dehydrateFiles(newFile, nullptr, nullptr, m_type, m_level, Text(m_work));
            stored = &newFile;
        } else {
            const std::string basePath = m_work + "builder.base";
            WriteFile(basePath, m_baseContent);
            CKRFile base(Text(basePath));
            status = dehydrateFiles(base, &newFile, &delta, m_type, m_level, Text(m_work));
            base.Remove();
            if (status == 0 && storage == kChoose && uint64_t(delta.GetLength()) * 4 > uint64_t(m_baseContent.size()) * 3) {
                delta.Remove();
                whole = true;
                m_info.m_newVersionFlags = 2;
                m_info.setParentRevisionNum(Text(from));
                status = dehydrateFiles(newFile, nullptr, nullptr, m_type, m_level, Text(m_work));
                stored = &newFile;
            }
        }
        if (status == 0)
            status = m_info.saveRevision(Text(m_name), Text(m_directory), *stored);
        if (status == 0)
            status = m_data.saveRevision(Text(m_name), Text(m_directory), *stored);
        if (status == 0)
            status = m_data.commitRevision();
        if (status == 0)
            status = m_info.commitRevision();
        if (status != 0) {
            m_info.revertRevision();
            m_data.revertRevision();
        }
        m_data.removeBackupFile();
        m_info.removeBackupFile();
        newFile.Remove();
        delta.Remove();
        if (status != 0)
            return status;
        m_last = Str(m_info.m_newRevisionNum);
        if (first || whole) {
            m_base = m_last;
            m_baseContent = content;
        }
        ++m_count;
        if (revision != nullptr)
            *revision = m_last;
        return 0;
    }

public:
    // Reads revision back into output; crc receives the output's CRC-32.
    int Retrieve(const std::string& revision, CKRFile& output, unsigned int& crc)
    {
        delete m_info.m_versions;
        m_info.m_versions = nullptr;
        m_info.setRevisionNum(Text(revision));
        m_info.m_newRevisionNum.Empty();
        const int status = m_info.getRevision(Text(m_name), Text(m_work), Text(m_directory));
        if (status != 0)
            return status;
        m_data.setRevisionNum(Text(revision));
        m_data.m_newRevisionNum.Empty();
        return m_data.getRevision(Text(m_name), Text(m_work), Text(m_directory), output, crc, false);
    }

    // Reads revision back into content (through a memory file).
    int Retrieve(const std::string& revision, std::string& content)
    {
        CKRMemFile output;
        unsigned int crc = 0;
        const int status = Retrieve(revision, output, crc);
        content.assign(output.GetContents() != nullptr ? output.GetContents() : "", output.GetLength());
        return status;
    }

    CSCMArchiveInfoFile& Info() { return m_info; }
    CSCMArchiveDataFile& Data() { return m_data; }
    const std::string& Last() const { return m_last; }
    std::string InfoPath() const { return m_directory + m_name + ".info"; }
    std::string DataPath() const { return m_directory + m_name; }

private:
    static std::string Str(const CKRString& text) { return std::string(text.GetSafeStringPtr(), text.GetLength()); }

    std::string m_directory;     // archive directory, with its final '/'
    std::string m_name;          // archive file name
    std::string m_work;          // temporaries
    int m_type;                  // archive file type
    int m_level;                 // zlib level of stored data; 0 none
    CSCMArchiveInfoFile m_info;
    CSCMArchiveDataFile m_data;  // bound to m_info
    std::string m_last;          // revision saved last
    std::string m_base;          // revision stored whole last
    std::string m_baseContent;   // its content
    int m_count = 0;             // revisions saved
};

}  // namespace archive_build
