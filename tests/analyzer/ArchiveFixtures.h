// Archive directories for the analyzer's archive tests: a mainline folder
// "main" holding the archive directory "aaaaaaab" (with its "data"), files
// saved into it through the archive object manager, branch files written by
// the repository database's own writer, and the damage the tests need
// (a revision cut from the data file, a flipped bit in a stored delta).
// Runs of the engine are collected line by line through its callback.
#pragma once

#include "AnalyzerTestSupport.h"

#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMAnalyzer.h"
#include "SCMArchiveObjMgr.h"
#include "VKDateTime.h"

#include <memory>
#include <string>
#include <vector>

namespace analyzer_test {

inline CKRString S(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

// A text revision n of a file: lines that change a little with n.
inline std::string TextRevision(int n)
{
    std::string text;
    for (int line = 0; line < 40 + 3 * n; ++line)
        text += "line " + std::to_string(line) + (line % 7 == n % 7 ? " changed in " + std::to_string(n) : "") + "\n";
    return text;
}

// The date of the n-th save of a fixture, 1700000000 + n seconds after 1970.
inline CVKDateTime SaveDate(int n)
{
    CVKDateTime date;
    date.SetDateTimeFromSeconds(1700000000 + n);
    return date;
}

// Every report text of the runs, split at line feeds, and the progress
// calls; set as the engine's callback.
struct Collected
{
    std::vector<std::string> lines;
    std::vector<std::string> progressTexts;
    std::vector<std::pair<int, int>> progressSteps;  // value, maximum
};
inline Collected g_collected;

inline bool CollectCallback(const CSCMAnalyzerCallbackParameter* p)
{
    if (p == nullptr)
        return true;
    if (!p->m_strReportText.IsEmpty()) {
        std::string text(p->m_strReportText.GetSafeStringPtr(), p->m_strReportText.GetLength());
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            g_collected.lines.push_back(text.substr(start, end - start));
        g_collected.lines.push_back(text.substr(start));
    }
    if (!p->m_strProgressText.IsEmpty())
        g_collected.progressTexts.emplace_back(p->m_strProgressText.GetSafeStringPtr());
    if (p->m_nProgressValue != -1 || p->m_nProgressMax != -1)
        g_collected.progressSteps.emplace_back(p->m_nProgressValue, p->m_nProgressMax);
    return true;
}

inline bool HasLine(const std::string& line)
{
    for (const std::string& l : g_collected.lines)
        if (l == line)
            return true;
    return false;
}

inline std::string AllLines()
{
    std::string all;
    for (const std::string& l : g_collected.lines)
        all += l + "\n";
    return all;
}

class ArchiveDirFixture
{
public:
    // In a scratch folder of its own, or in the mainline folder given.
    explicit ArchiveDirFixture(const std::string& mainlineFolder = "")
        : mainline(mainlineFolder.empty() ? dir / "main" : mainlineFolder), archive(mainline + "/aaaaaaab")
    {
        std::filesystem::create_directories(Path("data"));
        manager = std::make_unique<CSCMArchiveObjMgr>(S(mainline), CKRString(), false, false);
    }

    std::string Path(const std::string& inside) const { return archive + "/" + inside; }

    // Saves the revisions of a new file name: 1.0, 1.1, ... with the given
    // contents.
    void SaveRevisions(const std::string& name, const std::vector<std::string>& contents)
    {
        for (size_t i = 0; i < contents.size(); ++i)
            Save(name, i == 0 ? "1.0" : "1." + std::to_string(i - 1), contents[i], i == 0 ? -1 : 0);
    }
    // Saves content as the revision after parent.
    void SaveNext(const std::string& name, const std::string& parent, const std::string& content)
    {
        Save(name, parent, content, 0);
    }
    // Saves contents as the revisions after parent ("1.n"), one after the
    // other, and puts the ".info" back as it was: the data file holds
    // records its ".info" does not list.
    void SaveUnlisted(const std::string& name, const std::string& parent, const std::vector<std::string>& contents)
    {
        const std::string info = Path("data/" + name + ".info");
        const std::string listed = ReadBytes(info);
        std::string after = parent;
        for (const std::string& content : contents) {
            Save(name, after, content, 0);
            after = "1." + std::to_string(std::stoi(after.substr(2)) + 1);
        }
        chmod(info.c_str(), 0600);
        WriteBytes(info, listed);
    }

    // Puts label on revision of name (a label action of its info record).
    void Label(const std::string& name, const std::string& revision, const std::string& label)
    {
        manager->addLabel(S(label));
        manager->addAction(8);  // a label action
        manager->m_clientDate = SaveDate(++m_saves).GetSeconds();
        ASSERT_EQ(manager->updateRevision(S("/aaaaaaab/data"), S(name), S(revision), S("alice"), 0), 0);
        manager->m_clientDate = 0;
    }

    // Revision names of the data file's records, in file order.
    std::vector<std::string> DataRevisions(const std::string& name)
    {
        std::vector<std::string> revisions;
        const CKRStringList* list = manager->getAvailableVersionsFromDataFile(S("/aaaaaaab/data"), S(name));
        for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
            revisions.emplace_back(list->GetStringAt(i)->GetSafeStringPtr());
        return revisions;
    }

    // Flips one bit in the middle of the stored bytes of revision's record.
    void FlipBitInStoredBytes(const std::string& name, const std::string& revision)
    {
        const std::string path = Path("data/" + name);
        std::string bytes = ReadBytes(path);
        const size_t header = bytes.find("Current Version:  " + revision + "\n");
        ASSERT_NE(header, std::string::npos);
        const size_t close = bytes.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", header);
        const size_t start = close + 27;
        const size_t size = bytes.find("#$#$#$#$#$#DF 1", start) - start;
        bytes[start + size / 2] ^= 0x10;
        chmod(path.c_str(), 0600);
        WriteBytes(path, bytes);
    }

    // Cuts the data file a few bytes into the stored bytes of revision's
    // record, as a write that ended there leaves it.
    void CutInStoredBytes(const std::string& name, const std::string& revision)
    {
        const std::string path = Path("data/" + name);
        const std::string bytes = ReadBytes(path);
        const size_t header = bytes.find("Current Version:  " + revision + "\n");
        ASSERT_NE(header, std::string::npos);
        const size_t close = bytes.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", header);
        ASSERT_NE(close, std::string::npos);
        chmod(path.c_str(), 0600);
        WriteBytes(path, bytes.substr(0, close + 27 + 5));
    }

    // Writes obj as the branch file fileName of the archive directory.
    void WriteBranchFile(CRepositoryObj& obj, const std::string& fileName)
    {
        obj.m_nFileChecksum = 0;
        std::filesystem::remove(Path(fileName));
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(S(Path(fileName)), obj, false));
    }

    // A repository object of the archive directory for branch.
    static std::unique_ptr<CRepositoryObj> BranchObject(uint32_t branch)
    {
        auto obj = std::make_unique<CRepositoryObj>();
        obj->m_name = "src";
        obj->m_nBranchID = branch;
        obj->m_archiveBaseName = "aaaaaaab";
        return obj;
    }

    // A file of obj with local versions 1..internals.size() pointing at the
    // given internal versions; current is the last.
    static CRepositoryFile* AddFile(CRepositoryObj& obj, const std::string& name,
                                    const std::vector<std::string>& internals)
    {
        auto* file = new CRepositoryFile;
        file->m_name = S(name);
        file->m_nFileType = 2;
        int local = 0;
        for (const std::string& internal : internals) {
            ++local;
            file->m_versions.AddVersionInfoToList(local, S(internal), 0, SaveDate(local), 0, CKRString(), 0xFFFFFFFF,
                                                  0xFFFFFFFF, 1, CKRString());
        }
        file->m_currentVersion = S(std::to_string(local));
        EXPECT_TRUE(obj.AddRepositoryFile(file, false));
        return file;
    }

    // Runs the engine over directory as a command line would, with the
    // options set by the caller on engine; the run's result.
    int Run(CSCMAnalyzer& engine, const std::string& directory, bool repair)
    {
        g_collected = Collected();
        if (engine.SetDBDirectory(S(directory), CollectCallback) != 0)
            return -2;
        return engine.AnalyzeDB(repair, nullptr, CollectCallback);
    }

    ScratchDir dir;        // holds the contents (its content.tmp) and, by default, the mainline
    std::string mainline;  // the mainline folder
    std::string archive;   // its archive directory "aaaaaaab"
    std::unique_ptr<CSCMArchiveObjMgr> manager;

private:
    void Save(const std::string& name, const std::string& parent, const std::string& content, int flags)
    {
        WriteBytes(dir / "content.tmp", content);
        CKRFile file(S(dir / "content.tmp"));
        const CVKDateTime date = SaveDate(++m_saves);
        ASSERT_EQ(manager->saveFileVersion(S("/aaaaaaab/data"), S(name), S(parent), file, flags, S("alice"),
                                           CKRString(), S("saved"), 0, &date, true, nullptr),
                  0)
            << name << " after " << parent;
    }

    int m_saves = 0;
};

}  // namespace analyzer_test
