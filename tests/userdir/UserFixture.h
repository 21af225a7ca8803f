// The fixture user of the byte-image tests, built member by member as the
// independent encoder user_image.py describes it, and the runner of that
// encoder. The user-directory tests use the CVKUser part; the server-user
// tests fill the user-detail and cached members as well.
#pragma once

#include "../scm/ByteImage.h"
#include "KRClock.h"
#include "VKUser.h"

#include <string>

namespace userfixture
{

// Passwords of the fixture; no log line may ever hold one of them.
inline const char* const kPasswords[] = {"Pw-Fixture-1", "Old-Secret-2", "Kp-Secret-3"};

// The body user_image.py prints for mode (vkuser, detail, cached).
inline ByteImage ImageFromScript(const std::string& mode)
{
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/userdir/user_image.py' " + mode);
}

// Installs a fixed clock (2024-01-02 03:04:05 GMT) for the test's lifetime.
class FixedClock
{
public:
    static constexpr int64_t kUnixSeconds = 1704164645;
    // The same moment as seconds since 0000-01-01.
    static constexpr double kSeconds = 62167219200.0 + kUnixSeconds;

    FixedClock() : m_previous(KRSetClockSource([] { return kUnixSeconds * 1000000; })) {}
    ~FixedClock() { KRSetClockSource(m_previous); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    KRClockSource m_previous;
};

inline CVKDateTime At(double seconds)
{
    CVKDateTime value;
    value.SetBaseDateTimeFromDouble(seconds);
    return value;
}

template <class T>
T* Entry(uint32_t recordID, uint8_t requiresSave, uint8_t marked)
{
    auto* entry = new T;
    entry->m_nDBRecordID = recordID;
    entry->m_bRequiresDbSave = requiresSave;
    entry->m_bMarkedForDeletion = marked;
    entry->m_nUserID = 42;
    return entry;
}

// Every member of the CVKUser form as FIXTURE in user_image.py has it.
inline void FillVKUser(CVKUser& user)
{
    user.m_nDBRecordID = 42;
    user.m_bRequiresDbSave = 1;
    user.m_bMarkedForDeletion = 0;
    user.m_strFirstName = "Ann";
    user.m_strLastName = "Lee";
    user.m_strLoginName = "alee";
    user.m_strPassword = kPasswords[0];
    user.m_strNotes = "line1\r\nline2";
    user.m_bNotesLineEndsLF = 1;
    user.m_bCustomer = 1;
    user.m_dtLastLogout = At(63000000000.5);
    user.m_strCompany = "Acme";
    user.m_strAddress = "1 Road\r\nTown";
    user.m_bActive = 1;
    user.m_bOutsideChange = 0;
    user.m_strRights = "2,3";
    user.m_dtPasswordChanged = At(63100000000.0);
    user.m_bPasswordMustChange = 1;
    user.m_nDirectoryServerID = 7;
    user.m_nUserNumber = -3;
    CPhoneNumber* work = Entry<CPhoneNumber>(5, 0, 0);
    work->m_nType = kPhoneNumTypeFax;
    work->m_strNumber = "555-1234";
    user.AddPhoneNumber(work);
    CPhoneNumber* mobile = Entry<CPhoneNumber>(0xFFFFFFFF, 0, 0);
    mobile->m_nType = kPhoneNumTypeMobile;
    mobile->m_strNumber = "0170";
    user.AddPhoneNumber(mobile);
    CEmail* email = Entry<CEmail>(9, 0, 1);
    email->m_strAddress = "ann@example.com";
    user.AddEmail(email);
    COldPassword* old = Entry<COldPassword>(11, 1, 0);
    old->m_strPassword = kPasswords[1];
    old->m_dtLastUsed = At(63050000000.0);
    user.AddOldPassword(old);
    user.AddOldUsername("annl");
    user.AddOldUsername("a.lee");
    user.m_dtLastModify = At(63200000000.0);
    user.m_bCanChangePassword = 0;
    user.m_bSingleSignOn = 1;
    user.m_strInitials = "Q";
}

inline ByteImage Written(const CItemWithDBRecordId& record)
{
    CKRReqBuffer buffer;
    record.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

} // namespace userfixture
