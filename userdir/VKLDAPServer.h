// Directory (LDAP) servers that the user directory can authenticate users
// against: CVKLDAPServer is one server's definition (where to reach it, how
// to bind, which attributes hold a user's login name and e-mail address,
// which authentication method to use); CVKLDAPServerList holds the defined
// servers in their search order. The directory-server table maps rows to
// these records; users point at their server by its record id.
//
// Request-buffer form of a server, after the tracked-item base: order
// number u32, disabled u8, display name, search base, host, port i16,
// backup host, backup port i16, method-variant flag u8, anonymous login u8,
// bind account name, bind distinguished name, bind password, is Active
// Directory u8, login-name attribute, e-mail attribute, domain, single
// sign-on setting u32, authentication method u32. The bind password is in
// clear text there (it is scrambled only in the table) and never logged.
// Of a list: the counted list form.
//
// Choice made here: a list refuses a null server (false), so it never
// holds an empty slot; a stored count that the bytes left cannot hold is
// damage (false, nothing read; a strict buffer throws the int 0).
#pragma once

#include "ItemToTrack.h"
#include "KRString.h"

#include <cstdint>

// Entity type of the directory-server list: 'lsls'.
constexpr uint32_t kEntityLDAPServerList = 0x6C736C73;

class CVKLDAPServer : public CItemToTrack
{
public:
    // Authentication methods; 4 to 6 are the same three with the
    // method-variant flag set, 3 and others select none.
    static constexpr uint32_t kAuthSimple = 0;
    static constexpr uint32_t kAuthDigestMD5 = 1;
    static constexpr uint32_t kAuthKerberos = 2;
    static constexpr uint32_t kAuthVariantOffset = 4;
    static constexpr int16_t kDefaultPort = 389;

    CVKLDAPServer();

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Clone().
    CItemToTrack* CloneItemToTrack() const override;
    // A new copy through the request-buffer form; the caller owns it.
    virtual CVKLDAPServer* Clone() const;

    // Order, disabled, ports, Active Directory, the ten texts (exact case),
    // single sign-on and method; not the record id, the anonymous-login
    // flag nor the method-variant flag.
    bool operator==(const CVKLDAPServer& other) const;

    // "sAMAccountName" for Active Directory, "uid" otherwise.
    static const char* GetCustomAttrDefault_Username(bool isActiveDirectory);
    // "mail".
    static const char* GetCustomAttrDefault_Email(bool isActiveDirectory);
    // Active Directory only (else out is left alone): the bind account name
    // with the domain, as "name@domain" when the domain holds a '.', else
    // as "domain\name".
    void GetUsernameWithDomain(CKRString& out) const;
    static void BuildNetbiosTypeUsernameWithDomain(const CKRString& domain, const CKRString& name, CKRString& out);
    static void BuildEmailTypeUsernameWithDomain(const CKRString& domain, const CKRString& name, CKRString& out);

    // Stores the method and sets the method-variant flag for 4 to 6.
    void SetAuthMethod(uint32_t method);
    bool UseSimpleAuth() const;
    bool UseDigestMD5Auth() const;
    bool UseKerberosAuth() const;

    static constexpr uint32_t kMinFormBytes = 6 + 4 + 1 + 3 * 4 + 2 + 4 + 2 + 1 + 1 + 3 * 4 + 1 + 3 * 4 + 4 + 4;

    uint32_t m_nOrder;             // position in the search order
    uint8_t m_bDisabled;
    CKRString m_strName;           // display name
    CKRString m_strBase;           // search base
    CKRString m_strHost;
    int16_t m_nPort;
    CKRString m_strBackupHost;
    int16_t m_nBackupPort;
    uint8_t m_bMethodVariant;      // the method is 4, 5 or 6
    uint8_t m_bAnonymousLogin;     // bind anonymously
    CKRString m_strBindName;       // bind account name
    CKRString m_strBindDN;         // bind distinguished name
    CKRString m_strBindPassword;   // clear in memory only
    uint8_t m_bIsActiveDirectory;
    CKRString m_strAttrUsername;   // attribute holding the login name
    CKRString m_strAttrEmail;      // attribute holding the e-mail address
    CKRString m_strDomain;
    uint32_t m_nSingleSignOn;      // single sign-on setting
    uint32_t m_nAuthMethod;
};

class CVKLDAPServerList : public CItemToTrackList
{
public:
    CVKLDAPServerList();
    // EmptyListAndDeleteContents.
    ~CVKLDAPServerList() override;
    // Replaces this list's servers by copies of other's (through the
    // request-buffer form).
    CVKLDAPServerList& operator=(const CVKLDAPServerList& other);

    // Deletes every server and removes every entry.
    void EmptyListAndDeleteContents() override;
    // The counted form; false when a server could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored servers; false for -1 and damage.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // 1: display names (ignoring case), 2: order numbers, 23456: record
    // ids; 0 for any other key or a null server.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;

    // Appends (no sorting); the list takes the server. Null: false.
    bool AddLDAPServer(CVKLDAPServer* server);
    // Removes the entry (deleting the server with deleteIt); true, also
    // when there is none.
    bool RemoveLDAPServer(unsigned long index, bool deleteIt);
    // The server at a 1-based index, or null.
    const CVKLDAPServer* FetchLDAPServer(unsigned long index) const;
    CVKLDAPServer* FetchLDAPServerForEdit(unsigned long index);
    // The first server with the record id, its index through index.
    const CVKLDAPServer* FetchLDAPServerByID(unsigned int recordID, unsigned long* index) const;
    // Both in 1..count: the entries change places, true.
    bool Swap(unsigned long a, unsigned long b);
    // Ascending by order number, equal ones keeping their order; the count.
    unsigned int SortByOrder();
    // The first index with the order number (with the domain, either
    // domain, exact case); 0 when none.
    unsigned int FindServerIndexByOrderNumber(unsigned int order) const;
    unsigned int FindIndexOfServerForDomain(const CKRString& domain1, const CKRString& domain2) const;
};
