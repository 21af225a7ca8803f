// CSCMAnalyzerRepoObjectPtrList: the repository objects one archive
// directory merge of the engine keeps track of (SCMAnalyzerArchiveMerge.cpp):
// the objects that use the stray directory, one per branch, and the objects
// of other branches whose version records the merge renumbered. The list
// holds pointers into the repository cache of the mainline pass and owns
// nothing; it keeps insertion order, positions from 1.
#pragma once

#include "LArray.h"

#include <cstdint>

class CRepositoryObj;

class CSCMAnalyzerRepoObjectPtrList : public LArray
{
public:
    CSCMAnalyzerRepoObjectPtrList();

    // The object at position (from 1); null past the end.
    CRepositoryObj* GetRepoObjectPtrAt(unsigned int position) const;
    // Appends object unless that very pointer is listed already (or null).
    void AddRepoObjectPtr(const CRepositoryObj* object);
    // True when a listed object belongs to the branch.
    bool IsRepoObjectPtrForBranchIDInList(uint32_t branchID) const;
    // The listed object of the branch; null when none.
    CRepositoryObj* FindRepoObjectPtrForBranchID(uint32_t branchID) const;
};
