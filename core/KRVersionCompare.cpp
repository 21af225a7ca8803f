/*
 * Orders version texts by cutting both into tokens in step and letting the first differing pair
 * decide. AdvancedVersionCompare strips blanks, then has TokenPair fetch one token from each text
 * per round; two digit runs compare as numbers, other pairs as lower-case text. The positions
 * passed by reference carry the progress between calls. The GetSubstringsForCompare functions
 * expose the same tokenizer, and CompareVersions reduces the result to its sign.
 */
#include "KRVersionCompare.h"

#include "KRString.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// kOther also reports a pair whose two kinds differ.
enum TokenKind { kEmpty = 0, kLetter = 1, kDigits = 2, kOther = 3 };

// Reads the next token of text from position on into token (a buffer of
// kVersionTokenBufferSize bytes); returns its kind.
template <typename Position>
int NextToken(std::string_view text, char* token, Position& position)
{
    int kind = kEmpty;
    unsigned int length = 0;
    auto take = [&](char c) {
        // Characters that do not fit are dropped, but position still advances, so an overlong
        // digit run remains one token. The last byte is kept for the terminator.
        if (length + 1 < kVersionTokenBufferSize)
            token[length++] = c;
        ++position;
    };
    while (position < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        if (!std::isalnum(c)) {
            // The separator is consumed with the token it ends: "1.2" gives "1" and "2". With no
            // token begun, the result is empty, so "1..2" gives "1", "" and "2".
            ++position;
            break;
        }
        if (std::isalpha(c)) {
            // A letter is a token by itself. After digits it stays unread for the next call, so
            // "10b2" gives "10", "b" and "2".
            if (length == 0 && kind == kEmpty) {
                take(static_cast<char>(c));
                kind = kLetter;
            }
            break;
        }
        take(static_cast<char>(c));
        if (std::isdigit(c)) {
            if (kind != kOther)
                kind = kDigits;
        } else {
            kind = kOther;
        }
    }
    token[length] = '\0';
    return kind;
}

template <typename Position>
int TokenPair(std::string_view a, char* tokenA, Position& positionA, std::string_view b, char* tokenB,
              Position& positionB)
{
    const int kindA = NextToken(a, tokenA, positionA);
    const int kindB = NextToken(b, tokenB, positionB);
    // A text that has run out yields kEmpty, so its pairing with digits becomes kOther and is
    // compared as text.
    return kindA == kindB ? kindA : kOther;
}

std::string WithoutBlanks(const CKRString& text)
{
    std::string out(text.GetSafeStringPtr());
    std::erase(out, ' ');
    return out;
}

int64_t SaturatedValue(const char* digits)
{
    int64_t value = 0;
    for (; *digits != '\0'; ++digits) {
        const int digit = *digits - '0';
        // Tests before multiplying, so the value never overflows. Two runs that both saturate
        // compare as equal.
        if (value > (INT64_MAX - digit) / 10)
            return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

int ClampedDifference(int64_t a, int64_t b)
{
    const int64_t difference = a - b;  // both are 0..INT64_MAX: no overflow
    // Clamping keeps the sign, which a plain narrowing could lose: a difference of 4294967296
    // would typically become 0.
    if (difference > INT_MAX)
        return INT_MAX;
    if (difference < INT_MIN)
        return INT_MIN;
    return static_cast<int>(difference);
}

void LowerInPlace(char* token)
{
    for (; *token != '\0'; ++token)
        *token = static_cast<char>(std::tolower(static_cast<unsigned char>(*token)));
}

}  // namespace

// Differs from the member version below only in the width of the positions. Blanks are not removed
// here, so they act as separators.
int GetSubstringsForCompare(const CKRString& a, char* tokenA, unsigned long& positionA, const CKRString& b,
                            char* tokenB, unsigned long& positionB)
{
    return TokenPair(std::string_view(a.GetSafeStringPtr()), tokenA, positionA, std::string_view(b.GetSafeStringPtr()),
                     tokenB, positionB);
}

int CKRString::GetSubstringsForCompare(const CKRString& a, char* tokenA, unsigned int& positionA, const CKRString& b,
                                       char* tokenB, unsigned int& positionB)
{
    return TokenPair(std::string_view(a.GetSafeStringPtr()), tokenA, positionA, std::string_view(b.GetSafeStringPtr()),
                     tokenB, positionB);
}

int AdvancedVersionCompare(const CKRString& a, const CKRString& b)
{
    const std::string textA = WithoutBlanks(a);
    const std::string textB = WithoutBlanks(b);
    char tokenA[kVersionTokenBufferSize];
    char tokenB[kVersionTokenBufferSize];
    size_t positionA = 0, positionB = 0;
    int result = 0;
    // Runs until both texts are used up. NextToken consumes at least one character while any
    // remain, so the loop ends. "1.2" against "1.2.0" reaches "" against "0" and sorts first.
    while (result == 0 && (positionA < textA.size() || positionB < textB.size())) {
        if (TokenPair(textA, tokenA, positionA, textB, tokenB, positionB) == kDigits) {
            // Numeric order puts "1.10" after "1.9", and leading zeros do not count: "1.05" equals
            // "1.5".
            result = ClampedDifference(SaturatedValue(tokenA), SaturatedValue(tokenB));
        } else {
            LowerInPlace(tokenA);
            LowerInPlace(tokenB);
            // An exhausted text supplies "", which sorts before any letter, so "1.0" comes before
            // "1.0b".
            result = std::strcmp(tokenA, tokenB);
        }
    }
    return result;
}

int CKRString::CompareVantrokVersionStrings(const CKRString& a, const CKRString& b)
{
    return AdvancedVersionCompare(a, b);
}

int CompareVersions(const CKRString& a, const CKRString& b)
{
    const int result = AdvancedVersionCompare(a, b);
    // The magnitude above depends on the tokens; this gives exactly -1, 0 or 1.
    return (result > 0) - (result < 0);
}
