#include "LoginNameIndex.h"

#include <algorithm>

#include "CbDbTblGeneric.h"
#include "KRField4.h"
#include "UserBase.h"

bool CLoginNameIndex::LoginLess::operator()(const CKRString& a, const CKRString& b) const
{
    return CompareLoginNames(a, b) < 0;
}

void CLoginNameIndex::Clear()
{
    m_ids.clear();
    m_bFilled = false;
}

void CLoginNameIndex::Add(const CKRString& login, uint32_t id)
{
    m_ids.emplace(StoredLoginName(login), id);
}

std::vector<uint32_t> CLoginNameIndex::Candidates(const CKRString& login) const
{
    std::vector<uint32_t> ids;
    const auto [first, last] = m_ids.equal_range(login);
    for (auto at = first; at != last; ++at)
        ids.push_back(at->second);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void CLoginNameIndex::Fill(CCbDbTblGeneric& table, const std::function<bool(CKRString&)>& readLogin)
{
    if (m_bFilled)
        return;
    Clear();
    for (table.Top(); !table.Eof(); table.Skip(1)) {
        if (table.IsDeleted())
            continue;
        CKRString stored;
        if (!readLogin(stored))
            continue;
        uint32_t id = kNoId;
        try {
            id = table.ReadRecordID();
        } catch (int) {
        }
        Add(stored, id);
    }
    // A login past a damaged row may be held: "no one holds it" would let
    // a save store it twice, and a login check admit one of two holders.
    if (table.LastMoveFailed()) {
        Clear();
        throw kFieldDamagedThrow;
    }
    m_bFilled = true;
}

bool CLoginNameIndex::SeekNotedRow(CCbDbTblGeneric& table, uint32_t id)
{
    if (id == kNoId)
        throw kFieldDamagedThrow;  // a row that may hold it has no id to tell it by
    bool found = false;
    if (!table.SeekByRecordID(id, &found))
        throw kFieldDamagedThrow;
    if (!found)
        return false;
    // The kit's index of record ids leads to a row; the row itself must
    // say it is the one noted.
    if (table.ReadRecordID() != id)
        throw kFieldDamagedThrow;
    return true;
}

uint32_t CLoginNameIndex::FindHolder(CCbDbTblGeneric& table, const CKRString& login, uint32_t skipId,
                                     const std::function<bool(CKRString&)>& readLogin,
                                     const std::function<bool()>& holds)
{
    Fill(table, readLogin);
    // Each row named is read again, so that a row changed since it was
    // noted answers as it stands now.
    for (uint32_t id : Candidates(login)) {
        if (id == skipId && id != kNoId)
            continue;
        if (SeekNotedRow(table, id) && holds())
            return id;
    }
    return 0xFFFFFFFFu;
}
