// Path helpers of the mainline files that CRepositoryDatabase reads and
// writes: joining a directory and a name, the check that a stored name
// is one plain path component, and suffix replacement.
#pragma once

#include "KRString.h"

namespace repodbpaths
{
// dir joined with name by exactly one '/'.
CKRString JoinPath(const CKRString& dir, const CKRString& name);
// True for a non-empty name that is not "." or ".." and holds no '/'.
bool IsPlainPathComponent(const CKRString& name);
// path with its last occurrence of from replaced by to (unchanged when
// from does not occur).
CKRString ReplaceSuffix(const CKRString& path, const char* from, const char* to);
// text followed by suffix.
CKRString Concat(const CKRString& text, const char* suffix);
// Logs text followed by path at level.
void LogWithPath(int level, const char* text, const CKRString& path);
}  // namespace repodbpaths
