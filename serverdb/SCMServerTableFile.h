// The reading rules shared by the two table files of the server database
// and of every mainline, "SCMCUSTF.SDB" (custom fields) and "SCMWKFLW.SDB"
// (states and workflows): a missing file is restored from its savepoint
// when that reads, else gets the built-in defaults; a version-1 file is
// rewritten as version 2. Those writes happen in analysis modes 0 and 2
// only; mode 1 reports them. Used by SCMServerDatabaseCustomFields.cpp and
// SCMServerDatabaseWorkflows.cpp only.
#pragma once

#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include <functional>

namespace serverdb {

// What differs between the two table files.
struct TableFileKind
{
    const char* fileName;      // name used in the format messages
    char letter;               // type letter
    const char* readerName;    // operation named by the exception message
    const char* defaultsWill;  // mode-1 text after the path when defaults would be written
    const char* defaultsWas;   // mode-2 text after the path when defaults were written
    bool defaultsWriteDecides; // the read's result is the defaults write's
};

// Current version of both table files.
constexpr signed char kTableFileVersion = 2;

// Reads a table file. readBody parses a body of the given version (it
// empties its lists first); makeDefaults fills the lists with the defaults;
// buildImage gives the whole version-2 file. True when the lists hold the
// file's content, the savepoint's or the defaults.
bool ReadTableFile(const CKRString& path, unsigned int& rememberedCRC, bool allowOld, int analysisMode,
                   const TableFileKind& kind, const CSCMServerDatabase::BodyReader& readBody,
                   const std::function<void()>& makeDefaults,
                   const std::function<std::vector<unsigned char>()>& buildImage);

// The image into a file object: a memory file is filled directly (opened
// for writing), a file on disk replaced whole without a savepoint.
bool WriteTableImage(const std::vector<unsigned char>& image, CKRFile& file);

}  // namespace serverdb
