/*
 * Changes header values of an archive file in two steps: a scan records each change as an offset,
 * an old length and a new text, then a copy is written with those changes spliced in. The offsets
 * always refer to the unedited file, so the edits have to stay in ascending order from the scan to
 * the write. EditHeaderValuesInFile runs the whole sequence and closes its own read handle before
 * RewriteFileWithEdits opens the path again.
 */
#include "ArchiveHeaderEdit.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned int kValueLookahead = 4096;
constexpr unsigned int kCopyBlock = 32768;


}  // namespace

// Edits are appended key by key within a block, so keys must be listed in the order their lines
// stand in a header. WriteEditedCopy refuses an edit that starts before the end of the previous
// one.
void CollectHeaderValueEdits(CArchiveScanWindow& window, const std::vector<const char*>& keys,
                             const HeaderValueChooser& choose, std::vector<SHeaderValueEdit>& edits)
{
    CArchiveRecordWalker walker(window, CArchiveRecordWalker::IsDataFile(window));
    SArchiveBlock block;
    while (walker.Next(block)) {
        for (const char* key : keys) {
            uint64_t offset = 0;
            if (!walker.FindInHeader(block, key, static_cast<unsigned int>(strlen(key)), offset))
                continue;
            // The token is searched only in the bytes held from offset on, so the lookahead has to
            // be loaded before At and Held are used.
            window.Ensure(offset, kValueLookahead);
            size_t start = 0;
            size_t length = 0;
            FindHeaderToken(window.At(offset), window.Held(offset), false, start, length);
            const std::string old(window.At(offset) + start, length);
            std::string value;
            // start counts the blanks skipped after the key, so the edit covers the value alone
            // and the spacing stays. An unchanged text makes no edit.
            if (choose(block, key, old, value) && value != old)
                edits.push_back({offset + start, length, value});
        }
    }
}

void ApplyHeaderValueEdits(std::string& bytes, const std::vector<SHeaderValueEdit>& edits)
{
    // Going from the last edit to the first keeps the remaining offsets valid when a length
    // changes: growing a value at 40 does not move one at 10.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        bytes.replace(static_cast<size_t>(edit->offset), edit->length, edit->value);
}

bool WriteEditedCopy(CKRFile& source, const std::vector<SHeaderValueEdit>& edits, CKRFile& target)
{
    const std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    const uint64_t length = source.GetLength();
    if (!source.SeekToBegin())
        return false;
    uint64_t at = 0;
    for (const SHeaderValueEdit& edit : edits) {
        // at is the source position after the last replaced value. With at 0 and an edit at 100 of
        // length 2 to "150", 100 bytes are copied, 3 written, and reading goes on at 102.
        if (edit.offset < at || edit.offset + edit.length > length || !CopyArchiveBytes(source, edit.offset - at, target, buffer.get(), kCopyBlock))
            return false;
        const unsigned int size = static_cast<unsigned int>(edit.value.size());
        if (target.Write(edit.value.data(), size) != static_cast<int>(size))
            return false;
        at = edit.offset + edit.length;
        if (!source.SeekToOffset(at))
            return false;
    }
    // Copies what follows the last edit; without edits this is the whole file.
    return CopyArchiveBytes(source, length - at, target, buffer.get(), kCopyBlock);
}

bool RewriteFileWithEdits(const CKRString& path, const std::vector<SHeaderValueEdit>& edits, CKRString& errorText)
{
    CKRString temporary = path;
    temporary += ".~XXXXXX";
    if (!kr_mktemp(temporary)) {
        errorText = strerror(errno);
        return false;
    }
    CKRFile source(path);
    CKRFile copy(temporary);
    bool ok = OpenArchiveFileReadOnly(source) && copy.OpenReadWrite() && WriteEditedCopy(source, edits, copy);
    if (!ok)
        errorText = copy.GetErrorText().IsEmpty() ? source.GetErrorText() : copy.GetErrorText();
    source.Close();
    copy.Close();
    // Both files are closed before the copy takes the place of path. If any step failed, the
    // temporary is removed below.
    ok = ok && InstallArchiveFile(temporary, path, CKRString(), errorText);
    if (!ok)
        RemoveArchiveFile(temporary);
    return ok;
}

int EditHeaderValuesInFile(const CKRString& path, const std::vector<const char*>& keys, const HeaderValueChooser& choose,
                           bool checkOnly, const char* operation)
{
    if (!kr_access(path, 'f', nullptr))
        return kArchiveSourceUnopenable;
    CKRFile file(path);
    if (!OpenArchiveFileReadOnly(file)) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        LogArchiveMessage(1, kArchiveSourceUnopenable, "%s - Could not open source file %s - error = %d - %s", operation,
                          path.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveSourceUnopenable;
    }
    std::vector<SHeaderValueEdit> edits;
    {
        // The window reads through file, so it and its storage end with this block, before file is
        // closed.
        CKRBuffer storage;
        CArchiveScanWindow window(file, storage, ArchiveScanBlockSize(file.GetLength(), 20, 8192));
        if (!window.Valid())
            return kArchiveNoMemory;
        CollectHeaderValueEdits(window, keys, choose, edits);
    }
    file.Close();
    if (checkOnly)
        return edits.empty() ? 1 : kArchiveOK;
    if (edits.empty())
        return kArchiveOK;
    CKRString reason;
    if (!RewriteFileWithEdits(path, edits, reason)) {
        LogArchiveMessage(1, kArchiveCommitFailed, "%s - Could not replace file %s - error = %s", operation,
                          path.GetSafeStringPtr(), reason.GetSafeStringPtr());
        return kArchiveCommitFailed;
    }
    return kArchiveOK;
}
