// Test seam of the bulk custom-field pass (RepositoryCacheCustomFields.cpp):
// a hook run at every pause of the pass, after it gave up its locks and
// before it finds its repository again. Tests use it to let another thread
// change the repository at a known moment; the server sets none.
#pragma once

#include <functional>

// Installs hook (empty: none) and returns the one before.
std::function<void()> SetBulkCustomFieldPauseHook(std::function<void()> hook);
