// The keyless text scrambler: EncryptString turns a short text (a password,
// a directory-server credential) into capital letters that are not
// readable at a glance, DecryptString turns them back. The server database
// files (options, users, proxies) and the user directory tables scramble
// their secrets with it; each place of use passes its own pad width and
// level, and reading must use the level of writing.
//
// The form: the text padded with blanks to the pad width is read from its
// last byte to its first; each byte inside 0x20..0x7E is moved forward by
// key + amount(i) (i its index, amount from a cycle of seven small signed
// values, key = level + a random salt digit), wrapping within that range.
// After the first moved byte and after every fifth one a filler byte
// follows (a running value that moves half-way towards each moved byte).
// The bytes are taken four at a time (the last group filled with zeros);
// each group's 32 bits are permuted and written as eight letters 'A'..'P'
// of four bits each; a last letter 'K'..'T' carries the salt digit.
//
// Fixed constants (stored data depends on them; see KRScrambler.cpp):
// levels 1..16, printable range 0x20..0x7E, amounts {0, 3, -1, 2, -3, 1,
// -2}, filler interval 5, first filler = byte + 3, a zero filler becomes
// 'Q', bit permutation: output bit j = input bit (7 j + 3) mod 32, letters
// from 'A', salt letter from 'K'.
//
// No function logs: neither the clear nor the scrambled text ever reaches
// a log line from here.
#pragma once

#include "KRString.h"

// The lowest and highest level; other levels act as the nearest of them.
constexpr int kScramblerMinLevel = 1;
constexpr int kScramblerMaxLevel = 16;
// A filler byte follows the first moved byte and every this many after it.
constexpr unsigned int kScramblerFillerInterval = 5;

// Scrambles text (null counts as empty), padded with blanks to padWidth,
// into out: capital letters only, 8 x ceil(m / 4) + 1 of them, m being the
// padded length plus the fillers. An empty padded text gives an empty out.
// The salt makes the result differ from call to call.
void EncryptString(const char* text, CKRString& out, unsigned int padWidth, int level);

// Recovers the text scrambled with the same level, white space at both ends
// removed. Null or fewer than 2 bytes give an empty out. Any text, damaged
// or foreign, gives some text and never reads outside its input.
void DecryptString(const char* text, CKRString& out, int level);
// The same for the length bytes at text, which need no terminator (a
// column's bytes read where they lie).
void DecryptString(const char* text, size_t length, CKRString& out, int level);

// Whether the length bytes at text have the form EncryptString gives a text
// padded to at least padWidth: letters 'A'..'P' in groups of eight that
// stand for at least padWidth moved bytes, each filler the one the bytes
// before it make, the last group filled with zeros only, then one salt
// letter 'K'..'T'. Anything else (no text, a cut one, letters changed so
// that a filler no longer fits) was never written by it.
bool IsScrambledText(const char* text, size_t length, unsigned int padWidth);

// One byte moved forward (GetEncodedChar) or back (GetUnencodedChar) by key
// + amount within 0x20..0x7E, wrapping once at either end; a byte outside
// the range comes back unchanged. key + amount must lie within -95..95.
char GetEncodedChar(int byte, int key, int amount);
char GetUnencodedChar(int byte, int key, int amount);

// Seeds the salt source, so that tests get the same salts on every run.
// Without it the source is seeded once per process from the clock.
void SeedScramblerRandom(unsigned int seed);
