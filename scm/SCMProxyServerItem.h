// Proxy servers known to the version-control server: CSCMProxyServerSettings
// holds a proxy's name, port and further settings; CSCMProxyServerItem is
// the stored record (settings, some state of the proxy and the login names
// of the users whose default proxy it is); CSCMProxyServerItemList holds
// them, numbered by the list. The server database reads and writes its proxy
// file as such a list; the analyzer holds one while it analyzes the proxy
// definitions.
//
// Choices made here:
// - The first and third real settings are floats in memory and doubles on
//   the wire: only float precision survives a round trip (0.1f is written as
//   00 00 00 A0 99 99 B9 3F).
// - Clone(CSCMProxyServerSettings&) copies only the eleven settings, also
//   when either object is an item, so that a settings copy never reads an
//   item's form out of step.
// - GetNextFieldID passes over new (all-ones) records and answers 0 when no
//   id is left above the highest one; the add that numbers an item then
//   refuses it.
#pragma once

#include "SCMRecordList.h"

#include "ItemToTrack.h"
#include "KRString.h"
#include "KRStringList.h"
#include "VKDateTime.h"

#include <cstdint>

// Entity code of the proxy list: the plain number 1.
constexpr uint32_t kEntityProxyServer = 1;

class CSCMProxyServerSettings
{
public:
    // Empty name, port 4901, first real 0.5, fourth byte 1; the rest 0 or unset.
    CSCMProxyServerSettings();
    virtual ~CSCMProxyServerSettings();
    CSCMProxyServerSettings(const CSCMProxyServerSettings&) = delete;
    CSCMProxyServerSettings& operator=(const CSCMProxyServerSettings&) = delete;

    // Name, port u16, three reals as doubles, a byte, a u16, a date-time,
    // three bytes. An item's override reads and writes the whole item.
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

    // Copies the eleven settings into target.
    void Clone(CSCMProxyServerSettings& target) const;
    // True when any setting differs: the name with letter case, numbers by
    // value (a real that is not a number always differs), the date-time by
    // its equality.
    bool IsSettingsChanged(const CSCMProxyServerSettings& other) const;

    static constexpr uint32_t kMinFormBytes = 4 + 2 + 3 * 8 + 1 + 2 + 9 + 3 * 1;

    CKRString m_strName;         // the proxy's name: descriptor and sort key
    uint16_t m_nPort;            // port of the proxy
    float m_fRealSetting1;       // carried unchanged
    double m_dRealSetting2;      // carried unchanged
    float m_fRealSetting3;       // carried unchanged
    uint8_t m_nByteSetting1;     // carried unchanged
    uint16_t m_nShortSetting;    // carried unchanged
    CVKDateTime m_dtSetting;     // carried unchanged
    uint8_t m_nByteSetting2;     // carried unchanged
    uint8_t m_nByteSetting3;     // carried unchanged
    uint8_t m_nByteSetting4;     // carried unchanged

protected:
    // The settings part of the form, whatever the object is.
    void ReadSettingsFromReqBuffer(CKRReqBuffer& buffer);
    void WriteSettingsToReqBuffer(CKRReqBuffer& buffer) const;
};

class CSCMProxyServerItem : public CItemToTrack, public CSCMProxyServerSettings
{
public:
    // Default settings; the third date-time is now (GMT); entity type 0.
    CSCMProxyServerItem();
    ~CSCMProxyServerItem() override;

    // The record base, the settings, then two texts, a u16, a date-time, a
    // u32, two doubles, the default users (string list form, added to those
    // held when read) and two date-times.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    const char* GetDescriptor(CKRString& descriptor, const CVKLookup* lookup) const override;
    CKRString* GetDescriptorPtr() const override;

    // A new default item followed by CopyFrom; the caller owns it.
    CSCMProxyServerItem* Clone() const;
    // Overwrites every member, record id and flags included, except the
    // default users, to which other's are added.
    void CopyFrom(const CSCMProxyServerItem& other);

    static constexpr uint32_t kMinFormBytes =
        6 + CSCMProxyServerSettings::kMinFormBytes + 2 * 4 + 2 + 9 + 4 + 2 * 8 + 4 + 2 * 9;

    CKRString m_strItemText1;       // carried unchanged
    CKRString m_strItemText2;       // carried unchanged
    uint16_t m_nItemShort;          // carried unchanged
    CVKDateTime m_dtItem1;          // carried unchanged
    uint32_t m_nItemLong;           // carried unchanged
    double m_dItemDouble1;          // carried unchanged
    double m_dItemDouble2;          // carried unchanged
    CKRStringList m_defaultUsers;   // login names of the users whose default proxy this is
    CVKDateTime m_dtItem2;          // carried unchanged
    CVKDateTime m_dtItem3;          // carried unchanged; now when constructed
};

class CSCMProxyServerItemList : public CSCMRecordList<CSCMProxyServerItemList, CSCMProxyServerItem>
{
public:
    // Entity 1; ascending by record id, ties by name.
    CSCMProxyServerItemList();

    // Reads a request-buffer copy of other into this list, which keeps the
    // items it holds / a new list holding such a copy.
    void CopyFrom(const CSCMProxyServerItemList& other);
    CSCMProxyServerItemList* Clone() const;
    // Appends (no sorted insert, no name check); false for null.
    bool AddProxyServerItem(CSCMProxyServerItem* item);
    // Gives the item the next free id and appends it; false for null and
    // when no id is left.
    bool AddProxyServerItemAndSetRecordID(CSCMProxyServerItem* item);
    // One more than the highest record id held, new records passed over; 1
    // for an empty list; 0 when no id is left.
    uint32_t GetNextFieldID() const;
    // 1-based; null outside.
    CSCMProxyServerItem* FetchProxyServerItemAt(unsigned int index) const;
    // The first item listing name among its default users, ignoring case.
    CSCMProxyServerItem* FindProxyServerItemByDefaultUser(const CKRString& name) const;
    // From every item not named proxyName (exactly), deletes the first
    // default user equal (exactly) to each of users.
    void MakeUniqueProxyDefaultUsers(const CKRStringList& users, const CKRString& proxyName);

    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Appends the stored items; false for -1 or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // 1 names ignoring case, 23456 record ids (signed); others equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
