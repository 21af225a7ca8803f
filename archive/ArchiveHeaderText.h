// The text pieces of the archive info and data files: the four marker lines
// that frame revision header blocks and data records, the header keys, the
// file-type names, and the locale-free number texts every header line uses.
// The writers (CArchiveHeaderWriter) and every scanner of the two files take
// their keys from here, so a key is spelled once.
#pragma once

#include "KRString.h"

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>

// Marker texts, 26 bytes each; in a file every marker is a line of its own
// (27 bytes with its line feed).
constexpr const char cszHeaderStartMarker[] = "/*/*/*/*/*/DH 1/*/*/*/*/*/";
constexpr const char cszHeaderEndMarker[] = "*/*/*/*/*/*DH 2*/*/*/*/*/*";
constexpr const char cszTrailerStartMarker[] = "#$#$#$#$#$#DF 1#$#$#$#$#$#";
constexpr const char cszTrailerEndMarker[] = "$#$#$#$#$#$DF 2$#$#$#$#$#$";
constexpr const char cszHeaderStartLine[] = "/*/*/*/*/*/DH 1/*/*/*/*/*/\n";
constexpr const char cszHeaderEndLine[] = "*/*/*/*/*/*DH 2*/*/*/*/*/*\n";
constexpr const char cszTrailerStartLine[] = "#$#$#$#$#$#DF 1#$#$#$#$#$#\n";
constexpr const char cszTrailerEndLine[] = "$#$#$#$#$#$DF 2$#$#$#$#$#$\n";
// The opening marker line followed by the first key of every header.
constexpr const char cszHeaderStartAndVersion[] = "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  ";
// The same opening with the key hidden: how a repair hides a record that
// its ".info" does not list ("t V" of the key written over with "XXX").
constexpr const char cszHiddenHeaderStartAndVersion[] = "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrenXXXersion:  ";
constexpr unsigned int kMarkerLength = 26;
constexpr unsigned int kMarkerLineLength = 27;
constexpr unsigned int kHeaderStartAndVersionLength = 45;

// Keys, each with its colon and the blanks after it.
constexpr const char cszKeySCMVersion[] = "SCM Version:  ";
constexpr const char cszKeyOriginalName[] = "Original Name:  ";
constexpr const char cszKeyCurrentVersion[] = "Current Version:  ";
constexpr const char cszKeyParentVersion[] = "Parent Version:  ";
constexpr const char cszKeyRepoVersion[] = "Repo Version:  ";
constexpr const char cszKeyPreviousVersion[] = "Previous Version:  ";
constexpr const char cszKeyArchiveDate[] = "Archive Date:  ";
constexpr const char cszKeyClientDate[] = "Client Date:  ";
constexpr const char cszKeyNextBranchNumber[] = "Next Branch Number:  ";
constexpr const char cszKeyFileSize[] = "File Size:  ";
constexpr const char cszKeyFileCRC[] = "File CRC:  ";
constexpr const char cszKeyVersionOffset[] = "Version Offset:  ";
constexpr const char cszKeyVersionIndex[] = "Version Index:  ";
constexpr const char cszKeyDeltaSize[] = "Delta Size:  ";
constexpr const char cszKeyDeltaCRC[] = "Delta CRC:  ";
constexpr const char cszKeyDeltaFlags[] = "Delta Flags:  ";
constexpr const char cszKeyDeltaFlagsAnyBlanks[] = "Delta Flags: ";  // read with any number of blanks
constexpr const char cszKeyFileType[] = "File Type:  ";
constexpr const char cszKeyTextCRC[] = "Text CRC:  ";
constexpr const char cszKeyActionLatin1[] = "Action:  ";  // older groups, Latin-1 texts
constexpr const char cszKeyAction[] = "Action::  ";       // UTF-8 texts; the only one written
constexpr const char cszKeyAuthor[] = "Author:  ";
constexpr const char cszKeyActionDate[] = "Action Date:  ";
constexpr const char cszKeyActionBranchName[] = "ActionBranchName:  ";
constexpr const char cszKeyActionBranchVer[] = "ActionBranchVer:  ";
constexpr const char cszKeyActionBranchAct[] = "ActionBranchAct:  ";
constexpr const char cszKeyChangeListName[] = "ChangeListName:  ";
constexpr const char cszKeyChangeListID[] = "ChangeListID:  ";
constexpr const char cszKeyLabels[] = "Labels:  ";
constexpr const char cszKeyComments[] = "Comments:  ";

// Reserved values.
constexpr const char cszNullValue[] = "$NULL$";
constexpr const char cszDeletedValue[] = "$DELETED$";
constexpr const char cszFirstParent[] = "-1";
constexpr const char cszArchiveFormatVersion[] = "0.4";

// Archive file types.
enum ArchiveFileType : int
{
    kFileTypeUndetermined = -1,
    kFileTypeASCII = 0,
    kFileTypeBinary = 1,
    kFileTypeMacCombined = 2,
    kFileTypeUTF8 = 3,
    kFileTypeUTF16 = 4,
};

// Label and comment bounds of the header text. A label line is read back
// from at most 255 bytes, a comment from at most 5120 bytes (the last one is
// its terminator), so the writers keep within both.
constexpr unsigned int kMaxLabelChars = 255;
constexpr unsigned int kMaxLabelBytes = 255;
constexpr unsigned int kMaxCommentChars = 4096;
constexpr unsigned int kMaxCommentBytes = 5119;

// Length of a constant key or marker text.
template <size_t N>
constexpr unsigned int KeyLength(const char (&)[N])
{
    return static_cast<unsigned int>(N - 1);
}

// The name written for a file type: "ASCII", "Binary", "MacCombined",
// "UTF8", "UTF16"; null for any other value.
const char* ArchiveFileTypeName(int type);
// The type of a name as the header parser reads it; -1 for an unknown name.
int ArchiveFileTypeFromName(const char* bytes, size_t length);

// Number texts, independent of the process locale.
void AppendUnsignedText(std::string& out, uint32_t value);
void AppendSignedText(std::string& out, int32_t value);
// printf's "%f": six decimals.
void AppendFixedText(std::string& out, double value);

// "%u" as sscanf reads it: leading white space, an optional sign (a minus
// wraps), digits; saturates at 0xFFFFFFFF. False, leaving value unchanged,
// when no digit follows.
bool ParseUnsignedText(const char* bytes, size_t length, uint32_t& value);
// atol of a 32-bit system: like the above, signed, saturating; 0 without digits.
int32_t ParseLongText(const char* bytes, size_t length);
// strtod in the C locale; 0 when the text does not start with a number.
double ParseDoubleText(const char* bytes, size_t length);

// The token at bytes: leading blanks skipped, then up to a line feed, a NUL,
// the end of the bytes or (unless blanks are allowed) a blank. Decoded into
// out by type; returns the bytes consumed, skipped blanks included.
size_t ScanHeaderToken(const char* bytes, size_t length, bool allowBlanks, CKRString::ConstructorType type,
                       CKRString& out);
// The same without decoding: the token's start offset and byte length.
size_t FindHeaderToken(const char* bytes, size_t length, bool allowBlanks, size_t& tokenStart,
                       size_t& tokenLength);

// The key of a label line with the line feed before it: label lines are
// recognised only at a line start.
constexpr const char cszLabelLine[] = "\nLabels:  ";
// A label is read from at most kLabelReadBytes bytes after its key.
constexpr unsigned int kLabelReadBytes = 266;

// The byte length of the label value at bytes (length bytes held): up to
// where "Comments:  " begins at index 255 or before, less the line feed in
// front of it; else at most 255 bytes.
size_t LabelValueLength(const char* bytes, size_t length);
// A label that is set: not "$NULL$" or "$DELETED$".
bool IsLiveLabel(const CKRString& label);

// True when the length bytes at bytes begin with the key.
inline bool BytesBeginWith(const char* bytes, size_t length, const char* key, size_t keyLength)
{
    return length >= keyLength && bytes[0] == key[0] && memcmp(bytes, key, keyLength) == 0;
}
