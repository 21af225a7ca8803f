/*
 * Keeps settings as key and value pairs in a cache, backed by a text file with one "key:value"
 * line per pair. Init settles the file name, creates the file for some clients and parses it into
 * the cache, which then answers GetProperty. SetProperty and DeleteProperty change the cache,
 * apply the same change to a fresh read of the file and, unless a deletion is cache-only, replace
 * the file with the result. Init has to come before the other calls, since it supplies the cache
 * contents and, where none was given, the file name. The error text is meaningful only after a
 * call has returned false.
 */
#include "KRRegistry.h"

#include "KRFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct ClientFile
{
    int clientId;
    int location;
    const char* name;
};

// The first row with a matching client id wins. System names are appended to the system folder,
// user names to the home folder; ids 0 and 14 share a file.
const ClientFile kClientFiles[] = {
    {0, CKRRegistryInd::kLocationSystem, "vkscm.conf"},
    {14, CKRRegistryInd::kLocationSystem, "vkscm.conf"},
    {15, CKRRegistryInd::kLocationSystem, "vkscmproxy.conf"},
    {11, CKRRegistryInd::kLocationSystem, "zireduzu.conf"},
    {1, CKRRegistryInd::kLocationUser, ".vantrok/krclient.conf"},
    {2, CKRRegistryInd::kLocationUser, ".vantrok/krmainclient.conf"},
    {3, CKRRegistryInd::kLocationUser, ".vantrok/kradminclient.conf"},
    {13, CKRRegistryInd::kLocationUser, ".vantrok/vkscmdialogs.conf"},
};

std::mutex& FolderMutex()
{
    static std::mutex m;
    return m;
}

std::string& SystemFolder()
{
    // A local static is built on first use, so the folder is ready even for code that runs during
    // static initialization.
    static std::string folder = "/etc/";
    return folder;
}

CKRString FromUTF8(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.c_str(), static_cast<unsigned int>(text.size()));
}

std::string HomeFolder()
{
    const char* home = getenv("HOME");
    // A std::string must not be built from a null pointer, which getenv returns when the variable
    // is unset.
    return home != nullptr ? home : "";
}

// Key or value with white space (as the string layer defines it) stripped
// from both ends.
CKRString Stripped(const std::string& text)
{
    CKRString stripped = FromUTF8(text);
    stripped.StripWhiteSpace();
    return stripped;
}

// Number 0 means no suffix: "FormsPath" with 3 gives "FormsPath.3", with 0 just "FormsPath". A
// null key with 0 gives an empty string, which the callers refuse.
std::string FullKey(const char* key, int number)
{
    std::string full = key != nullptr ? key : "";
    if (number != 0)
        full += "." + std::to_string(number);
    return full;
}

// A number behind "FormsPath." or "HTMLPath." goes to the override list.
void NoteOverride(const std::string& key, LList* overrides)
{
    // Items wider than eight bytes are refused, as the insert below would copy past the end of
    // number.
    if (overrides == nullptr || overrides->GetItemSize(1) > sizeof(int64_t))
        return;
    for (const char* prefix : {"FormsPath.", "HTMLPath."}) {
        const size_t length = strlen(prefix);
        if (key.compare(0, length, prefix) == 0) {
            // The list's items are pointer-sized; the number fills the low
            // bytes of one (little-endian), sign-extended.
            const int64_t number = atoi(key.c_str() + length);
            overrides->InsertItemsAt(1, 0x7FFFFFFF, &number, 0);
            return;
        }
    }
}

// Applies the line rules to the file's text.
void ParseInto(const char* text, unsigned int length, AssocArray& properties, LList* overrides)
{
    std::string key;
    std::string value;
    bool inValue = false;
    for (unsigned int i = 0; i < length; ++i) {
        const char c = text[i];
        // Dropping carriage returns lets files with Windows line ends parse the same way.
        if (c == '\r')
            continue;
        if (c == '\n') {
            const CKRString k = Stripped(key);
            // Blank lines and lines that start with a colon have no key and are skipped. A line
            // without a colon becomes a key with an empty value.
            if (!k.IsEmpty()) {
                NoteOverride(k.GetSafeStringPtr(), overrides);
                properties.SetValue(k, Stripped(value));
            }
            key.clear();
            value.clear();
            // Only the first colon of a line splits it: "Proxy:host:8080" gives the key "Proxy"
            // and the value "host:8080".
            inValue = false;
        } else if (c == ':' && !inValue) {
            inValue = true;
        } else {
            (inValue ? value : key) += c;
        }
    }
}

}  // namespace

// The folder needs its trailing slash, because InitRegState joins it directly to the file name.
// Registries that have already settled their name keep it. The old folder is returned so that a
// caller can put it back.
CKRString CKRRegistryInd::SetSystemConfigFolder(const CKRString& folder)
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    CKRString previous = FromUTF8(SystemFolder());
    SystemFolder() = folder.GetSafeStringPtr();
    return previous;
}

CKRString CKRRegistryInd::GetSystemConfigFolder()
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    return FromUTF8(SystemFolder());
}

// A null file name becomes an empty one, which makes InitRegState look in the client table.
// Loading waits for Init, since virtual calls made here would not reach the derived class.
CKRRegistryInd::CKRRegistryInd(ClientID clientId, RegKeyLocation location, const char* fileName)
    : m_cache(1),
      m_clientId(clientId),
      m_keyLocation(location),
      m_fileName(fileName != nullptr ? fileName : ""),
      m_bOnlyWriteSettingsToCache(false),
      m_bCacheChanged(false)
{
}

CKRRegistryInd::~CKRRegistryInd() = default;

bool CKRRegistryInd::Init()
{
    return CommonInit(nullptr);
}

bool CKRRegistryInd::Init(LList* overrides)
{
    return CommonInit(overrides);
}

bool CKRRegistryInd::CommonInit(LList* overrides)
{
    // Must come first: ProtectedInit gives up when the file name is still empty.
    InitRegState();
    return ProtectedInit(overrides);
}

bool CKRRegistryInd::UpdatePropertyInCache(const CKRString& key, const CKRString& value)
{
    if (key.IsEmpty())
        return false;
    if (!m_cache.SetValue(key, value))
        return false;
    // Tells the destructor that there is something to save in cache-only mode.
    m_bCacheChanged = true;
    return true;
}

void CKRRegistryInd::SetOnlyWriteSettingsToCache(bool cacheOnly)
{
    m_bOnlyWriteSettingsToCache = cacheOnly;
}

bool CKRRegistryInd::GetOnlyWriteSettingsToCache()
{
    return m_bOnlyWriteSettingsToCache;
}

CKRRegistry::CKRRegistry(ClientID clientId, RegKeyLocation location, const char* fileName)
    : CKRRegistryInd(clientId, location, fileName)
{
}

// Writes the cache out only in cache-only mode and only if a change is still unsaved; a successful
// save clears the flag.
CKRRegistry::~CKRRegistry()
{
    if (m_bOnlyWriteSettingsToCache && m_bCacheChanged)
        SaveProperties();
}

void CKRRegistry::InitRegState()
{
    // A name given to the constructor wins over the client table, and an undecided location then
    // counts as system.
    if (!m_fileName.IsEmpty()) {
        if (m_keyLocation == kLocationUndecided)
            m_keyLocation = kLocationSystem;
        return;
    }
    for (const ClientFile& entry : kClientFiles) {
        if (entry.clientId != m_clientId)
            continue;
        // The table's location replaces the one passed to the constructor. With HOME set to
        // /home/u, client 1 gets "/home/u/.vantrok/krclient.conf"; client 15 gets
        // "vkscmproxy.conf" in the system folder.
        m_keyLocation = entry.location;
        const std::string folder =
            entry.location == kLocationSystem ? SystemFolder() : HomeFolder() + "/";
        m_fileName = FromUTF8(folder + entry.name);
        return;
    }
}

bool CKRRegistry::CreateFileIfRequired()
{
    // The table gives client 0 a system location, so the second half applies only when a file name
    // was passed in. For other clients a missing file is left for InitFromFile to report.
    const bool required = (m_clientId >= 1 && m_clientId <= 3) ||
                          (m_clientId == 0 && m_keyLocation == kLocationUser);
    if (!required)
        return true;
    const std::string name = m_fileName.GetSafeStringPtr();
    const bool perUser = name.find(".vantrok") != std::string::npos;
    const size_t slash = name.rfind('/');
    if (perUser && slash != std::string::npos) {
        const std::string folder = name.substr(0, slash + 1);
        // Makes one folder level, with the mode narrowed by the process umask. The result needs no
        // check, because creating the file below fails if the folder is still missing.
        if (access(folder.c_str(), W_OK) != 0)
            mkdir(folder.c_str(), 0777);
    }
    // An existing file is left alone, so an old copy never overwrites current settings.
    if (CKRFile::DoesFileExist(m_fileName))
        return true;
    if (perUser) {
        // The old copy has the same file name directly in the home folder:
        // "/home/u/.vantrok/krclient.conf" is looked for as "/home/u/krclient.conf".
        const std::string oldCopy = HomeFolder() + "/" + name.substr(slash == std::string::npos ? 0 : slash + 1);
        CKRFile source(FromUTF8(oldCopy));
        if (source.Exists()) {
            // The copy appears whole or not at all, so a crash never leaves
            // a cut-short file that the next start would take as the settings.
            std::string bytes;
            if (!source.OpenReadOnly())
                return false;
            char block[8192];
            int got;
            while ((got = source.Read(block, sizeof block)) > 0)
                bytes.append(block, static_cast<size_t>(got));
            source.Close();
            // Only a loop that ended on 0 read the whole file; after a negative result the partial
            // bytes are discarded.
            return got == 0 && ReplaceConfigurationFile(m_fileName, bytes);
        }
    }
    // With no old copy the file starts out empty. InitFromFile reports that as blank and Init
    // returns false, yet SetProperty can still fill it, as RereadForChange accepts an empty file.
    CKRFile target(m_fileName);
    if (!target.Open(2065))
        return false;
    target.Close();
    return true;
}

bool CKRRegistry::ReplaceConfigurationFile(const CKRString& fileName, const std::string& text)
{
    // A folder that takes no new file (or a file another user owns) is
    // still saved, in place, unless the name is a symbolic link or the
    // file has another name too; otherwise a symbolic link is written
    // through.
    CKRFile::ReplaceOptions options;
    options.rewriteInPlaceWhenNoSibling = true;
    CKRFile::ReplaceOutcome outcome;
    if (CKRFile::ReplaceContentsSafely(fileName, text.data(), static_cast<unsigned int>(text.size()), options,
                                       outcome))
        return true;
    // SaveProperties puts this text into its own message, so it has to be set before returning.
    m_errorText = outcome.errorText;
    return false;
}

bool CKRRegistry::ProtectedInit(LList* overrides)
{
    if (m_fileName.IsEmpty())
        return false;
    if (!CreateFileIfRequired()) {
        m_errorText = FromUTF8(std::string("The configuration file <") + m_fileName.GetSafeStringPtr() +
                               "> did not exist and could not be created.");
        return false;
    }
    return InitFromFile(m_fileName, overrides) > 0;
}

int CKRRegistry::InitFromFile(const CKRString& fileName, LList* overrides)
{
    return InitFromFile(fileName, m_cache, overrides);
}

int CKRRegistry::InitFromFile(const CKRString& fileName, AssocArray& properties, LList* overrides)
{
    if (fileName.IsEmpty()) {
        m_errorText = "There was an error initializing the configuration file. The configuration file name "
                      "was missing.";
        return 0;
    }
    const std::string name = fileName.GetSafeStringPtr();
    // Write access is demanded even for loading, so a read-only settings file fails here and not
    // at the first change.
    if (access(name.c_str(), W_OK) != 0) {
        m_errorText = FromUTF8("Could not write to configuration file: " + name + "\n");
        return 0;
    }
    CKRFile file(fileName);
    // Opening only proves that the file can be read; it is closed again before LoadFromFile
    // receives it.
    if (!file.Open(2052)) {
        m_errorText = FromUTF8("Could not read configuration file: " + name + "\n");
        return 0;
    }
    file.Close();
    CKRString text;
    text.LoadFromFile(file);
    if (text.IsEmpty()) {
        m_errorText = FromUTF8(name + " could not be read or is blank.\n");
        return 0;
    }
    ParseInto(text.GetSafeStringPtr(), text.GetLength(), properties, overrides);
    // Counts the whole array, not just this file's pairs: an array that held 5 pairs and gains 2
    // new keys returns 7.
    return static_cast<int>(properties.GetCount());
}

// Overrides are not collected again, since Init has already noted them.
bool CKRRegistry::RereadForChange(AssocArray& properties)
{
    if (InitFromFile(m_fileName, properties, nullptr) > 0)
        return true;
    // A blank file holds no properties yet; any other failure stands.
    struct stat st {};
    // InitFromFile returns 0 for a missing or unreadable file too, so the size and access are
    // checked separately. Taking such a failure for an empty file would make the next save drop
    // the existing settings.
    return stat(m_fileName.GetSafeStringPtr(), &st) == 0 && st.st_size == 0 &&
           access(m_fileName.GetSafeStringPtr(), R_OK | W_OK) == 0;
}

bool CKRRegistry::GetProperty(const char* key, CKRString& value, int number) const
{
    if (m_cache.GetCount() == 0)
        return false;
    const std::string full = FullKey(key, number);
    if (full.empty())
        return false;
    return m_cache.GetValue(FromUTF8(full), value);
}

// Returns false when the default was used, although value is filled either way, so callers can
// tell a stored setting from a fallback.
bool CKRRegistry::GetProperty(const char* key, CKRString& value, const CKRString& defaultValue,
                              int number) const
{
    if (GetProperty(key, value, number))
        return true;
    value = defaultValue;
    return false;
}

bool CKRRegistry::SetProperty(const char* key, const char* value, int number)
{
    const CKRString fullKey = FromUTF8(FullKey(key, number));
    const CKRString newValue(value != nullptr ? value : "");
    const CKRString failure =
        FromUTF8(std::string("Unable to set property with key ") + fullKey.GetSafeStringPtr() + ".\n");
    if (!UpdatePropertyInCache(fullKey, newValue)) {
        m_errorText = failure;
        return false;
    }
    // Changes are merged into what the file holds now, not into what was loaded. If another
    // process has added key B since then, setting A keeps both; saving the cache would lose B.
    AssocArray fromFile(1);
    if (!RereadForChange(fromFile))
        return false;
    if (!fromFile.SetValue(fullKey, newValue)) {
        m_errorText = failure;
        return false;
    }
    if (SaveProperties(fromFile))
        return true;
    const CKRString reason = m_errorText;
    m_cache.DeletePair(fullKey);
    m_errorText = reason;
    return false;
}

// The key has to be present in the cache and in the file; otherwise the call returns false.
bool CKRRegistry::DeleteProperty(const CKRString& key, bool cacheOnly)
{
    const CKRString failure =
        FromUTF8(std::string("Unable to delete property with key ") + key.GetSafeStringPtr() + ".\n");
    if (!m_cache.DeletePair(key)) {
        m_errorText = failure;
        return false;
    }
    if (m_bOnlyWriteSettingsToCache)
        cacheOnly = true;
    AssocArray fromFile(1);
    if (!RereadForChange(fromFile))
        return false;
    if (!fromFile.DeletePair(key)) {
        m_errorText = failure;
        return false;
    }
    // The file is left as it is, and the destructor writes the cache later only if the registry
    // itself is in cache-only mode.
    if (cacheOnly) {
        m_bCacheChanged = true;
        return true;
    }
    return SaveProperties(fromFile);
}

bool CKRRegistry::DeleteProperty(const char* key, bool cacheOnly)
{
    return DeleteProperty(CKRString(key != nullptr ? key : ""), cacheOnly);
}

// For 3 this removes "FormsPath.3" and then "HTMLPath.3", each saved separately. It stops at the
// first failure, so false can mean that the first key is already gone.
bool CKRRegistry::DeleteCGIOverride(int number)
{
    for (const char* prefix : {"FormsPath.", "HTMLPath."}) {
        const std::string key = prefix + std::to_string(number);
        if (!DeleteProperty(FromUTF8(key), false)) {
            m_errorText = FromUTF8("Unable to delete property with key " + key);
            return false;
        }
    }
    return true;
}

bool CKRRegistry::SaveProperties()
{
    return SaveProperties(m_cache);
}

// Nothing is escaped, so keys must contain no colon or newline and values no newline: key "A:B"
// with value "1" would read back as key "A" with value "B:1".
bool CKRRegistry::SaveProperties(const AssocArray& properties)
{
    const unsigned int count = properties.GetCount();
    std::string text;
    // The 30 bytes per pair only set the initial capacity; longer text still grows the string.
    text.reserve(static_cast<size_t>(count) * 30);
    // Indexes run from 1 to count and are walked downwards, so three pairs are written as 3, 2, 1.
    // An empty array gives an empty file.
    for (unsigned int i = count; i >= 1; --i) {
        NamedPair* pair = nullptr;
        if (!properties.GetNamedPairAtIndex(i, &pair) || pair == nullptr)
            continue;
        text += pair->GetKey().GetSafeStringPtr();
        text += ':';
        text += pair->GetValue().GetSafeStringPtr();
        // ParseInto stores a pair when it meets the newline, so the last line needs one too.
        text += '\n';
    }
    if (!ReplaceConfigurationFile(m_fileName, text)) {
        m_errorText = FromUTF8(std::string("Configuration file error [") + m_fileName.GetSafeStringPtr() +
                               "]: " + m_errorText.GetSafeStringPtr());
        return false;
    }
    // Cleared only after a successful replacement, so a failed save in cache-only mode is tried
    // again by the destructor.
    m_bCacheChanged = false;
    return true;
}
