#include "LoginNameIndex.h"

#include <algorithm>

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
