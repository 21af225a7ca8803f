// Directory servers: the form against the independent encoder, copies and
// equality, authentication methods, user names with a domain, the list's
// order, lookups and form.
#include "VKLDAPServer.h"

#include "../scm/DamagedInput.h"
#include "UserFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using userfixture::ImageFromScript;
using userfixture::Written;

// The server LDAP_SERVER of user_image.py describes.
void Fill(CVKLDAPServer& s)
{
    s.m_nDBRecordID = 3;
    s.m_bRequiresDbSave = 1;
    s.m_bMarkedForDeletion = 0;
    s.m_nOrder = 2;
    s.m_bDisabled = 0;
    s.m_strName = "Main LDAP";
    s.m_strBase = "dc=example,dc=com";
    s.m_strHost = "ldap1";
    s.m_nPort = 636;
    s.m_strBackupHost = "ldap2";
    s.m_nBackupPort = 389;
    s.m_bAnonymousLogin = 0;
    s.m_strBindName = "svc";
    s.m_strBindDN = "cn=svc,dc=example,dc=com";
    s.m_strBindPassword = "Bind-Secret-5";
    s.m_bIsActiveDirectory = 1;
    s.m_strAttrUsername = "sAMAccountName";
    s.m_strAttrEmail = "mail";
    s.m_strDomain = "example.com";
    s.m_nSingleSignOn = 1;
    // The method goes in through the setter so that the variant flag follows it: 5 counts as
    // digest with m_bMethodVariant 1, and the form test checks both values after reading the form
    // back.
    s.SetAuthMethod(5);
}

// Makes a server with just the members the list tests look at. It comes from new because a list
// takes it over; a server removed with false as the second argument is the caller's to delete
// again.
CVKLDAPServer* Server(uint32_t id, uint32_t order, const char* domain = "")
{
    auto* server = new CVKLDAPServer;
    server->m_nDBRecordID = id;
    server->m_nOrder = order;
    server->m_strDomain = domain;
    return server;
}

// Shows the order of a list as record IDs. Positions count from 1, so the loop runs up to and
// including GetCount().
std::vector<uint32_t> Ids(const CVKLDAPServerList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned long i = 1; i <= list.GetCount(); ++i)
        ids.push_back(list.FetchLDAPServer(i)->GetRecordID());
    return ids;
}

TEST(VKLDAPServer, FormMatchesIndependentEncoder)
{
    CVKLDAPServer server;
    Fill(server);
    const ByteImage expected = ImageFromScript("ldap_server");
    // A script that failed or printed too little stops the test here, before its bytes serve as
    // the expected form.
    ASSERT_GT(expected.size(), CVKLDAPServer::kMinFormBytes);
    EXPECT_EQ(Written(server).Hex(), expected.Hex());

    CVKLDAPServer read;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    read.ReadMembersFromReqBuffer(buffer);
    // Together with the rewrite below, this shows that the read took exactly the bytes of the
    // form.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    EXPECT_EQ(Written(read).Hex(), expected.Hex());
    EXPECT_EQ(read.m_nAuthMethod, 5u);
    EXPECT_EQ(read.m_bMethodVariant, 1);

    std::unique_ptr<CItemToTrack> copy(server.CloneItemToTrack());
    EXPECT_EQ(Written(*copy).Hex(), expected.Hex());

    // The list form: a count and the servers; a list copy goes through it.
    CVKLDAPServerList list;
    // The list gets a clone, since the server itself lives on the stack and must not be deleted by
    // a list.
    list.AddLDAPServer(server.Clone());
    list.AddLDAPServer(new CVKLDAPServer);
    EXPECT_FALSE(list.AddLDAPServer(nullptr));
    CVKLDAPServerList other;
    // The target starts out with server 9, so the assignment has to replace its contents rather
    // than add to them. Of the two IDs expected next, 0xFFFFFFFF is the one a newly made server
    // has.
    other.AddLDAPServer(Server(9, 9));
    other = list;
    EXPECT_EQ(Ids(other), (std::vector<uint32_t>{3, 0xFFFFFFFF}));
    CKRReqBuffer listBuffer;
    ASSERT_TRUE(list.WriteToReqBuffer(listBuffer));
    const ByteImage listImage = ByteImage::BodyOf(listBuffer);
    // The list form opens with the count 2 in four bytes, followed by the first server in the same
    // bytes as its own form. The second server's bytes are not compared.
    EXPECT_EQ(listImage.Prefix(4 + expected.size()).Hex(), ByteImage().i32(2).append(expected).Hex());
    ReadEveryTruncation(listImage, [](CKRReqBuffer& b) { CVKLDAPServerList().ReadFromReqBuffer(b); });

    CKRReqBuffer absent;
    CItemToTrackList::WriteListToReqBuffer(nullptr, absent);
    // The position is set back to just behind the header, where the read has to begin. The form of
    // a null list makes the read return false and leaves the two servers in place.
    absent.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(other.ReadFromReqBuffer(absent));
    EXPECT_EQ(other.GetCount(), 2u);
}

TEST(VKLDAPServer, NewServerDefaults)
{
    const CVKLDAPServer server;
    EXPECT_TRUE(server.UseSimpleAuth());
    EXPECT_EQ(server.m_nPort, 389);
    EXPECT_EQ(server.m_nBackupPort, 389);
    EXPECT_EQ(server.m_bAnonymousLogin, 1);
    EXPECT_EQ(server.GetEntityType(), 0u);
    EXPECT_STREQ(CVKLDAPServer::GetCustomAttrDefault_Username(false), "uid");
    EXPECT_STREQ(CVKLDAPServer::GetCustomAttrDefault_Username(true), "sAMAccountName");
    EXPECT_STREQ(CVKLDAPServer::GetCustomAttrDefault_Email(false), "mail");
    EXPECT_STREQ(CVKLDAPServer::GetCustomAttrDefault_Email(true), "mail");
}

TEST(VKLDAPServer, AuthenticationMethods)
{
    // Methods 4 to 6 act as 0 to 2 with the variant flag on, so 5 is 1 + 4 and means digest again.
    // 3 and 7 select none of the three, and 7 leaves the flag off.
    struct Case
    {
        uint32_t method;
        bool simple, digest, kerberos, variant;
    } const cases[] = {
        {0, true, false, false, false}, {1, false, true, false, false}, {2, false, false, true, false},
        {3, false, false, false, false}, {4, true, false, false, true},  {5, false, true, false, true},
        {6, false, false, true, true},  {7, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        CVKLDAPServer server;
        server.SetAuthMethod(c.method);
        EXPECT_EQ(server.UseSimpleAuth(), c.simple) << c.method;
        EXPECT_EQ(server.UseDigestMD5Auth(), c.digest) << c.method;
        EXPECT_EQ(server.UseKerberosAuth(), c.kerberos) << c.method;
        EXPECT_EQ(server.m_bMethodVariant, c.variant ? 1 : 0) << c.method;
    }
}

TEST(VKLDAPServer, UserNameWithDomain)
{
    // With Active Directory, a domain with a dot follows the name after an @; one without a dot
    // goes in front with a backslash, even when it is empty.
    struct Case
    {
        bool activeDirectory;
        const char* domain;
        const char* expected;
    } const cases[] = {
        {true, "corp.example", "svc@corp.example"},
        {true, "CORP", "CORP\\svc"},
        {true, "", "\\svc"},
        {false, "corp.example", "unchanged"},
    };
    for (const Case& c : cases)
    {
        CVKLDAPServer server;
        server.m_bIsActiveDirectory = c.activeDirectory ? 1 : 0;
        server.m_strDomain = c.domain;
        server.m_strBindName = "svc";
        // Preset so that the last case can tell an output left alone from one that was emptied.
        CKRString out("unchanged");
        server.GetUsernameWithDomain(out);
        EXPECT_STREQ(out.GetSafeStringPtr(), c.expected) << c.domain;
    }
}

TEST(VKLDAPServer, Equality)
{
    CVKLDAPServer a;
    Fill(a);
    std::unique_ptr<CVKLDAPServer> b(a.Clone());
    // The record ID, the anonymous login and the variant flag take no part in the comparison, so
    // the two servers stay equal.
    b->m_nDBRecordID = 99;
    b->m_bAnonymousLogin = 1;
    b->m_bMethodVariant = 0;
    EXPECT_TRUE(a == *b);
    // A change of letter case alone makes the servers differ.
    b->m_strBindPassword = "bind-secret-5";
    EXPECT_FALSE(a == *b);
    // The password is put back first so that the port alone makes the next difference.
    b->m_strBindPassword = a.m_strBindPassword;
    b->m_nBackupPort = 390;
    EXPECT_FALSE(a == *b);
}

TEST(VKLDAPServer, ListOrderAndLookups)
{
    CVKLDAPServerList list;
    list.AddLDAPServer(Server(1, 3, "corp.example"));
    list.AddLDAPServer(Server(2, 1, "CORP"));
    list.AddLDAPServer(Server(3, 2));
    list.AddLDAPServer(Server(4, 1, "other"));
    EXPECT_EQ(list.SortByOrder(), 4u);
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{2, 4, 3, 1}));  // equal orders keep their order

    // Servers 2 and 4 share order 1, and the one that comes first in the list is found. 0 means no
    // match, as positions start at 1.
    EXPECT_EQ(list.FindServerIndexByOrderNumber(1), 1u);
    EXPECT_EQ(list.FindServerIndexByOrderNumber(7), 0u);
    // Server 1 at place 4 has the second name exactly. CORP at place 1 is not taken for corp,
    // because letter case counts; for the same reason the next search finds nothing.
    EXPECT_EQ(list.FindIndexOfServerForDomain("corp", "corp.example"), 4u);
    EXPECT_EQ(list.FindIndexOfServerForDomain("corp", "CORP.EXAMPLE"), 0u);
    unsigned long index = 0;
    EXPECT_EQ(list.FetchLDAPServerByID(3, &index)->m_nOrder, 2u);
    EXPECT_EQ(index, 3u);
    // A lookup that fails must leave the caller's index as it was.
    index = 77;
    EXPECT_EQ(list.FetchLDAPServerByID(8, &index), nullptr);
    EXPECT_EQ(index, 77u);

    EXPECT_TRUE(list.Swap(1, 4));
    EXPECT_FALSE(list.Swap(0, 1));
    EXPECT_FALSE(list.Swap(1, 5));
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{1, 4, 3, 2}));
    // After the swap, server 1 with order 3 stands before server 4 with order 1, so key 2 gives 1.
    // Key 7 and a null item give 0, as equal items would.
    EXPECT_EQ(list.CompareItemsBy(2, list.GetItemAt(1), list.GetItemAt(2)), 1);
    EXPECT_EQ(list.CompareItemsBy(23456, list.GetItemAt(1), list.GetItemAt(2)), -1);
    EXPECT_EQ(list.CompareItemsBy(7, list.GetItemAt(1), list.GetItemAt(2)), 0);
    EXPECT_EQ(list.CompareItemsBy(1, list.GetItemAt(1), nullptr), 0);

    // The number is a position, not a record ID: 9 lies past the end, so nothing is removed, and
    // the call still returns true.
    EXPECT_TRUE(list.RemoveLDAPServer(9, true));
    // Fetched before the removal, because false takes the server out without deleting it. Removing
    // place 2 and then place 1 takes out servers 4 and 1.
    CVKLDAPServer* taken = list.FetchLDAPServerForEdit(2);
    EXPECT_TRUE(list.RemoveLDAPServer(2, false));
    delete taken;
    EXPECT_TRUE(list.RemoveLDAPServer(1, true));
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{3, 2}));

    CVKLDAPServerList empty;
    EXPECT_EQ(empty.SortByOrder(), 0u);
}

} // namespace
