// CPromoteMarkCheck: the promote marks of a mainline's branches, gathered
// by the mainline pass of CSCMAnalyzer while it reads each branch's tree.
// A promote into the parent branch marks the promoted version in the
// child; rolling that promote back marks the parent's version rolled back
// and then clears the child's marks. A child's version still marked for a
// revision of which every version in the parent was rolled back is what a
// rollback leaves when a crash ends it between those two writes: the
// promote of that version can no longer be made, and rolling the promote
// back again finishes the rollback. Repair leaves it to that rollback.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CRepositoryObj;

class CPromoteMarkCheck
{
public:
    CPromoteMarkCheck() = default;
    CPromoteMarkCheck(const CPromoteMarkCheck&) = delete;
    CPromoteMarkCheck& operator=(const CPromoteMarkCheck&) = delete;

    // Notes the promote marks of the tree of branch (whose parent is
    // parentID) and the versions its files hold that a promote made or a
    // rollback undid. root is not kept.
    void Collect(uint32_t branchID, uint32_t parentID, const CRepositoryObj& root);
    // A version found still marked for a promote its parent rolled back.
    struct Finding
    {
        uint32_t branchID;       // the child branch
        uint32_t parentID;       // the branch promoted into
        std::string path;        // the file in the child
        int32_t localVersion;    // the marked version
        std::string revision;    // the parent's revision it names
    };
    // Every such version, in the order the trees were read.
    std::vector<Finding> Findings() const;

private:
    void CollectRepository(uint32_t branchID, uint32_t parentID, const CRepositoryObj& repository,
                           const std::string& path, unsigned int depth);

    struct Mark
    {
        std::string fileKey;     // repository archive base name, '/', archive name
        Finding finding;
    };
    std::vector<Mark> m_marks;
    // "branch id/file key/revision": bit 1 some version was rolled back,
    // bit 2 some version is a promote not rolled back.
    std::unordered_map<std::string, unsigned int> m_versions;
};
