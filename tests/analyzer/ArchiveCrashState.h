// What a reader sees of a mainline after a crash, for the crash rows of the
// runs that change archived files (the compact run, the archive directory
// conflict repair): every stored file other than the archived files by its
// bytes, and every archived file by its revisions, each marked unless it
// rebuilds as it should. An archived file may stand between its old and
// its new self: revisions that all rebuild, none it did not have before or
// after, all that the finished run keeps.
#pragma once

#include "../core/FileTestSupport.h"  // ScratchDir, ReadBytes
#include "CrashPointHarness.h"

#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace crashstate {

// A fresh folder with a mainline "Main" inside; the crash rule and the file
// checks cover the mainline directory.
struct MainlineFolder
{
    // Nothing but the files under Root(): the crash rows copy a prepared
    // folder back instead of preparing it again.
    static constexpr bool kRestorableFromFiles = true;

    ScratchDir scratch;
    const std::string& Root() const { return scratch.path(); }
    std::string Path(const std::string& name) const { return scratch / "Main/" + name; }
};

// A crash leaves the archive object lock of the file it worked on; it is
// taken over once 10 minutes old, here at once.
inline void ForgetStaleLocks(const MainlineFolder& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder.Path("lockDir"), ignored);
}

inline std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline bool IsArchivedFileData(const std::string& name)
{
    const size_t data = name.find("/data/");
    return data != std::string::npos && name.find('/', data + 6) == std::string::npos &&
           name.find(".link") == std::string::npos;
}

// Whether the bytes rebuilt for revision of the archived file name are right.
using RebuildCheck = std::function<bool(const std::string& name, const std::string& revision, const std::string& bytes)>;

// The state of the mainline folder, one entry each: every stored file other
// than the info and data files of archived files as its bytes in hex, and
// every archived file of the archive directories as "archive:" + path +
// "=" + its revisions, each followed by "!" unless it rebuilds and check
// accepts it.
inline std::string State(const std::string& mainline, const std::vector<std::string>& directories,
                         const RebuildCheck& check)
{
    std::string state;
    const std::set<std::string> files = crashpoints::FilesUnder(mainline);
    for (const std::string& name : files) {
        if (crashpoints::IsTemporaryName(name, files) || name.find("_base.lck") != std::string::npos ||
            IsArchivedFileData(name))
            continue;
        state += name + "=" + Hex(ReadBytes(mainline + "/" + name)) + ";";
    }
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    manager.setDestinationFileFormat(1);
    ScratchDir out;
    const std::string path = out / "rebuilt";
    for (const std::string& directory : directories) {
        const std::string data = "/" + directory + "/data";
        CKRStringList archived;
        manager.getListOfArchiveFilenames(data.c_str(), archived, CSCMArchiveObjMgr::kListArchivedFiles);
        for (unsigned int i = 1; i <= archived.GetCount(); ++i) {
            const std::string name = archived.GetStringAt(i)->GetSafeStringPtr();
            state += "archive:" + data + "/" + name + "=";
            CKRStringList revisions;
            manager.getAvailableVersions(data.c_str(), name.c_str(), revisions);
            for (unsigned int r = 1; r <= revisions.GetCount(); ++r) {
                const std::string revision = revisions.GetStringAt(r)->GetSafeStringPtr();
                const bool rebuilt =
                    manager.getFileVersion(data.c_str(), name.c_str(), revision.c_str(), CKRString(path.c_str())) ==
                        0 &&
                    check(name, revision, ReadBytes(path));
                state += revision + (rebuilt ? "," : "!,");
            }
            state += ";";
        }
    }
    return state;
}

// An entry of a state: its name (up to '=') and what follows.
inline std::pair<std::string, std::string> Split(const std::string& entry)
{
    const size_t equals = entry.find('=');
    return {entry.substr(0, equals), equals == std::string::npos ? std::string() : entry.substr(equals + 1)};
}

inline std::set<std::string> Revisions(const std::string& list)
{
    std::set<std::string> revisions;
    std::stringstream in(list);
    for (std::string revision; std::getline(in, revision, ',');)
        revisions.insert(revision);
    return revisions;
}

// Each entry is its old or its new self, except that an archived file may
// stand between the two: revisions that all rebuild, each one it had before
// or has after (removals: only ones it had before), and all that the
// finished run keeps of those it had before.
inline bool BetweenOldAndNew(const std::string& state, const std::string& oldState, const std::string& newState,
                             bool revisionsMayBeAdded)
{
    std::map<std::string, std::string> before, after;
    for (const std::string& entry : crashpoints::Entries(oldState))
        before.insert(Split(entry));
    for (const std::string& entry : crashpoints::Entries(newState))
        after.insert(Split(entry));
    for (const std::string& entry : crashpoints::Entries(state)) {
        const auto [name, value] = Split(entry);
        if ((before.count(name) != 0 && before[name] == value) || (after.count(name) != 0 && after[name] == value))
            continue;
        if (name.rfind("archive:", 0) != 0 || value.find('!') != std::string::npos || before.count(name) == 0)
            return false;
        const std::set<std::string> now = Revisions(value);
        const std::set<std::string> old = Revisions(before[name]);
        const std::set<std::string> kept = Revisions(after.count(name) != 0 ? after[name] : std::string());
        for (const std::string& revision : now)
            if (old.count(revision) == 0 && !(revisionsMayBeAdded && kept.count(revision) != 0))
                return false;
        for (const std::string& revision : kept)
            if (old.count(revision) != 0 && now.count(revision) == 0)
                return false;
    }
    return true;
}

}  // namespace crashstate
