// Path helpers of the mainline files that CRepositoryDatabase reads and
// writes: joining a directory and a name, the check that a stored name
// is one plain path component, and a name with a suffix.
#pragma once

#include "KRString.h"

namespace repodbpaths
{
// dir joined with name by exactly one '/'; an empty dir gives the bare name.
CKRString JoinPath(const CKRString& dir, const CKRString& name);
// True for a non-empty name that is not "." or ".." and holds no '/'.
bool IsPlainPathComponent(const CKRString& name);
// text followed by suffix.
CKRString Concat(const CKRString& text, const char* suffix);
}  // namespace repodbpaths
