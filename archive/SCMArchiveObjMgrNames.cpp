// CSCMArchiveObjMgr: archive file names: making a repository file name safe
// as an archive file name, whether a name is free in an archive directory,
// and the archived files and shares of a directory.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileOperation.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "ArchiveWorkFileNames.h"
#include "KRDirectoryList.h"
#include "KRDomainName.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRStringList.h"

#include <sys/stat.h>

#include <string>
#include <unordered_set>

namespace {

// Names above 50 bytes become the CRC in decimal (at most 10 digits), a hyphen and the last 20
// bytes, so a shortened name has at most 31 bytes. The tail must stay below the limit, or the
// substr that cuts it could start before the name does.
constexpr size_t kLongestSafeName = 50;
constexpr size_t kShortenedNameTail = 20;
constexpr int kControlLimit = 32;

// The byte a file system would refuse, replaced; others unchanged.
char SubstituteByte(char byte)
{
    // The mapping loses information: "a>b" and "a?b" both become "a@b", and "a*b" becomes the same
    // name as "a+b". A safe name can't be turned back into the repository name.
    switch (byte) {
    case '"': return '#';
    case '*': return '+';
    case '/': return '0';
    case ':': return ';';
    case '<': return '=';
    case '>':
    case '?': return '@';
    case '\\': return ']';
    case '|': return '}';
    default: return byte;
    }
}

// Raises a byte below 32 (read as a signed byte) by 32, and once more when
// that still leaves a control byte.
char RaiseControlByte(char byte)
{
    // The signed reading makes bytes from 0x80 up negative, so they are raised as well as the
    // control bytes: tab, 9, becomes 41, which is ')'.
    int value = static_cast<signed char>(byte);
    if (value < kControlLimit)
        value += kControlLimit;
    // Only a byte that started between -32 and -1 can land here. 0xE9 is -23, becomes 9 and then
    // 41; 0x80 is -128, becomes -96 and stays outside ASCII.
    if (value >= 0 && value < kControlLimit)
        value += kControlLimit;
    return static_cast<char>(value);
}

bool EndsWith(const std::string& name, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap around for a name shorter than
    // the suffix. A name that is nothing but the suffix counts as ending with it.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

}  // namespace

// Like the four suffixes below, this is built on the first call, so static initialisers elsewhere
// can use it in any order, and the returned reference stays valid between calls.
const CKRString& CSCMArchiveObjMgr::krstrINFO_SUFFIX()
{
    static const CKRString suffix(".info");
    return suffix;
}

const CKRString& CSCMArchiveObjMgr::krstrLINK_SUFFIX()
{
    static const CKRString suffix(".link");
    return suffix;
}

const CKRString& CSCMArchiveObjMgr::krstrLINKED_SUFFIX()
{
    static const CKRString suffix(".linked");
    return suffix;
}

const CKRString& CSCMArchiveObjMgr::krstrWORK_SUFFIX()
{
    static const CKRString suffix(".work");
    return suffix;
}

const CKRString& CSCMArchiveObjMgr::krstrTHUMB_SUFFIX()
{
    static const CKRString suffix(".thumb");
    return suffix;
}

// Rewrites the name in place, in an order that matters: ASCII form, byte replacement, reserved
// suffixes, tildes, and shortening last. Different names can end up equal, so the result says
// nothing about whether it is free; isArchiveFilenameAvailable answers that.
void CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(CKRString& name)
{
    // The counts differ when a character takes more than one byte. Such a name is converted as a
    // whole first, because the loop below works on single bytes and would break up its characters.
    if (name.GetCharLength() != name.GetLength()) {
        CKRString ascii;
        InternationalizedDomainName(name, ascii);
        name = ascii;
    }
    std::string bytes(name.GetSafeStringPtr());  // up to the first NUL
    // Raising has to come before substituting, since it can produce a refused byte: 2 becomes 34,
    // the double quote, which then becomes '#'. The other way round the quote would stay in the
    // name.
    for (char& byte : bytes)
        byte = SubstituteByte(RaiseControlByte(byte));
    CKRString safe = CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
    for (const CKRString* suffix : {&krstrINFO_SUFFIX(), &krstrLINK_SUFFIX(), &krstrLINKED_SUFFIX(),
                                    &krstrWORK_SUFFIX(), &krstrTHUMB_SUFFIX()}) {
        // A name with one of these endings would be mistaken for a companion file of another
        // archived file. All its dots are replaced, not just the last: "a.b.info" becomes
        // "a_b_info". One match is enough, as no dot is left to form another suffix.
        if (safe.EndsWith(*suffix, true)) {
            for (char& byte : bytes)
                byte = byte == '.' ? '_' : byte;
            break;
        }
    }
    // The archive keeps '~' for itself: pending copies lie under "~pending/", and
    // getListOfIncompleteArchivedFiles passes over names that contain one.
    for (char& byte : bytes)
        byte = byte == '~' ? '_' : byte;
    // The CRC covers the whole cleaned name, so long names that share their last 20 bytes normally
    // still differ. The tail keeps the extension, and as the suffix check is already done,
    // shortening can't bring a reserved ending back.
    if (bytes.size() > kLongestSafeName) {
        unsigned int crc = 0xFFFFFFFF;
        CKRFile::baseCRC32(bytes.data(), static_cast<int>(bytes.size()), crc);
        bytes = std::to_string(crc) + "-" + bytes.substr(bytes.size() - kShortenedNameTail);
    }
    name = CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

int CSCMArchiveObjMgr::isArchiveFilenameAvailable(const CKRString& archiveDirectory, const CKRString& fileName)
{
    return isArchiveFilenameAvailable(m_databaseDirectory, archiveDirectory, fileName);
}

int CSCMArchiveObjMgr::isArchiveFilenameAvailable(const CKRString& databaseDirectory,
                                                  const CKRString& archiveDirectory, const CKRString& fileName)
{
    if (databaseDirectory.IsEmpty())
        return kArchiveNoDatabaseDirectory;
    // An empty name is reported as available without a look at the disk, since there is no file to
    // check for.
    if (fileName.IsEmpty())
        return kArchiveOK;
    CKRString path = databaseDirectory;
    addToPath(path, archiveDirectory);
    addToPath(path, fileName);
    struct stat status {};
    if (kr_stat(path, &status) == 0)
        return kArchiveNameTaken;
    // A share occupies its name through the link file alone, so "a.txt" is also taken when just
    // "a.txt.link" exists.
    path += krstrLINK_SUFFIX();
    return kr_stat(path, &status) == 0 ? kArchiveNameTaken : kArchiveOK;
}

bool CSCMArchiveObjMgr::IsArchiveFile(const CKRString& path)
{
    if (!kr_isfile(path, 'e'))
        return false;
    // These three kinds are recognised by name, without opening the file. Everything else, ".info"
    // and ".work" files included, is judged by how its contents begin.
    for (const CKRString* suffix : {&krstrLINK_SUFFIX(), &krstrLINKED_SUFFIX(), &krstrTHUMB_SUFFIX()})
        if (path.EndsWith(*suffix, false))
            return true;
    return BeginsWithArchivePreambleKey(path);
}

// Compares the directory's names with one another: an info file without its data file goes to one
// list, a data file without its info file to the other. Both lists are added to, not emptied
// first.
int CSCMArchiveObjMgr::getListOfIncompleteArchivedFiles(const CKRString& archiveDirectory,
                                                         CKRStringList& infoWithoutData,
                                                         CKRStringList& dataWithoutInfo)
{
    if (m_databaseDirectory.IsEmpty())
        return kArchiveNoDatabaseDirectory;
    CKRString directory = m_databaseDirectory;
    directory += archiveDirectory;
    directory += "/";
    CKRStringList files;
    if (!GetFileListForDirectory(directory, files, nullptr))
        return kArchiveNothingDone;
    std::unordered_set<std::string> present;
    // CKRStringList counts from 1, so the loops run up to and including GetCount().
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        present.insert(Bytes(*files.GetStringAt(i)));
    const std::string info = Bytes(krstrINFO_SUFFIX());
    const auto asName = [](const std::string& bytes) {
        return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
    };
    // A work copy that a writer cut short left (or one a live writer holds
    // under its lock) is no archived file: the removal of work files deals
    // with it.
    const CArchiveWorkFileNames work(directory, present);
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        const std::string name = Bytes(*files.GetStringAt(i));
        if (!work.OwnerOf(name).empty())
            continue;
        if (EndsWith(name, info)) {
            // The name reported is that of the absent data file: "a.txt.info" without "a.txt" adds
            // "a.txt".
            const std::string data = name.substr(0, name.size() - info.size());
            if (present.count(data) == 0)
                infoWithoutData.AddStringToList(asName(data));
            continue;
        }
        bool archiveSuffix = false;
        for (const CKRString* suffix : {&krstrLINK_SUFFIX(), &krstrLINKED_SUFFIX(), &krstrWORK_SUFFIX(),
                                        &krstrTHUMB_SUFFIX()})
            archiveSuffix = archiveSuffix || EndsWith(name, Bytes(*suffix));
        // The tests on the name come first, so that a file is opened only when its name leaves the
        // question open.
        if (archiveSuffix || name.find('~') != std::string::npos || present.count(name + info) != 0)
            continue;
        CKRString path = directory;
        path += *files.GetStringAt(i);
        // A stray file that merely lies in the directory has no data file preamble and is not
        // reported.
        if (HasDataFilePreamble(path))
            dataWithoutInfo.AddStringToList(asName(name));
    }
    return kArchiveOK;
}

// Returns 0 when both files are there and 1 when either is absent; if the operation can't begin,
// its status is returned instead.
int CSCMArchiveObjMgr::recheckIncompleteArchivedFile(const CKRString& archiveDirectory, const CKRString& fileName)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    CKRString data = operation.Path();
    data += fileName;
    CKRString info = data;
    info += krstrINFO_SUFFIX();
    // Present as the listing counts it: an entry that is no folder (a
    // folder in place of a file still leaves the pair incomplete).
    const auto present = [](const CKRString& path) {
        struct stat status {};
        // lstat looks at a symbolic link itself, so a link counts as present even when its target
        // is gone.
        return ::lstat(path.GetSafeStringPtr(), &status) == 0 && !S_ISDIR(status.st_mode);
    };
    return present(data) && present(info) ? 0 : 1;
}

// Adds to the list without emptying it. A filter value that matches none of the three kinds adds
// nothing and still returns kArchiveOK.
int CSCMArchiveObjMgr::getListOfArchiveFilenames(const CKRString& archiveDirectory, CKRStringList& list, int filter)
{
    if (m_databaseDirectory.IsEmpty())
        return kArchiveNoDatabaseDirectory;
    CKRString directory = m_databaseDirectory;
    directory += archiveDirectory;
    directory += "/";
    CKRStringList files;
    if (!GetFileListForDirectory(directory, files, nullptr)) {
        LogArchiveMessage(1, kArchiveNothingDone, "CSCMArchiveObjMgr::getListOfArchiveFilenames - error getting list of files in directory %s",
                          directory.GetSafeStringPtr());
        return kArchiveNothingDone;
    }
    std::unordered_set<std::string> present;
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        present.insert(Bytes(*files.GetStringAt(i)));
    const std::string info = Bytes(krstrINFO_SUFFIX());
    const std::string link = Bytes(krstrLINK_SUFFIX());
    const bool archived = filter == kListArchivedFilesAndShares || filter == kListArchivedFiles;
    const bool shares = filter == kListArchivedFilesAndShares || filter == kListShares;
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        const std::string name = Bytes(*files.GetStringAt(i));
        if (EndsWith(name, info)) {
            const std::string data = name.substr(0, name.size() - info.size());
            // An archived file is found through its info file and listed under its data name,
            // provided that both exist.
            if (archived && present.count(data) != 0)
                list.AddStringToList(CKRString(CKRString::kConstructUTF8, data.data(), static_cast<unsigned int>(data.size())));
        } else if (EndsWith(name, link)) {
            const std::string share = name.substr(0, name.size() - link.size());
            // If "a.link.info" exists, "a.link" is itself an archived data file and no share; the
            // branch above lists it.
            if (shares && present.count(name + info) == 0)
                list.AddStringToList(CKRString(CKRString::kConstructUTF8, share.data(), static_cast<unsigned int>(share.size())));
        }
    }
    return kArchiveOK;
}
