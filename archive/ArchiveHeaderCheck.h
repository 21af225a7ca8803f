// The check that every line of an archive info file, and of the revision
// header of every record of a data file segment, is what its key says:
// a number where a number is stored, a date, a revision number, a file
// type name; that every block of an info file is closed and that nothing
// stands between its blocks. The header parser passes over a line it does
// not know and takes a number from the digits a line begins with, so such
// damage reads as clean unless it is looked for here.
//
// Used by the archive object manager's analysis of an archived file.
#pragma once

#include "KRString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CArchiveScanWindow;

// The first line of a file that is not what it should be.
struct SArchiveLineFault
{
    enum Kind
    {
        kBadLine,       // a line that is not what its place in a header allows
        kRepeatedLine,  // a line that gives a revision field its header gave already
        kUnclosedBlock, // an info file block without its closing marker
        kStrayBytes,    // info file bytes that belong to no block; data file bytes between records
        kBadClosingLine, // a data record's closing block that is not its record's
        kBadPreamble,   // a data file segment's lines before its first record
    };

    bool found = false;
    Kind kind = kBadLine;
    uint64_t offset = 0;    // where the line starts in its file
    std::string line;       // its first bytes (at most kShownBytes)
    CKRString revision;     // the revision of the block it is in; empty outside a block
                            // (data file bytes between records: of the record after them)
    uint64_t strayBytes = 0; // data file bytes between records: how many
    unsigned int more = 0;  // further places of the file found at fault

    static constexpr size_t kShownBytes = 80;
};

// Whether value (the text after the key of a revision header line or of an
// action group's line, its leading blanks passed over) is what that line
// holds as the archive writes it; true for a key that is neither's, and for
// an action line whose text is checked by its group's kind (an author, a
// branch or change list name). A value that is not
// is damage: its line was reported by these checks, and nothing is taken
// from it.
bool IsRevisionHeaderValue(const char* key, std::string_view value);

// Checks the whole bytes of an info file.
void CheckInfoFileLines(const char* bytes, size_t length, SArchiveLineFault& fault);

// Checks the lines of every closed record header of a data file segment
// (from the first byte of the window's file). A record whose header is
// not closed and its stored bytes are left to the checks of its framing.
// Bytes between the end of one record and the start of the next belong to
// no record: they are a fault too (kStrayBytes). So are lines before the
// first record other than the writer's preamble (kBadPreamble) and a
// record's closing block that does not name its record's revision as the
// writer does (kBadClosingLine).
void CheckDataFileLines(CArchiveScanWindow& window, SArchiveLineFault& fault);
