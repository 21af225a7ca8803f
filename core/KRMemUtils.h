// Small stateless helpers used throughout the system: byte-order reversal,
// length-prefixed <-> terminated strings, bounded C-string copy and append,
// number reading, blank and quote trimming of C strings, memory block
// comparison and moves, self-freeing heap blocks and scoped value changes.
//
// The 32-bit original's `long` is int32_t here; its "long" helpers take and
// give 32-bit values whatever the width of `long` on this machine.
// Number reading saturates at the 32-bit limits, as the C library of a
// 32-bit system did ("4294967296" reads as 2147483647).
#pragma once

#include <cstdint>

// --- Byte order (in place, on the bytes of the value as it lies in memory) ---
void SwapShort(short* value);
void SwapUnsignedShort(unsigned short* value);
void SwapShortGeneric(short* value);
void SwapLong(int32_t* value);
void SwapLongGeneric(int32_t* value);
void SwapLongGeneric(uint32_t* value);
void SwapDoubleGeneric(double* value);
void MacDoubleToPCDouble(double* value);
void PCDoubleToMacDouble(double* value);

// --- Length-prefixed and terminated strings (in place; null does nothing) ---
// The first byte is a length n; the n bytes after it move down one place and
// a terminator follows them.
void p2cstr(unsigned char* text);
// The terminated text (cut to 255 bytes) moves up one place; its length is
// written into the first byte.
void c2pstr(char* text);
void SignalPStr_(unsigned short* text);

// --- Bounded C-string copy (terminated strings despite the names) ---
// Copies source into a target of `size` bytes, cutting it to size - 1 bytes.
// Returns target.
char* CopyPStr(const char* source, char* target, short size);
// Appends source only when both lengths together are less than size - 1;
// otherwise the target is left unchanged. Returns target.
char* ConcatPStr(char* target, const char* source, short size);

// --- Numbers ---
// The decimal number at the start of text (leading white space and one sign
// allowed), saturated to the 32-bit signed range; 0 for null, an empty text
// or text that does not begin with a number.
int32_t StringToNum(const char* text);
// The same into *value, which is set to 0 first; a null value does nothing.
void StringToNum(const char* text, int* value);
// strtol and strtoul as a 32-bit system's C library gives them (base 10):
// out-of-range values saturate; a negated unsigned value wraps modulo 2^32.
// *end (when given) receives the first byte not used.
int32_t StrToLong32(const char* text, const char** end);
uint32_t StrToULong32(const char* text, const char** end);

// --- Trimming C strings in place (blank means 0x20 only) ---
void StripWhiteSpaceAfter(char* text);
void StripWhiteSpaceBefore(char* text);
void StripWhiteSpaceBeforeAndAfter(char* text);
void StripQuotesBeforeAndAfter(char* text);

// --- Memory blocks ---
// Move count bytes from source to target (note the order); overlap allowed.
void BlockMoveData(const char* source, char* target, unsigned int count);
void BlockMove(const char* source, char* target, int32_t count);
// True when the first count bytes are equal (true for count 0).
bool BlocksAreEqual(const void* a, const void* b, unsigned int count);
// 0 when equal, else the first differing byte of a minus that of b (unsigned).
int BlockCompare(const void* a, const void* b, unsigned int count);
// Compares the common prefix; when equal, lengthA - lengthB.
int BlockCompare(const void* a, const void* b, unsigned int lengthA, unsigned int lengthB);

// --- Scope classes ---

// A heap block (C malloc) freed when the holder goes. When the allocation
// fails and throwOnFail is set, the int 2 is thrown; otherwise Get() is null.
class StPointerBlock
{
public:
    StPointerBlock(long size, unsigned char throwOnFail);
    virtual ~StPointerBlock();
    StPointerBlock(const StPointerBlock&) = delete;
    StPointerBlock& operator=(const StPointerBlock&) = delete;

    char* Get() const { return m_block; }

protected:
    char* m_block = nullptr;  // owned, may be null
};

// As StPointerBlock, with the block filled with zeros.
class StClearPointerBlock : public StPointerBlock
{
public:
    StClearPointerBlock(long size, unsigned char throwOnFail);
};

// Sets a variable for the length of a scope and restores it afterwards.
template <typename T>
class StValueChanger
{
public:
    StValueChanger(T& variable, T value) : m_variable(variable), m_saved(variable) { variable = value; }
    ~StValueChanger() { m_variable = m_saved; }
    StValueChanger(const StValueChanger&) = delete;
    StValueChanger& operator=(const StValueChanger&) = delete;

private:
    T& m_variable;  // the variable changed
    T m_saved;      // its value before
};
