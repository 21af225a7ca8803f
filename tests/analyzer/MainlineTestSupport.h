// Sample mainlines for the tests of the mainline pass, written either by
// the system's own fixture generator (CMainlineFixtureBuilder) or by an
// independent writer (mainline_writer.py, written from the stored-format
// tables), from one description; in-process runs of the pass with the
// analyzer's log sink installed; and a manifest of every file of a folder.
//
// The sample: base branch "Main" with the repositories Main (archive
// directory aaaaaaaa, README), Main/src (aaaaaaab, main.c and util.c),
// Main/src/lib (aaaaaaac, list.c) and Main/doc (aaaaaaad, guide.txt), and
// the branch 1 "dev" made from Main/src. Extra files go into the base
// branch only.
#pragma once

#include "AnalyzerTestSupport.h"

#include "KRStringList.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryFile.h"
#include "SCMAnalyzer.h"
#include "RunningEngine.h"
#include "SCMVersionInfo.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mainlinetest {

// The front end's tests name it here.
using ::RunningEngine;

struct FileSpec
{
    FileSpec(std::string repositoryPath, std::string fileName, unsigned int versionCount = 1, uint32_t fileFlags = 0)
        : repository(std::move(repositoryPath)), name(std::move(fileName)), versions(versionCount), flags(fileFlags)
    {
    }
    FileSpec& Inherited() { inherited = true; return *this; }
    FileSpec& Shared(std::vector<std::string> paths) { shared = std::move(paths); return *this; }
    FileSpec& Renamed(std::string archive) { archiveName = std::move(archive); return *this; }

    std::string repository;           // "" (the root), "src", "src/lib" or "doc"
    std::string name;
    unsigned int versions;            // records 1..versions with internal versions "1.n"
    uint32_t flags;                   // CRepositoryFile flags
    bool inherited = false;           // every record marked inherited
    std::vector<std::string> shared;  // shared-file list
    std::string archiveName;          // non-empty: extended info with this archive name
};

enum class Writer
{
    Generator,    // the system's own fixture generator
    Independent   // mainline_writer.py
};

inline const char* WriterName(Writer writer)
{
    return writer == Writer::Generator ? "fixture generator" : "independent writer";
}

// A fixed date of every record: 2007-03-01 12:30:00.
inline CVKDateTime SampleDate()
{
    CVKDateTime when;
    when.SetDateTime(2007, 3, 1, 12, 30, 0);
    return when;
}

inline bool WriteWithGenerator(const std::string& folder, const std::vector<FileSpec>& extras)
{
    std::filesystem::create_directories(folder);
    CMainlineFixtureBuilder builder(CKRString(folder.c_str()), "Main", SampleDate());
    if (!builder.Ok())
        return false;
    std::map<std::string, CRepositoryObj*> repositories{{"", &builder.BaseRoot()}};
    repositories["src"] = builder.AddRepository(builder.BaseRoot(), "src");
    repositories["src/lib"] = builder.AddRepository(*repositories["src"], "lib");
    repositories["doc"] = builder.AddRepository(builder.BaseRoot(), "doc");
    builder.AddFile(*repositories[""], "README", 1);
    builder.AddFile(*repositories["src"], "main.c", 3);
    builder.AddFile(*repositories["src"], "util.c", 2);
    builder.AddFile(*repositories["src/lib"], "list.c", 1);
    builder.AddFile(*repositories["doc"], "guide.txt", 2);
    if (builder.AddBranch({1, "dev", "Main/src", 0}) == nullptr)
        return false;
    for (const FileSpec& spec : extras) {
        CRepositoryFile* file = builder.AddFile(*repositories.at(spec.repository), spec.name.c_str(), spec.versions);
        if (file == nullptr)
            return false;
        file->m_name = CKRString(CKRString::kConstructUTF8, spec.name.data(), static_cast<unsigned int>(spec.name.size()));
        file->m_nFlags = spec.flags;
        for (unsigned int v = 1; v <= file->m_versions.GetCount() && spec.inherited; ++v)
            file->m_versions.FetchSCMVersionInfoAt(v)->m_nFlags |= CSCMVersionInfo::kInherited;
        for (const std::string& path : spec.shared)
            file->AddToSharedFileList(CKRString(path.c_str()));
        if (!spec.archiveName.empty())
            file->SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString(spec.archiveName.c_str()), SampleDate()));
    }
    return builder.Save();
}

inline std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string JsonFile(const FileSpec& spec, bool inBranches)
{
    std::ostringstream out;
    out << "{\"name\": " << JsonText(spec.name) << ", \"versions\": " << spec.versions << ", \"flags\": " << spec.flags
        << ", \"inherited\": " << (spec.inherited ? "true" : "false")
        << ", \"inBranches\": " << (inBranches ? "true" : "false");
    if (!spec.archiveName.empty())
        out << ", \"archiveName\": " << JsonText(spec.archiveName);
    out << ", \"shared\": [";
    for (size_t i = 0; i < spec.shared.size(); ++i)
        out << (i > 0 ? ", " : "") << JsonText(spec.shared[i]);
    out << "]}";
    return out.str();
}

inline bool WriteWithIndependentWriter(const std::string& folder, const std::vector<FileSpec>& extras)
{
    std::vector<FileSpec> files{{"", "README", 1},   {"src", "main.c", 3}, {"src", "util.c", 2},
                                {"src/lib", "list.c", 1}, {"doc", "guide.txt", 2}};
    const size_t sampleCount = files.size();
    files.insert(files.end(), extras.begin(), extras.end());
    std::ostringstream json;
    json << "{\"name\": \"Main\", \"date\": " << std::to_string(SampleDate().GetSeconds())
         << ", \"branches\": [{\"id\": 1, \"name\": \"dev\", \"root\": \"src\"}], \"repositories\": [";
    const char* paths[] = {"", "src", "src/lib", "doc"};
    for (size_t r = 0; r < 4; ++r) {
        json << (r > 0 ? ", " : "") << "{\"path\": \"" << paths[r] << "\", \"files\": [";
        bool first = true;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].repository != paths[r])
                continue;
            json << (first ? "" : ", ") << JsonFile(files[i], i < sampleCount);
            first = false;
        }
        json << "]}";
    }
    json << "]}";
    const std::string description = folder + ".json";
    WriteBytes(description, json.str());
    const std::string command = "/usr/bin/python3 " QSCM_TEST_SOURCE_DIR "/analyzer/mainline_writer.py '" +
                                description + "' '" + folder + "'";
    return std::system(command.c_str()) == 0;
}

inline bool WriteMainline(Writer writer, const std::string& folder, const std::vector<FileSpec>& extras = {})
{
    return writer == Writer::Generator ? WriteWithGenerator(folder, extras)
                                       : WriteWithIndependentWriter(folder, extras);
}

// ---- in-process runs ---------------------------------------------------------------

// The report texts of the run in progress (empty texts left out).
inline std::vector<std::string>& CollectedTexts()
{
    static std::vector<std::string> texts;
    return texts;
}

// The text whose report asks to cancel (empty: none) and whether it came;
// from then on every answer asks to cancel, as a desktop window's does.
inline std::string& CancelAtText()
{
    static std::string text;
    return text;
}
inline bool& CancelAsked()
{
    static bool asked = false;
    return asked;
}

inline bool CollectingCallback(const CSCMAnalyzerCallbackParameter* parameter)
{
    if (parameter != nullptr && !parameter->m_strReportText.IsEmpty()) {
        CollectedTexts().push_back(parameter->m_strReportText.GetSafeStringPtr());
        if (!CancelAtText().empty() && CollectedTexts().back() == CancelAtText())
            CancelAsked() = true;
    }
    return !CancelAsked();
}

struct PassRun
{
    int result = -2;
    std::vector<std::string> texts;  // every report text, in order
    std::string summary;             // m_strLastSummary

    bool Has(const std::string& text) const
    {
        for (const std::string& t : texts)
            if (t == text)
                return true;
        return false;
    }
    // Every text, each on its own line.
    std::string All() const
    {
        std::string all;
        for (const std::string& t : texts)
            all += t + "\n";
        return all;
    }
};

// One analyze (repair false) or repair run of the directory with the
// command line's option defaults; `setUp` may change the engine's options.
inline PassRun RunPass(const std::string& folder, bool repair,
                       const std::function<void(CSCMAnalyzer&)>& setUp = nullptr, const std::string& cancelAt = "")
{
    CSCMAnalyzer engine;
    engine.m_bAnalyzeAllMainlines = false;
    engine.m_bFullLabelScan = false;
    if (setUp)
        setUp(engine);
    CollectedTexts().clear();
    CancelAtText() = cancelAt;
    CancelAsked() = false;
    PassRun run;
    {
        RunningEngine running(engine);
        if (engine.SetDBDirectory(CKRString(folder.c_str()), CollectingCallback) == 0)
            run.result = engine.AnalyzeDB(repair, nullptr, CollectingCallback);
    }
    run.texts = CollectedTexts();
    run.summary = engine.m_strLastSummary.GetSafeStringPtr();
    CollectedTexts().clear();
    CancelAtText().clear();
    CancelAsked() = false;
    return run;
}

// ---- manifests ---------------------------------------------------------------------

// Every entry under the folder: files with their bytes, folders marked, by
// path relative to it. What a pass creates by design is left out: the
// mainline lock file (opening the database) and the "workDir" folder (the
// archive object manager); files inside that folder are listed.
inline std::map<std::string, std::string> Manifest(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        if ((name.size() >= 9 && name.compare(name.size() - 9, 9, "_base.lck") == 0) || name == "workDir")
            continue;
        entries[name] = entry.is_directory() ? std::string("<folder>") : ReadBytes(entry.path().string());
    }
    return entries;
}

// The names of the entries whose content differs between two manifests.
inline std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::string names;
    for (const auto& [name, bytes] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            names += " -" + name;
        else if (other->second != bytes)
            names += " ~" + name;
    }
    for (const auto& [name, bytes] : b)
        if (a.count(name) == 0)
            names += " +" + name;
    return names;
}

}  // namespace mainlinetest
