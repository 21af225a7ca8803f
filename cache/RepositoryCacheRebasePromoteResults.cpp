/*
 * Stores the outcome of each rebased or promoted item in four outputs that belong to the caller
 * and are held by reference, so they must outlive this object. AddFile and AddRepository build a
 * source-side and a target-side entry, offer each to its list, and then store the class and detail
 * through AppendNumbers. ReplaceLastResult rewrites the newest pair of numbers, and GetResultAt
 * reads a pair back.
 */
#include "RepositoryCacheRebasePromoteResults.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"

#include <memory>

CRebasePromoteResults::CRebasePromoteResults(CSCMFileList& sourceList, CSCMFileList& targetList,
                                             CAdvDynamicArray& classes, CAdvDynamicArray& details)
    : m_sourceList(sourceList), m_targetList(targetList), m_classes(classes), m_details(details)
{
}

void CRebasePromoteResults::SetCaseSensitive(bool caseSensitive)
{
    m_sourceList.m_bCaseSensitive = caseSensitive;
    m_targetList.m_bCaseSensitive = caseSensitive;
}

bool CRebasePromoteResults::AppendNumbers(uint32_t resultClass, uint32_t detail)
{
    // Positions are 1-based: with 3 numbers stored, the new one goes in at 4, the end.
    bool ok = m_classes.InsertItemsAt(1, m_classes.GetCount() + 1, &resultClass) != 0;
    // The insert stands before "&& ok" so that the detail is stored even when the class was not.
    ok = m_details.InsertItemsAt(1, m_details.GetCount() + 1, &detail) != 0 && ok;
    return ok;
}

bool CRebasePromoteResults::AddFile(const CRepositoryFile& source, const CKRString& sourcePath,
                                    const CRepositoryFile* target, const CKRString& targetPath,
                                    const CKRString& user, uint32_t resultClass, uint32_t detail,
                                    const CKRString* sourceVersion)
{
    bool ok = true;
    auto sourceEntry = std::make_unique<CSCMFileListObj>(&source, sourcePath, user);
    if (sourceVersion != nullptr)
        sourceEntry->m_strCurrentVersion = *sourceVersion;
    // An accepted entry belongs to the list and is released here; a refused one is deleted by its
    // unique_ptr.
    if (m_sourceList.AddSCMFileListObjToList(sourceEntry.get(), false, false))
        sourceEntry.release();
    else
        ok = false;
    auto targetEntry = std::make_unique<CSCMFileListObj>(target != nullptr ? target : &source, targetPath, user);
    if (m_targetList.AddSCMFileListObjToList(targetEntry.get(), false, false))
        targetEntry.release();
    else
        ok = false;
    // The numbers are appended even when an entry was refused, and the refusal still makes the
    // result false.
    return AppendNumbers(resultClass, detail) && ok;
}

bool CRebasePromoteResults::AddRepository(const CRepositoryObj& source, const CKRString& sourcePath,
                                          const CRepositoryObj* target, const CKRString& targetPath,
                                          uint32_t resultClass, uint32_t detail)
{
    // An equal entry already listed refuses the new one; that is no failure.
    auto sourceEntry = std::make_unique<CSCMFileListObj>(&source, sourcePath);
    if (m_sourceList.AddSCMFileListObjToList(sourceEntry.get(), false, true))
        sourceEntry.release();
    auto targetEntry = std::make_unique<CSCMFileListObj>(target != nullptr ? target : &source, targetPath);
    if (m_targetList.AddSCMFileListObjToList(targetEntry.get(), false, true))
        targetEntry.release();
    return AppendNumbers(resultClass, detail);
}

bool CRebasePromoteResults::ReplaceLastResult(uint32_t resultClass, uint32_t detail)
{
    const unsigned int classCount = m_classes.GetCount();
    const unsigned int detailCount = m_details.GetCount();
    if (classCount == 0 || detailCount == 0)
        return false;
    // Each array is overwritten at its own last position; the file lists stay as they are.
    m_classes.AssignItemsAt(1, classCount, &resultClass);
    m_details.AssignItemsAt(1, detailCount, &detail);
    return true;
}

bool CRebasePromoteResults::GetResultAt(unsigned int n, uint32_t& resultClass, uint32_t& detail) const
{
    return m_classes.FetchItemAt(n, &resultClass) && m_details.FetchItemAt(n, &detail);
}
