// Natural order of version texts: runs of digits compare as numbers, so
// 2.0.10 sorts after 2.0.9; letters compare without case, blanks are
// ignored. Also offered as CKRString::CompareVantrokVersionStrings.
//
// Choices made here:
// - A token longer than 63 bytes keeps its first 63; the rest of its run
//   is consumed and ignored.
// - A digit run's value saturates at the largest 64-bit value; the
//   difference of two runs is taken in 64 bits and clamped to the int
//   range, so the sign of a comparison is never lost.
// - Bytes of 0x80 and above are classified as unsigned values in the
//   current locale.
#pragma once

class CKRString;

// Bytes of a token buffer: at most 63 characters and a terminator.
constexpr unsigned int kVersionTokenBufferSize = 64;

// Extracts the next token of each text into its buffer (kVersionTokenBufferSize
// bytes), advancing its position, and returns the kind of the pair: 0 both
// empty, 1 letters (every letter is a token of its own), 2 digit runs, 3
// other alphanumeric runs or tokens of differing kinds.
int GetSubstringsForCompare(const CKRString& a, char* tokenA, unsigned long& positionA, const CKRString& b,
                            char* tokenB, unsigned long& positionB);
// Negative, 0 or positive (the difference of two digit runs, not just its
// sign): the order of a and b as version texts.
int AdvancedVersionCompare(const CKRString& a, const CKRString& b);
// -1, 0 or 1: the sign of AdvancedVersionCompare.
int CompareVersions(const CKRString& a, const CKRString& b);
