// Unique archive directory names and the "_uniq.rpo" file.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryPathNames.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Eight letters, the shortest name KeepUniqueNamePast accepts; its first two letters are the
// prefix that method asks for.
const char* const kFirstUniqueName = "aaaaaaaa";
}

// Counts the name up in place, with the letters a to z as digits, from the last byte leftwards.
// The first two bytes stay as they are, so a shorter name is refused. "aaaaaaab" becomes
// "aaaaaaac", "aaaaaaaz" becomes "aaaaaaba", and "aazzzzzz" grows to nine letters, "aaaaaaaaa".
bool CRepositoryDatabase::IncrementUniqueName(CKRString& name)
{
    std::string bytes(name.GetSafeStringPtr(), name.GetLength());
    if (bytes.size() < 2)
        return false;
    for (size_t i = bytes.size() - 1;; --i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // No place is left to carry into, or the byte is below 'a' or outside ASCII: it stays, and
        // an 'a' is put behind it. "aa_5" becomes "aa_5a".
        if (i == 1 || c < 'a' || c >= 0x80) {
            bytes.insert(i + 1, 1, 'a');
            break;
        }
        if (c <= 'y') {
            bytes[i] = static_cast<char>(c + 1);
            break;
        }
        bytes[i] = 'a';  // carry to the byte on the left
    }
    name.SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    return true;
}

bool CRepositoryDatabase::ReadLastUniqueNameFile(const CKRString& path, CKRString& name)
{
    try {
        CKRFile file(path);
        if (!file.OpenReadOnly())
            return false;
        uint8_t header[2] = {0, 0};
        if (file.Read(header, 2) != 2 || header[0] != 1 || header[1] != 'u')
            return false;
        CKRReqBuffer body;
        // Read whole in one 32-bit count: a longer file is damaged.
        const uint64_t length = file.GetLength();
        // Two bytes were read above, so length is at least 2 and the subtraction does not wrap.
        if (length - 2 > UINT32_MAX || body.LoadDetailFromFile(file, static_cast<unsigned int>(length - 2)) < 0)
            return false;
        body.m_bStrict = true;
        body.m_nPosition = CKRReqBuffer::kHeaderSize;
        name.Empty();
        body.GetDetail(name);
        return true;
    } catch (...) {
        name.Empty();
        LogMessageForException(1, "CRepositoryDatabase::ReadLastUniqueNameFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteLastUniqueNameFile(const CKRString& path, const CKRString& name)
{
    try {
        // Replaced whole, so a crash never leaves a truncated file behind.
        CKRReqBuffer body;
        body += name;
        std::vector<unsigned char> image{1, 'u'};
        // The buffer's own header is left out; ReadLastUniqueNameFile starts reading behind a
        // header of the same size.
        image.insert(image.end(), body.GetBufferPtr() + CKRReqBuffer::kHeaderSize,
                     body.GetBufferPtr() + body.GetLength());
        unsigned int crc = 0;
        return RepositoryFileFrame::Replace(path, image, false, 1, crc);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteLastUniqueNameFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadLastUniqueName()
{
    if (!CheckInitialized())
        return false;
    try {
        // Set before the file is touched, so the early returns below leave a name to count from.
        m_lastUniqueName = kFirstUniqueName;
        CKRString name;
        // A damaged file, or a cut-short one, leaves "aaaaaaaa": counting
        // from there skips every existing directory.
        const CKRString path = BuildMainlineFilePath("_uniq.rpo");
        if (!ReadLastUniqueNameFile(path, name))
            return false;
        // A name that would lead out of the mainline directory is damage.
        if (!repodbpaths::IsPlainPathComponent(name)) {
            RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
            return false;
        }
        m_lastUniqueName = name;
        return true;
    } catch (...) {
        m_lastUniqueName = kFirstUniqueName;
        LogMessageForException(1, "CRepositoryDatabase::ReadLastUniqueName", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteLastUniqueName()
{
    if (!CheckInitialized())
        return false;
    return WriteLastUniqueNameFile(BuildMainlineFilePath("_uniq.rpo"), m_lastUniqueName);
}

// Moves the counter forward to the given name, never back. A name is ignored when it is shorter
// than eight letters, does not start with "aa" or has a byte outside a to z. Length decides before
// spelling: "aaaaaaaaa" passes "aazzzzzz" although it sorts before it.
void CRepositoryDatabase::KeepUniqueNamePast(const CKRString& name)
{
    const std::string bytes(name.GetSafeStringPtr(), name.GetLength());
    const std::string last(m_lastUniqueName.GetSafeStringPtr(), m_lastUniqueName.GetLength());
    const std::string first(kFirstUniqueName);
    if (bytes.size() < first.size() || bytes.compare(0, 2, first, 0, 2) != 0 ||
        !std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return;
    // Names grow by a letter once every letter has reached 'z'.
    if (bytes.size() > last.size() || (bytes.size() == last.size() && bytes > last))
        m_lastUniqueName = name;
}

bool CRepositoryDatabase::GetUniqueRepositoryObjDirectoryName(CKRString& out)
{
    return GetUniqueRepositoryObjDirectoryName(m_mainlineDirectory, out);
}

// Counts on until dir has no directory of the new name, creates it with "data" inside, then stores
// the counter, which is shared by every dir passed in. The increment comes before the test, so a
// counter at "aaaaaaaa" first tries "aaaaaaab".
bool CRepositoryDatabase::GetUniqueRepositoryObjDirectoryName(const CKRString& dir, CKRString& out)
{
    if (!CheckInitialized())
        return false;
    if (m_lastUniqueName.IsEmpty())
        ReadLastUniqueName();
    CKRString path;
    do {
        if (!IncrementUniqueName(m_lastUniqueName) || !repodbpaths::IsPlainPathComponent(m_lastUniqueName))
            return false;
        path = repodbpaths::JoinPath(dir, m_lastUniqueName);
    } while (kr_isdir(path, 'r'));
    if (!kr_mkdir(path, false)) {
        RepositoryFileFrame::LogText(1, "Error creating directory: ", path);
        return false;
    }
    kr_mkdir(repodbpaths::JoinPath(path, "data"), false);
    out = m_lastUniqueName;
    // The result is not passed on: with an older name in the file, a later count still steps past
    // the directories that exist.
    WriteLastUniqueName();
    return true;
}
