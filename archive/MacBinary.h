// Recognition of AppleSingle and AppleDouble files (RFC 1740) and the copy
// of their data fork. File-type detection (CSCMArchiveObj::determineFileType)
// asks whether a new file is one, to store it as MacCombined on request;
// thumbnail generation needs the plain content of such a revision.
//
// Choices made here: the entry descriptors are read in pieces, so a header
// may announce any number of entries that the file really holds; a count
// whose descriptors do not fit in the file, or a data fork that starts past
// the end of the file, is damage (false).
#pragma once

class CKRFile;

// True when the file (not yet open) opens read-only, is longer than 28
// bytes and starts with the AppleSingle or AppleDouble magic number and
// version 2. The file is closed again.
bool HasMacBinaryHeader(CKRFile& file);
// The same test on size bytes in memory; at least 28 are needed.
bool HasMacBinaryHeader(const void* bytes, unsigned int size);
// Copies the data fork (entry 1) of an AppleSingle or AppleDouble source
// into output (named, not open; created or emptied) in pieces of at most
// 4096 bytes. False, with output untouched, when the source is not such a
// file, has no data fork or cannot be read; a fork running past the end of
// the source yields the bytes present.
bool ExtractBinaryDataFromMacBinary(CKRFile& source, CKRFile& output);
