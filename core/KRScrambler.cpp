#include "KRScrambler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kFirstPrintable = 0x20;
constexpr int kLastPrintable = 0x7E;
constexpr int kPrintableSpan = kLastPrintable - kFirstPrintable + 1;
constexpr int kAmounts[] = {0, 3, -1, 2, -3, 1, -2};
constexpr int kAmountCount = static_cast<int>(sizeof kAmounts / sizeof kAmounts[0]);
constexpr int kFirstFillerOffset = 3;
constexpr unsigned char kZeroFillerLetter = 'Q';
constexpr char kNibbleBase = 'A';
constexpr char kSaltBase = 'K';
constexpr unsigned int kLettersPerGroup = 8;
constexpr unsigned int kBytesPerGroup = 4;

std::mutex g_randomMutex;
std::minstd_rand g_random;  // the salt source
bool g_randomSeeded = false;

int SaltDigit()
{
    std::lock_guard<std::mutex> hold(g_randomMutex);
    if (!g_randomSeeded) {
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        g_random.seed(static_cast<unsigned int>(now ^ (static_cast<long long>(::getpid()) << 16)));
        g_randomSeeded = true;
    }
    return static_cast<int>(g_random() % 10);
}

int ClampLevel(int level)
{
    if (level < kScramblerMinLevel)
        return kScramblerMinLevel;
    return level > kScramblerMaxLevel ? kScramblerMaxLevel : level;
}

int Amount(size_t index)
{
    return kAmounts[index % kAmountCount];
}

// Source bit of output bit j in the group permutation.
unsigned int SourceBit(unsigned int j)
{
    return (7 * j + 3) % 32;
}

uint32_t Permute(uint32_t word)
{
    uint32_t result = 0;
    for (unsigned int j = 0; j < 32; ++j)
        result |= ((word >> SourceBit(j)) & 1u) << j;
    return result;
}

// Unpermute of each byte value at each byte position of a word: the bits
// of the bytes land apart, so a word unpermutes as the OR of its four bytes'.
struct UnpermuteTables
{
    uint32_t bits[4][256];
};

constexpr UnpermuteTables MakeUnpermuteTables()
{
    UnpermuteTables tables{};
    for (unsigned int position = 0; position < 4; ++position)
        for (unsigned int value = 0; value < 256; ++value)
            for (unsigned int bit = 0; bit < 8; ++bit)
                if ((value >> bit) & 1u)
                    tables.bits[position][value] |= 1u << ((7 * (8 * position + bit) + 3) % 32);
    return tables;
}

constexpr UnpermuteTables kUnpermute = MakeUnpermuteTables();

uint32_t Unpermute(uint32_t word)
{
    return kUnpermute.bits[0][word & 0xFF] | kUnpermute.bits[1][(word >> 8) & 0xFF] |
           kUnpermute.bits[2][(word >> 16) & 0xFF] | kUnpermute.bits[3][word >> 24];
}

// The four bits of each of the first count letters of a group, the first
// lowest: a letter's distance from kNibbleBase, modulo 16.
uint32_t PartNibbles(const char* letters, size_t count)
{
    uint32_t nibbles = 0;
    for (unsigned int t = 0; t < count; ++t)
        nibbles |= static_cast<uint32_t>((static_cast<unsigned char>(letters[t]) - kNibbleBase) & 0xF) << (4 * t);
    return nibbles;
}

// The same for a whole group, eight letters at once: (b - 'A') mod 16 is
// ((b mod 16) + 15) mod 16, which no byte carries out of; then the low
// nibbles of the eight bytes are packed together, the first lowest.
uint32_t GroupNibbles(const char* letters)
{
    static_assert(kNibbleBase % 16 == 1 && kLettersPerGroup == 8);
    constexpr uint64_t kLow = 0x0F0F0F0F0F0F0F0Full;
    uint64_t x = 0;
    for (unsigned int t = 0; t < 8; ++t)
        x |= static_cast<uint64_t>(static_cast<unsigned char>(letters[t])) << (8 * t);
    x = ((x & kLow) + kLow) & kLow;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | (x >> 16));
}

// True when a filler follows the moved byte counted from 0.
bool FillerFollows(size_t movedCount)
{
    return movedCount % kScramblerFillerInterval == 0;
}

unsigned char FillerByte(int running)
{
    const unsigned char byte = static_cast<unsigned char>(running & 0xFF);
    return byte == 0 ? kZeroFillerLetter : byte;
}

char Shift(int byte, int by)
{
    const int value = byte & 0xFF;
    if (value < kFirstPrintable || value > kLastPrintable)
        return static_cast<char>(byte);
    int moved = value + by;
    if (moved > kLastPrintable)
        moved -= kPrintableSpan;
    else if (moved < kFirstPrintable)
        moved += kPrintableSpan;
    return static_cast<char>(moved);
}

}  // namespace

char GetEncodedChar(int byte, int key, int amount)
{
    return Shift(byte, key + amount);
}

char GetUnencodedChar(int byte, int key, int amount)
{
    return Shift(byte, -(key + amount));
}

void SeedScramblerRandom(unsigned int seed)
{
    std::lock_guard<std::mutex> hold(g_randomMutex);
    g_random.seed(seed);
    g_randomSeeded = true;
}

void EncryptString(const char* text, CKRString& out, unsigned int padWidth, int level)
{
    const int salt = SaltDigit();
    const int key = ClampLevel(level) + salt;
    std::string padded = text != nullptr ? text : "";
    if (padded.size() < padWidth)
        padded.append(padWidth - padded.size(), ' ');
    if (padded.empty()) {
        out.Empty();
        return;
    }

    // Shift pass, last byte first, with the fillers.
    std::vector<unsigned char> work;
    work.reserve(padded.size() + padded.size() / kScramblerFillerInterval + 2);
    int running = 0;
    for (size_t moved = 0; moved < padded.size(); ++moved) {
        const size_t index = padded.size() - 1 - moved;
        const unsigned char byte = static_cast<unsigned char>(GetEncodedChar(padded[index], key, Amount(index)));
        work.push_back(byte);
        running = moved == 0 ? byte + kFirstFillerOffset : running + (byte - running) / 2;
        if (FillerFollows(moved))
            work.push_back(FillerByte(running));
    }

    // Transposition pass: four bytes give eight letters.
    std::string letters;
    letters.reserve((work.size() + kBytesPerGroup - 1) / kBytesPerGroup * kLettersPerGroup + 1);
    for (size_t start = 0; start < work.size(); start += kBytesPerGroup) {
        uint32_t word = 0;
        for (unsigned int b = 0; b < kBytesPerGroup && start + b < work.size(); ++b)
            word |= static_cast<uint32_t>(work[start + b]) << (8 * b);
        const uint32_t permuted = Permute(word);
        for (unsigned int t = 0; t < kLettersPerGroup; ++t)
            letters.push_back(static_cast<char>(kNibbleBase + ((permuted >> (4 * t)) & 0xF)));
    }
    letters.push_back(static_cast<char>(kSaltBase + salt));
    out = CKRString(CKRString::kConstructUTF8, letters.data(), static_cast<unsigned int>(letters.size()));
}

bool IsScrambledText(const char* text, size_t length, unsigned int padWidth)
{
    if (text == nullptr || length < 1 + kLettersPerGroup || (length - 1) % kLettersPerGroup != 0)
        return false;
    if (text[length - 1] < kSaltBase || text[length - 1] > kSaltBase + 9)
        return false;
    for (size_t i = 0; i + 1 < length; ++i)
        if (text[i] < kNibbleBase || text[i] > kNibbleBase + 15)
            return false;
    // The bytes the letters stand for: moved bytes, each followed by its
    // filler where one follows, none of them zero, then at most three zero
    // bytes that fill the last group. Every filler must be the one the
    // moved bytes before it make.
    const size_t groups = (length - 1) / kLettersPerGroup;
    size_t moved = 0;
    int running = 0;
    bool fillerNext = false;
    size_t zeros = 0;
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t word = Unpermute(GroupNibbles(text + g * kLettersPerGroup));
        for (unsigned int b = 0; b < kBytesPerGroup; ++b) {
            const unsigned char byte = static_cast<unsigned char>(word >> (8 * b));
            if (byte == 0 || zeros > 0) {
                // Only the last group ends in zeros, after a whole text.
                if (byte != 0 || g + 1 != groups || fillerNext)
                    return false;
                ++zeros;
                continue;
            }
            if (fillerNext) {
                if (byte != FillerByte(running))
                    return false;
                fillerNext = false;
                continue;
            }
            running = moved == 0 ? byte + kFirstFillerOffset : running + (byte - running) / 2;
            fillerNext = FillerFollows(moved++);
        }
    }
    return !fillerNext && zeros < kBytesPerGroup && moved >= std::max<size_t>(padWidth, 1);
}

void DecryptString(const char* text, CKRString& out, int level)
{
    DecryptString(text, text == nullptr ? 0 : strlen(text), out, level);
}

void DecryptString(const char* text, size_t length, CKRString& out, int level)
{
    // A text inside out's own storage reads as empty, as it always has:
    // out is emptied before the text is read.
    const auto outStart = reinterpret_cast<uintptr_t>(out.GetSafeStringPtr());
    const auto textStart = reinterpret_cast<uintptr_t>(text);
    if (text == nullptr || (textStart >= outStart && textStart <= outStart + out.GetLength())) {
        out.Empty();
        return;
    }
    if (length < 2) {
        out.Empty();
        return;
    }
    const int saltLetter = static_cast<unsigned char>(text[length - 1]) - kSaltBase;
    const int key = ClampLevel(level) + ((saltLetter % 10) + 10) % 10;

    // The scratch space is kept from call to call and sized once per call:
    // reading a user list unscrambles hundreds of thousands of short texts.
    // Its first half takes the bytes that are not fillers, in writing
    // order; the second half the clear text.
    const size_t letterCount = length - 1;
    const size_t groups = (letterCount + kLettersPerGroup - 1) / kLettersPerGroup;
    const size_t most = groups * kBytesPerGroup;
    thread_local std::vector<unsigned char> scratch;
    if (scratch.size() < 2 * most)
        scratch.resize(2 * most);
    unsigned char* const kept = scratch.data();
    unsigned char* const clear = kept + most;

    // Inverse transposition; a letter outside 'A'..'P' still gives four bits
    // and a short last group is read as if filled with 'A'. A zero byte is
    // no byte. The byte after each interval-th kept byte is its filler (when
    // there is a byte after it).
    size_t keptCount = 0;
    size_t moved = 0;
    bool fillerNext = false;
    for (size_t g = 0; g < groups; ++g) {
        const char* letters = text + g * kLettersPerGroup;
        const size_t inGroup = std::min<size_t>(kLettersPerGroup, letterCount - g * kLettersPerGroup);
        const uint32_t word =
            Unpermute(inGroup == kLettersPerGroup ? GroupNibbles(letters) : PartNibbles(letters, inGroup));
        for (unsigned int b = 0; b < kBytesPerGroup; ++b) {
            const unsigned char byte = static_cast<unsigned char>(word >> (8 * b));
            if (byte == 0)
                continue;
            if (fillerNext) {
                fillerNext = false;
                continue;
            }
            fillerNext = FillerFollows(moved++);
            kept[keptCount++] = byte;
        }
    }

    // The shift pass ran last byte first: clear byte i is the shifted
    // kept byte keptCount - 1 - i. The padding blanks at the end of the
    // clear text are found first, each by its shifted form (the shift turns
    // the printable range round, so exactly one kept byte gives a blank at
    // each amount); only the bytes before them are shifted back, and a
    // blank byte is always a whole character. What white space is left
    // goes below.
    int by[kAmountCount];
    unsigned char blank[kAmountCount];
    for (int a = 0; a < kAmountCount; ++a) {
        by[a] = -(key + kAmounts[a]);
        blank[a] = static_cast<unsigned char>(Shift(' ', key + kAmounts[a]));
    }
    size_t clearLength = keptCount;
    int amount = static_cast<int>(clearLength % kAmountCount);
    while (clearLength > 0) {
        amount = amount == 0 ? kAmountCount - 1 : amount - 1;
        if (kept[keptCount - clearLength] != blank[amount])
            break;
        --clearLength;
    }
    amount = 0;
    for (size_t i = 0; i < clearLength; ++i) {
        clear[i] = static_cast<unsigned char>(Shift(kept[keptCount - 1 - i], by[amount]));
        if (++amount == kAmountCount)
            amount = 0;
    }
    out.SetFromUTF8(clear, static_cast<unsigned int>(clearLength));
    out.StripWhiteSpace();
}
