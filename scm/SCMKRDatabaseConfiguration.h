// One database of the issue tracker that the server is connected to
// (CSCMKRDatabaseConfiguration) and the list of all of them
// (CSCMKRDatabaseConfigurationList). The server database stores the list in
// "KRDBCONF.SDB", sorted by order number; the issue-tracker actions and
// records, the changelist attach action and the defect-number rule embed
// one configuration by value in their own forms.
#pragma once

#include "SCMRecordList.h"

#include "ItemToTrack.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

class CSCMKRDatabaseConfiguration : public CItemToTrack
{
public:
    // Empty texts, port 0, database id 0, order number 0, a new record.
    CSCMKRDatabaseConfiguration();
    CSCMKRDatabaseConfiguration(const CSCMKRDatabaseConfiguration& other);
    ~CSCMKRDatabaseConfiguration() override;

    // The record base, then configuration name, server address, server port
    // (i32), database name, database id (i32), order number (u32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Sets descriptor to the configuration name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // Copies every member, record id and flags included.
    virtual CSCMKRDatabaseConfiguration& operator=(const CSCMKRDatabaseConfiguration& other);
    // Equal names, address, port, database name, database id and order
    // number; texts compare with case; the record id is not compared.
    virtual bool operator==(const CSCMKRDatabaseConfiguration& other) const;
    virtual bool operator!=(const CSCMKRDatabaseConfiguration& other) const;
    // Name, address and database name set, database id at least 1, port
    // not negative.
    virtual bool IsValid() const;

    virtual void SetConfigurationName(const CKRString& name);
    virtual void SetKRServerIP(const CKRString& address);
    virtual void SetKRServerPort(int port);
    virtual void SetKRDatabaseName(const CKRString& name);
    virtual void SetKRDatabaseID(int id);
    virtual void SetOrderNum(unsigned int orderNum);
    virtual const CKRString& GetConfigurationName() const;
    virtual const CKRString& GetKRServerIP() const;
    virtual int GetKRServerPort() const;
    virtual const CKRString& GetKRDatabaseName() const;
    virtual int GetKRDatabaseID() const;
    virtual unsigned int GetOrderNum() const;

    // Smallest form: record base, three empty strings and three numbers.
    static constexpr uint32_t kMinFormBytes = 6 + 3 * 4 + 3 * 4;

private:
    CKRString m_configurationName;  // the administrator's name; the descriptor
    CKRString m_krServerIP;         // address of the issue tracker's server
    int32_t m_krServerPort;         // its port
    CKRString m_krDatabaseName;     // database name on that server
    int32_t m_krDatabaseID;         // database id on that server
    uint32_t m_orderNum;            // position in the listing order
};

// Sort function for USortedList::SortBy: by order number; 0 when equal or
// when either configuration is null. The context is not used.
CompareResult CompareByKRDBConfigOrderNum(void* a, void* b, void* context);

// All issue-tracker configurations, owned, in insertion order unless sorted
// explicitly (by record id, or by order number with SortBy).
class CSCMKRDatabaseConfigurationList
    : public CSCMRecordList<CSCMKRDatabaseConfigurationList, CSCMKRDatabaseConfiguration>
{
public:
    // Entity code 'krdb'; sorted by record id ascending, no secondary key.
    CSCMKRDatabaseConfigurationList();

    // Appends; the list owns the configuration. False for null.
    bool AddKRDatabaseConfigurationToList(CSCMKRDatabaseConfiguration* configuration);
    // The configuration at a 1-based index; null for 0 or past the count.
    CSCMKRDatabaseConfiguration* GetKRDatabaseConfiguration(unsigned int index) const;
    // Removes the entry holding this very object; deletes it when destroy
    // is true, else hands it back to the caller. False for null or absent.
    bool RemoveKRDatabaseConfiguration(CSCMKRDatabaseConfiguration* configuration, bool destroy);

    // i32 count, then each configuration; false when one could not be
    // fetched. A caller with no list writes records::WriteAbsentList.
    bool WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the count and appends that many configurations to what the list
    // holds; false for the count -1 or a count that cannot fit.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // Empties target, then copies this list into it; nothing for itself.
    void Clone(CSCMKRDatabaseConfigurationList& target) const;
    // One more than the highest order number (unsigned); 1 when empty.
    unsigned int GetNextAvailableOrderNum() const;

    // 1 configuration name, 2 database name (both ignoring case), 23456
    // record id; any other key compares equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
