// The file-level operations of the delta engine. The archive stores a
// revision with dehydrateFiles (a delta file against its base, compressed
// when that pays, or a whole file compressed in place) and rebuilds it with
// reconstituteFiles (decompressing base and delta as needed, applying the
// delta, reporting the size and CRC-32 of the result). SCMdiffFiles and
// SCMundiffFiles write and apply one delta file.
//
// Choices: a failed read of the new file ends SCMdiffFiles with -9101; a
// file compressed in place gets a memory temporary when it is a memory
// file and a disk temporary in the temporary directory otherwise; an
// unexpected exception is logged and answered with -9108 (SCMdiffFiles),
// -9104 (dehydrateFiles) or -9118 (SCMundiffFiles, reconstituteFiles).
#pragma once

#include "KRString.h"

#include <cstdint>

class CKRFile;

// Writes the delta file of newFile against base to delta. All three must be
// open: base readable with seeks, newFile readable from its position,
// delta writable; none is opened or closed here. Returns the bytes of
// newFile encoded, or a negative status.
int SCMdiffFiles(CKRFile& base, CKRFile& newFile, CKRFile& delta);

// The work SCMdiffFiles did: candidates visited and bytes compared by the
// match search, and signature pairs compared by the segment search. All
// grow at most linearly with the input; tests check that they do.
struct SCMDeltaWork
{
    uint64_t chainVisits = 0;
    uint64_t bytesCompared = 0;
    uint64_t signaturePairs = 0;
};

// SCMdiffFiles, also reporting its work in *work (when not null).
int SCMdiffFiles(CKRFile& base, CKRFile& newFile, CKRFile& delta, SCMDeltaWork* work);

// Applies delta to base and writes the result to out. delta and base must be
// open for reading, out for writing (and reading, for chunks whose segment
// comes from the rebuilt output). Returns the bytes written, or a negative
// status; size and crc receive the bytes written and their CRC-32
// (0xFFFFFFFF when none).
int SCMundiffFiles(CKRFile& base, CKRFile& delta, CKRFile& out, unsigned int& size, unsigned int& crc);

// With newFile and delta: makes the delta of newFile against base in delta
// and compresses it in place when level is not 0 and it is 400 bytes or
// more. Without either: compresses base in place (a Binary file, type 1,
// only when its first bytes say it is worth it). Temporary files go to
// tempDir. Returns 0 or -9100 to -9104; a compression that does not pay is
// not a failure.
int dehydrateFiles(CKRFile& base, CKRFile* newFile, CKRFile* delta, int archiveFileType, int level,
                   const CKRString& tempDir);

// Rebuilds a revision into out from base and, when given, present and not
// empty, delta; either may be compressed. Returns 0, -9200 to -9206 (-9206:
// no delta and an uncompressed base, which is itself the revision), or a
// negative status of SCMundiffFiles. size and crc receive the length and
// CRC-32 of what was written.
int reconstituteFiles(CKRFile& base, CKRFile* delta, CKRFile& out, unsigned int& size, unsigned int& crc);
