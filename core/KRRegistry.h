// The system's settings: named text values read from a plain configuration
// file and written back to it, behind a registry-like interface (get, set,
// delete, save). CKRRegistryInd is the platform-neutral base; CKRRegistry
// its Unix form. A client id picks the file: the server and the analyzer
// use "/etc/vkscm.conf", client programs per-user files in ".vantrok/" of
// the home directory. The analyzer reads the database and application
// directories from it; the desktop front end the help settings.
//
// Configuration file: one "key:value" per line (LF; CR dropped anywhere),
// key and value stripped of white space, a line without ':' is a key with
// an empty value, a line with an empty key and text after the last LF are
// ignored, a repeated key takes the later value. Written whole, in
// descending key order, "key:value" + LF each. Numbered properties are
// stored as key + "." + number.
//
// Every rewrite, and the first copy of an older per-user file, goes through
// CKRFile::ReplaceContentsSafely: a temporary sibling renamed over the file
// (mode and owner kept), so a failed save leaves the old file whole; a
// symbolic link is written through to its target. When the folder takes
// no new file (or the file belongs to another user), the file is rewritten
// in place and synced instead, so the save still works.
//
// Implementer's choices: without HOME a per-user file name begins with
// "/.vantrok/"; a blank existing file counts as an empty set of properties
// when a change re-reads it, so the first property can be set; tests move
// the system-wide folder "/etc/" with SetSystemConfigFolder.
#pragma once

#include "AssocArray.h"
#include "KRString.h"
#include "LArray.h"

#include <string>

class CKRRegistryInd
{
public:
    using ClientID = int;
    using RegKeyLocation = int;

    enum
    {
        kLocationUndecided = 0,
        kLocationSystem = 1,  // under "/etc/"
        kLocationUser = 2,    // under the home directory
    };

    // Stores the three; reads nothing. A null file name means empty (the
    // client-id table decides it at Init).
    CKRRegistryInd(ClientID clientId, RegKeyLocation location, const char* fileName);
    virtual ~CKRRegistryInd();

    CKRRegistryInd(const CKRRegistryInd&) = delete;
    CKRRegistryInd& operator=(const CKRRegistryInd&) = delete;

    // CommonInit without or with a list that receives the numbers of the
    // "FormsPath." and "HTMLPath." keys read.
    virtual bool Init();
    virtual bool Init(LList* overrides);

    // Looks up key (or key.number when number is not 0). False when the
    // cache is empty or the key is missing; the value is then unchanged,
    // or the default in the first form.
    virtual bool GetProperty(const char* key, CKRString& value, const CKRString& defaultValue,
                             int number) const = 0;
    virtual bool GetProperty(const char* key, CKRString& value, int number) const = 0;
    // Sets the property in the cache and writes it through to the file,
    // re-read first so that other programs' changes are kept.
    virtual bool SetProperty(const char* key, const char* value, int number) = 0;
    // Removes the key from the cache and from the file (or only marks the
    // cache changed when cacheOnly or the cache-only flag is set).
    virtual bool DeleteProperty(const CKRString& key, bool cacheOnly) = 0;
    virtual bool DeleteProperty(const char* key, bool cacheOnly) = 0;
    // Deletes "FormsPath." + number and "HTMLPath." + number.
    virtual bool DeleteCGIOverride(int number) = 0;
    // Writes the cache as the whole file.
    virtual bool SaveProperties() = 0;
    // Sets the property in the cache only and marks the cache changed;
    // false for an empty key.
    virtual bool UpdatePropertyInCache(const CKRString& key, const CKRString& value);
    virtual void SetOnlyWriteSettingsToCache(bool cacheOnly);
    virtual bool GetOnlyWriteSettingsToCache();
    // InitRegState, then ProtectedInit.
    virtual bool CommonInit(LList* overrides);
    virtual void InitRegState() = 0;
    virtual bool ProtectedInit(LList* overrides) = 0;
    // Reads the file into the cache / the array; the array's entry count
    // afterwards, 0 on failure (reason in the error text).
    virtual int InitFromFile(const CKRString& fileName, LList* overrides) = 0;
    virtual int InitFromFile(const CKRString& fileName, AssocArray& properties, LList* overrides) = 0;
    virtual bool SaveProperties(const AssocArray& properties) = 0;

    const CKRString& GetErrorText() const { return m_errorText; }
    const CKRString& GetFileName() const { return m_fileName; }

    // The folder of the system-wide files, "/etc/" unless a test moved it
    // (the text must end with '/'). Returns the folder set before.
    static CKRString SetSystemConfigFolder(const CKRString& folder);
    static CKRString GetSystemConfigFolder();

protected:
    AssocArray m_cache;               // the properties, kept sorted by key
    CKRString m_errorText;            // reason of the last failure
    ClientID m_clientId;              // which configuration file
    RegKeyLocation m_keyLocation;     // system-wide or per-user; 0 undecided
    CKRString m_fileName;             // the file's path once decided
    bool m_bOnlyWriteSettingsToCache; // deletions touch only the cache
    bool m_bCacheChanged;             // the cache differs from the file
};

class CKRRegistry : public CKRRegistryInd
{
public:
    CKRRegistry(ClientID clientId, RegKeyLocation location, const char* fileName);
    // Writes a changed cache first when the cache-only flag is set.
    ~CKRRegistry() override;

    bool GetProperty(const char* key, CKRString& value, const CKRString& defaultValue,
                     int number) const override;
    bool GetProperty(const char* key, CKRString& value, int number) const override;
    bool SetProperty(const char* key, const char* value, int number) override;
    bool DeleteProperty(const CKRString& key, bool cacheOnly) override;
    bool DeleteProperty(const char* key, bool cacheOnly) override;
    bool DeleteCGIOverride(int number) override;
    bool SaveProperties() override;
    void InitRegState() override;
    bool ProtectedInit(LList* overrides) override;
    int InitFromFile(const CKRString& fileName, LList* overrides) override;
    int InitFromFile(const CKRString& fileName, AssocArray& properties, LList* overrides) override;
    bool SaveProperties(const AssocArray& properties) override;

private:
    // Reads the file for a change: true when it could be read, also when
    // it is blank (then `properties` stays empty).
    bool RereadForChange(AssocArray& properties);
    bool CreateFileIfRequired();
    // Replaces the configuration file's whole text; false with the reason
    // in the error text.
    bool ReplaceConfigurationFile(const CKRString& fileName, const std::string& text);
};
