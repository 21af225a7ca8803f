// CKRString: the text type of the whole system. Owns its bytes, kept as
// NUL-terminated UTF-8 with their byte length, plus one cached converted
// form (Latin-1, UCS-2, local 8-bit or UTF-32) that every change of the
// text drops. CKRGrowString grows its storage in steps of 512 bytes for
// texts built by many appends.
//
// Indices and lengths are byte offsets into the UTF-8 text unless a method
// speaks of characters. A C string of unknown encoding (the "C-string
// rule") is taken as UTF-8 when well-formed, else as Windows-1252 when it
// holds a byte Windows-1252 defines in 0x80-0x9F, else as Latin-1.
//
// Implementation choices:
// - Storage comes from malloc/realloc; allocation failure never throws.
//   An assignment, append, insert or repeat whose storage cannot be had
//   changes nothing; a converted form that cannot be cached is empty.
// - Format, SafeFormat and every number text run in the C locale, whatever
//   the process locale is; both Format forms grow to the whole result.
// - The local 8-bit conversions use mbtowc/wctomb of the current locale.
// - UCS-2 and UTF-32 forms of ill-formed text end with a 0 unit where
//   decoding stopped.
// - MakeUpper/MakeLower keep characters beyond U+FFFF as they are.
// - InStr ignoring case reports the index in the original text, also where
//   lowering changes a character's byte length.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

#include "KRBuffer.h"

class CKRFile;

class CKRString : public CKRBuffer
{
public:
    // Encoding of the bytes handed to the explicit constructors and ScanFrom.
    enum ConstructorType {
        kConstructDetect = 0,       // ScanFrom only: the C-string rule
        kConstructLatin1 = 1,
        kConstructUTF8 = 2,
        kConstructLocal8Bit = 3,
        kConstructASCII = 4,        // handled exactly as UTF-8
        kConstructWindows1252 = 5
    };

    static constexpr const char* kEmptyString = "";
    // Shown instead of a stored password.
    static constexpr const char* kGenericPasswordStr = "********";
    // Decimal digits of the largest unsigned 32-bit value.
    static const unsigned int kMaxLenOfULongAsStr;
    // U+2026 followed by U+200F.
    static constexpr const char cszEllipsis[] = "\xE2\x80\xA6\xE2\x80\x8F";
    static constexpr unsigned int kEllipsisBytes = 6;
    static constexpr unsigned int kEllipsisChars = 2;
    // Length argument meaning "up to the terminator".
    static constexpr unsigned int kToTerminator = 0xFFFFFFFF;

    // ---- Construction -------------------------------------------------
    CKRString();
    CKRString(const CKRString& other);
    CKRString(CKRString&& other) noexcept;
    // C-string rule over the whole text; null gives an empty string.
    CKRString(const char* text);
    // C-string rule over exactly n bytes.
    CKRString(const char* text, unsigned int n);
    // n bytes (kToTerminator: up to the terminator) in the given encoding;
    // an unknown type gives an empty string with one zero byte of storage.
    CKRString(ConstructorType type, const char* text, unsigned int n = kToTerminator);
    // One byte; 0 gives an empty text.
    explicit CKRString(char c);
    ~CKRString() override;

    static CKRString fromLatin1(const char* text, unsigned int n = kToTerminator);
    static CKRString fromUTF8(const char* text, unsigned int n = kToTerminator);
    static CKRString fromLocal8Bit(const char* text, unsigned int n = kToTerminator);
    static CKRString fromULong(unsigned long value);
    static CKRString fromLong(long value);
    static CKRString fromUInt(unsigned int value);
    static CKRString fromInt(int value);
    static CKRString fromInt64(int64_t value);
    static CKRString fromUInt64(uint64_t value);

    // ---- Assignment (each drops the conversion cache) -----------------
    CKRString& operator=(const CKRString& other);
    CKRString& operator=(CKRString&& other) noexcept;
    CKRString& operator=(const CKRString* other);       // null empties
    CKRString& operator=(const char* text);             // C-string rule
    CKRString& operator=(const unsigned char* utf8);    // bytes as UTF-8
    CKRString& operator=(const unsigned short* ucs2);   // 0-terminated UCS-2
    CKRString& operator=(long value);
    CKRString& operator=(int value);
    CKRString& operator=(short value);
    CKRString& operator=(unsigned long value);
    CKRString& operator=(unsigned int value);
    CKRString& operator=(unsigned short value);
    CKRString& operator=(long long value);
    CKRString& operator=(unsigned long long value);
    // "%f" text with trailing zeros and then a trailing '.' cut (2.0 -> "2").
    CKRString& operator=(double value);
    CKRString& operator=(char c);                       // 0 empties

    // Null frees the string; otherwise copies the source's whole storage
    // and byte length (a source without storage empties this string).
    void CopyFrom(const CKRString* other);
    // Takes over the other's storage, length and cache; other is left empty.
    void StealCKRStringFromCKRString(CKRString& other);
    // Takes over a buffer's storage; the length is that of the C text in it.
    void StealCKRStringFromCKRBuffer(CKRBuffer& buffer);

    // ---- Storage and state --------------------------------------------
    // Empties the string as Empty(1).
    void ClearBuffer() override;
    // Byte length of the text, terminator excluded.
    unsigned int GetLength() const override;
    bool IsEmpty() const { return m_nByteLength == 0; }
    // Characters: bytes that are not continuation bytes, up to the first 0.
    unsigned int GetCharLength() const;
    // Byte length 0, storage of at least n bytes, all zero-filled.
    void Empty(unsigned int n = 1);
    // Drops the cache, frees the storage.
    void FreeString();
    // Grows the storage to at least n bytes (keeping contents when keep).
    virtual bool GrowTo(unsigned int n, bool keep);
    // The text, or a shared empty C string when there is no storage.
    const char* GetSafeStringPtr() const;

    // The byte at an index; 0 outside 0..byte length.
    char operator[](int index) const;
    char operator[](short index) const;
    char operator[](unsigned int index) const;

    // ---- Appending ----------------------------------------------------
    void AppendUTF8(const unsigned char* utf8);
    void Append(const char* text);                      // C-string rule
    void AppendLatin1(const char* text);
    void AppendWindows1252(const char* text);
    void AppendLocal8Bit(const char* text);
    void AppendUCS2(const unsigned short* ucs2);
    void AppendUCS2(unsigned short unit);
    void Append(const CKRString& other);
    void Append(const CKRString* other);
    void Append(char c);                                // 0 appends nothing
    // Appends c n times (n <= 0 or c == 0: nothing).
    void AppendMultiple(char c, int n);
    CKRString& operator+=(const char* text);
    CKRString& operator+=(const CKRString& other);
    CKRString& operator+=(const CKRString* other);
    CKRString& operator+=(char c);
    CKRString& operator+=(const unsigned char* utf8);
    CKRString& operator+=(const unsigned short* ucs2);
    CKRString& operator+=(long value);
    CKRString& operator+=(int value);
    CKRString& operator+=(short value);
    CKRString& operator+=(unsigned long value);
    CKRString& operator+=(unsigned int value);
    CKRString& operator+=(unsigned short value);
    CKRString& operator+=(double value);                // "%g"

    // ---- Inserting at a byte index (moved forward to a character start;
    // an index at or past the end appends) -----------------------------
    void InsertUTF8(const unsigned char* utf8, unsigned int index);
    void Insert(const CKRString& other, unsigned int index);
    void Insert(const CKRString* other, unsigned int index);
    void Insert(char c, unsigned int index);
    void Insert(const char* text, unsigned int index);   // C-string rule
    void InsertLatin1(const char* text, unsigned int index);
    void InsertWindows1252(const char* text, unsigned int index);
    void InsertLocal8Bit(const char* text, unsigned int index);
    void InsertUCS2(const unsigned short* ucs2, unsigned int index);

    // ---- Byte and character positions of a 0-terminated UTF-8 text ----
    static void CalculateByteAndCharLengths(const unsigned char* text, unsigned int& bytes,
                                            unsigned int& chars);
    static unsigned int CalculateCharLength(const unsigned char* text);
    // Byte index at which character n (from 0) starts; the byte length when
    // the text has fewer characters.
    static unsigned int CalculateByteIndexForCharIndex(const unsigned char* text,
                                                       const unsigned int& n);
    // Characters before byte index i; -1 at or past the end, inside a
    // character, or for null.
    static int CalculateCharIndexForByteIndex(const unsigned char* text, const unsigned int& i);

    // ---- Encoding checks ----------------------------------------------
    // n bytes form one well-formed UTF-8 sequence (RFC 3629).
    static bool IsLegalUTF8Sequence(const unsigned char* bytes, unsigned int n);
    // Every sequence of the n bytes is complete and well-formed; null false.
    static bool IsLegalUTF8String(const unsigned char* bytes, unsigned int n);
    static bool IsLegalUTF8String(const unsigned char* text);
    // A byte Windows-1252 defines in 0x80-0x9F occurs before any 0 byte.
    static bool IsProbableWindows1252String(const char* bytes, unsigned int n);
    static bool IsProbableWindows1252String(const char* text);

    // ---- Into UTF-8 (null input empties; a 0 in converted input ends the
    // text; n = kToTerminator means up to the terminator) --------------
    // Stores the bytes as given, unchecked; byte length n.
    void SetFromUTF8(const unsigned char* bytes, unsigned int n);
    void SetFromUTF8(const unsigned char* text);
    void SetFromLatin1(const char* bytes, unsigned int n = kToTerminator);
    // Undefined bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D become '?'.
    void SetFromWindows1252(const char* bytes, unsigned int n = kToTerminator);
    // Undecodable bytes become '@', one byte consumed each.
    void SetFromLocal8Bit(const char* bytes, unsigned int n = kToTerminator);
    // UTF-16 units (byte-swapped first when swap); a broken surrogate ends
    // the conversion.
    void SetFromUCS2(const unsigned short* units, unsigned int n, bool swap);
    void SetFromUCS2(const unsigned short* units);
    // A surrogate ends the conversion; a code above 0x10FFFF becomes U+FFFD.
    void SetFromUTF32(const unsigned int* codes, unsigned int n);
    void SetFromUTF32(const unsigned int* codes);

    // Loads a whole text file: UTF-8 as it stands; otherwise by its
    // byte-order mark (UTF-16 of either order converted, UTF-32 refused),
    // else from the local 8-bit set. A mark stays in the text as U+FEFF.
    // readAsLocal8Bit (optional) tells that the local set was used for want
    // of a mark; bomKind (optional) receives the mark kind of CKRFile.
    // False when the file cannot be opened or read, or holds UTF-32.
    bool LoadFromFile(CKRFile& file, bool* readAsLocal8Bit = nullptr, int* bomKind = nullptr);
    bool LoadFromFile(const CKRString& path, bool* readAsLocal8Bit = nullptr, int* bomKind = nullptr);
    void InitializeFromLatin1(const char* bytes, unsigned int n);
    void InitializeFromWindows1252(const char* bytes, unsigned int n);
    void InitializeFromUTF8(const char* bytes, unsigned int n);
    void InitializeFromLocal8Bit(const char* bytes, unsigned int n);
    // The C-string rule over n bytes.
    void Initialize(const char* bytes, unsigned int n);

    // ---- Out of UTF-8: pointers into the conversion cache, valid until
    // the text changes or another form is asked for -------------------
    // One byte per character; a character above U+00FF or a stray byte
    // gives one '?'.
    const char* GetLatin1Ptr() const;
    const unsigned short* GetUCS2Ptr() const;
    const unsigned int* GetUTF32Ptr() const;
    // Characters the locale cannot encode give '@'.
    const char* GetLocal8BitPtr() const;

    // Decodes one sequence within avail bytes: its length (1-4), the code
    // (U+FFFD above U+FFFF) in out; -1 and U+FFFD when ill-formed.
    static int UTF8CharToUCS2Char(const unsigned char* bytes, unsigned int avail,
                                  unsigned short* out);
    // Replaces each byte that begins no well-formed sequence by U+FFFD;
    // true when anything was replaced.
    bool ForceValidUTF8String();
    // Well-formed UTF-8 without control characters (C0 and DEL): a stored
    // name or path that is text. A damaged byte most often makes it fail.
    bool IsValidText() const;

    // ---- Comparison (the bool is always the ignore-case flag) ----------
    // Ignoring case folds upper-case letters to their simple lower-case
    // forms; n = -1 compares whole texts; avail 0 = up to the terminator.
    static int CompareUTF8Buffers(const unsigned char* a, const unsigned char* b, int n,
                                  bool ignoreCase, unsigned int availA = 0,
                                  unsigned int availB = 0);
    int Compare(const CKRString& other, bool ignoreCase = false) const;
    int Compare(const unsigned char* utf8, bool ignoreCase = false) const;
    // C-string rule first; a null text compares below every string.
    int Compare(const char* text, bool ignoreCase = false) const;
    // For texts of digits: shorter sorts first, equal lengths by bytes.
    int CompareNumeric(const CKRString& other) const;
    // strcoll over the local 8-bit forms when either text is not pure 7-bit.
    int LocaleAwareCompare(const CKRString& other) const;
    // Equal when they differ only by CR bytes; a text ending in CR still
    // differs from one that does not.
    static bool CompareIgnoringLinefeedDifferences(const CKRString& a, const CKRString& b);
    static int stricmpLatin1(const char* a, const char* b);
    static int strnicmpLatin1(const char* a, const char* b, int n);
    bool BeginsWith(const CKRString& prefix, bool ignoreCase = false) const;
    bool EndsWith(const CKRString& suffix, bool ignoreCase = false) const;

    // ---- Searching -----------------------------------------------------
    // True when text occurs at or after start (moved to a character start);
    // its byte index through found when given.
    bool InStr(const char* text, unsigned int start, unsigned int* found,
               bool ignoreCase = false) const;
    bool InStr(const CKRString& text, unsigned int start, unsigned int* found,
               bool ignoreCase = false) const;
    bool InStr(const char* text, unsigned int* found = nullptr, bool ignoreCase = false) const;
    // Byte index of text at or after start, -1 when absent or start invalid.
    int Find(const CKRString& text, int start = 0, bool ignoreCase = false) const;
    // Last byte equal to c (the bool changes nothing).
    bool InStrReverse(char c, unsigned int* found, bool ignoreCase = false) const;
    // Its index, or 0xFFFFFFFF when absent.
    unsigned int ReverseFind(char c, bool ignoreCase = false) const;
    unsigned int GetCharCount(char c) const;

    // ---- Cutting out ---------------------------------------------------
    // New string the caller deletes; null when start > byte length; length
    // 0 takes the rest. Both ends move forward to character starts.
    CKRString* SubStr(unsigned int start, unsigned int length) const;
    void GetSubStrInto(CKRString& out, unsigned int start, unsigned int length,
                       bool toEnd) const;
    CKRString Mid(int start, int count) const;
    CKRString Left(int count) const;
    CKRString Right(int count) const;

    // ---- Truncating (each true when something was cut) ------------------
    bool TruncateAfterByte(unsigned int index);
    bool TruncateAfterChar(unsigned int chars);
    // Keeps max(n, 4) - 2 characters and appends cszEllipsis.
    bool TruncateWithEllipses(unsigned int chars);
    bool TruncateAtFoundChar(unsigned char c, bool fromEnd, bool keepChar);

    // ---- Case and white space ------------------------------------------
    void MakeUpper();
    void MakeLower();
    void TrimLeft();
    void TrimRight();
    void StripWhiteSpace();
    // Each run of white space shrinks to its last character.
    void RemoveExtraneousWhiteSpace();
    void TrimLeftAscii(const char* set);
    void TrimRightAscii(const char* set);

    // ---- Replacing -----------------------------------------------------
    bool ReplaceChar(char from, char to, bool ignoreCase = false);
    // Bytes of set become to; a set holding a byte 0x80-0xBF is refused.
    bool ReplaceChar(const char* set, char to);
    // Replaces at most max (< 1: all) occurrences. True only when at least
    // one was replaced by a longer text; in-place replacement gives false.
    bool ReplaceCharSequence(const char* find, const char* replace, int max = 0);
    // For a script string: a backslash goes before each backslash, double
    // quote and apostrophe; each CR LF, then each LF, becomes backslash and
    // 'n'; a lone CR stays (KRStringEscape.cpp).
    void EscForJS();
    // HTML escapes: the apostrophe, '<', '>' and the double quote become
    // "&#39;", "&lt;", "&gt;" and "&quot;" (the ampersand stays). True for
    // an empty text, else only when all four characters occurred.
    bool XtoE();
    // The reverse; true for an empty text, else the AND of the four
    // replacement results (a shrinking replacement gives false).
    bool EtoX();
    // For XML character data: '&', '<' and '>' become "&amp;", "&lt;" and
    // "&gt;" ('&' first, so no entity is escaped twice); the control bytes
    // other than TAB, LF and CR are removed.
    void EscForPCDATA();
    // EscForPCDATA, then the double quote becomes "&quot;" (doubleQuoted)
    // or the apostrophe "&apos;"; the result of that last replacement. An
    // empty text gives false.
    bool EscForCDATAAttrib(bool doubleQuoted);
    // Drops each tag from '<' through the next '>' when that comes before
    // any LF, '<' or the end; "<>" goes, a '<' followed by LF or '<' stays.
    void RemoveHTMLTags();
    // RemoveHTMLTags with tags that may span lines.
    void StripAllTags();
    // Removes every block from "<style" through "</style>" (exact bytes); a
    // block without its end removes the rest of the text.
    void RemoveHTMLStyle();
    void ReplaceCharsAtByte(unsigned int start, unsigned int count, const CKRString& replacement);
    void ReplaceCharsAtChar(unsigned int start, unsigned int count, const CKRString& replacement);

    // ---- Transfer forms (KRStringTransfer.cpp) --------------------------
    // Percent-encoding for a URI, byte by byte: % ? # blank < > " * @ = &
    // and every byte of 0x80 or above become '%' and two upper-case hex
    // digits; other bytes are copied. The first form writes into out
    // (emptied first), the second changes this text.
    void PercentEncodeUTF8ForURI(CKRString& out) const;
    void PercentEncodeUTF8ForURI();
    // The byte of two hex digits (either case).
    static char HexCharFrom2ByteStr(const char* digits);
    // Each '%' and the two hex digits after it become that byte; a '%' not
    // followed by two hex digits (also at the end) stays as it is.
    void ConvertURLHexToNormalStr();
    // ConvertURLHexToNormalStr, then the bytes are taken as UTF-8 when
    // well-formed, else by the C-string rule. Into out (a decoded copy of
    // this text) or in place.
    void PercentDecodeURIToUTF8(CKRString& out) const;
    void PercentDecodeURIToUTF8();
    // Two upper-case hex digits per byte, high nibble first; a new string
    // the caller deletes, or null for an empty text (n < 1).
    CKRString* GetStrToHexDigits() const;
    static CKRString* GetStrToHexDigits(const char* bytes, int n);
    // Decodes pairs of '0'-'9'/'A'-'F' into output (room for half the
    // digits plus a terminator), sets *count to the bytes decoded and ends
    // output with a 0 byte. 0 on success (an empty text included); 1 for an
    // invalid digit, an odd digit count or a null count or output (what was
    // decoded before the fault stays).
    static int GetStrFromHexDigits(const char* digits, int* count, char* output);
    // Standard Base64 (RFC 4648, '=' padding, no line breaks) of n bytes
    // (kToTerminator: up to the terminator) into out; null changes nothing.
    static void Base64Encode(const unsigned char* bytes, unsigned int n, CKRString& out);
    // Decodes text into out, sized to exactly the bytes decoded. CR or LF
    // restarts a four-character group; bytes outside the alphabet ('='
    // included) are skipped.
    static void Base64Decode(const CKRString& text, CKRBuffer& out);
    // Decodes this text in place; bytes that are not well-formed UTF-8 are
    // taken by the C-string rule.
    void Base64Decode();

    // ---- Password entry fields (KRStringPassword.cpp): this string is the
    // stored password, a field shows asterisks instead -------------------
    // One '*' per byte of the password.
    CKRString GetWebPasswordHiddenString() const;
    // The field text differs (case-sensitively) from the row of asterisks.
    bool IsWebPasswordHiddenStringChanged(const char* field) const;
    // Takes the field text (C-string rule) when it was changed.
    void UpdateFromWebPasswordHiddenString(const char* field);
    void HidePasswordForWebUser();
    // Takes text unless it is kGenericPasswordStr.
    void UpdateIfInParamNotReservedPwdStr(const CKRString& text);
    // Whether entered and its confirmation may stand: a new password must
    // equal its confirmation; the placeholder stands for "unchanged" with
    // an empty confirmation or one equal to the stored password. Otherwise
    // false, with the reason in message when given.
    bool ValidatePasswordAgainstConfirmation(const CKRString& entered, const CKRString& confirmation,
                                             CKRString* message) const;
    static bool ValidatePasswordAgainstConfirmation(const CKRString& stored, const CKRString& entered,
                                                    const CKRString& confirmation, CKRString* message);

    // ---- Version texts (KRVersionCompare.cpp) ----------------------------
    // The next token of each text into its 64-byte buffer, from its
    // position on; the kind of the pair: 0 both empty, 1 letters, 2 digit
    // runs, 3 other or differing kinds.
    static int GetSubstringsForCompare(const CKRString& a, char* tokenA, unsigned int& positionA,
                                       const CKRString& b, char* tokenB, unsigned int& positionB);
    // Natural order of version texts (2.0.10 after 2.0.9): negative, 0 or
    // positive, as AdvancedVersionCompare.
    static int CompareVantrokVersionStrings(const CKRString& a, const CKRString& b);

    // ---- Splitting -----------------------------------------------------
    // False when sep does not occur; else the texts before and after it.
    bool SplitStringAt(const CKRString& sep, CKRString& before, CKRString& after) const;
    bool SplitStringAt(char sep, CKRString& before, CKRString& after) const;
    // Appends every non-empty piece between separators to a string list
    // (anything with AddStringToList(CKRString const&)).
    template <class TStringList>
    void Split(const CKRString& sep, TStringList& list) const
    {
        ForEachSplitPiece(sep, [&list](const CKRString& piece) { list.AddStringToList(piece); });
    }
    template <class TStringList>
    void Split(char sep, TStringList& list) const
    {
        Split(CKRString(sep), list);
    }

    // ---- Numbers -------------------------------------------------------
    // Decimal values saturated to the 32-bit range; no storage gives 0.
    int AtoI() const;
    long AtoL() const;
    unsigned int AtoUI() const;
    unsigned long AtoUL() const;
    double AtoF() const;                                // C locale
    // The value with thousands groups ("1,234,567").
    void Commatize(unsigned int value);
    // Larger digit count of a and b, at least 1.
    static constexpr unsigned int GetMaxCharsNeededForRange(unsigned int a, unsigned int b)
    {
        unsigned int da = 1, db = 1;
        for (unsigned int v = a; v >= 10; v /= 10)
            ++da;
        for (unsigned int v = b; v >= 10; v /= 10)
            ++db;
        return da > db ? da : db;
    }
    // True when the byte length is within the limits; else appends the
    // reason to message and returns false.
    bool DoMinMaxStrLenValidation(CKRString& message, const char* fieldName, unsigned int min,
                                  unsigned int max, bool checkMin) const;

    // ---- Formatting (C locale; the result is never cut) -----------------
    // printf into the string with room for at least maxLength bytes; returns
    // the printf count. Arguments may point into this string's own text.
    // When storage for the whole result cannot be had the text stays as it
    // was and the result is -1.
    int Format(unsigned int maxLength, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Null or empty format empties the string and returns 0.
    int SafeFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Estimated output length of a format with its arguments.
    static int CalculateByteLengthForFormat(const char* format, va_list args);

    // ---- Tokens and lines ----------------------------------------------
    // One token: leading blanks skipped, up to LF, 0 or (unless blanks are
    // allowed) a blank; decoded by type (other types: C-string rule).
    void ScanFrom(const char* text, bool allowBlanks, ConstructorType type);
    bool CR_LFtoCR();
    void CRtoCR_LF();
    static bool IsNewline(char c) { return c == '\r' || c == '\n'; }
    static const char* GetOSSpecificEOLChar() { return "\r"; }
    // Appends '/' to texts of 2 or more bytes not ending in '/'.
    bool AppendDirSeperatorIfNotPresent();

protected:
    void DropConversionCache() const;
    // The storage as UTF-8 text; null when there is none.
    unsigned char* Text() const { return m_pData; }
    // Stores converted UTF-8 (already known to end at its first 0).
    void StoreUTF8(const unsigned char* bytes, unsigned int n);
    void AppendBytes(const unsigned char* bytes, unsigned int n);
    void InsertBytes(const unsigned char* bytes, unsigned int n, unsigned int index);
    // Formats into the string with room for at least reserve bytes.
    int FormatV(unsigned int reserve, const char* format, va_list args);
    // Cache storage of at least n bytes marked with flag (contents
    // undefined); null, with no cache, when it cannot be had.
    unsigned char* CacheFor(uint16_t flag, uint64_t n) const;
    // A zero unit of any converted form, handed out when the cache fails.
    static const void* EmptyConvertedForm();
    void ForEachSplitPiece(const CKRString& sep,
                           const std::function<void(const CKRString&)>& take) const;
    void SetTextLength(unsigned int n);
    // Replaces every byte that match accepts by to; true when any was.
    bool ReplaceBytesWhere(const std::function<bool(unsigned char)>& match, char to);
    void ChangeCase(bool toUpper);

    // A converted form and which form it is. Kept apart from the string,
    // which is made by the hundred thousand and seldom converted: the
    // string itself stays 32 bytes.
    struct ConversionCache : CKRBuffer
    {
        uint16_t flags = 0;  // which form the buffer holds, 0 = none
    };
    // Which form the cache holds, 0 = none.
    uint16_t ConversionFlags() const { return m_pConversionCache != nullptr ? m_pConversionCache->flags : 0; }

    unsigned int m_nByteLength;                  // bytes of text, terminator excluded
    mutable ConversionCache* m_pConversionCache;  // owned; null until a form is asked for
};

inline const unsigned int CKRString::kMaxLenOfULongAsStr =
    CKRString::GetMaxCharsNeededForRange(0, 0xFFFFFFFFu);

// A CKRString whose storage, when it must grow, grows to the need plus 512.
class CKRGrowString : public CKRString
{
public:
    CKRGrowString();
    CKRGrowString(ConstructorType type, const char* text, unsigned int n = kToTerminator);
    CKRGrowString(const CKRGrowString& other);
    CKRGrowString& operator=(const CKRGrowString& other);
    using CKRString::operator=;

    bool GrowTo(unsigned int n, bool keep) override;

private:
    unsigned int m_nGrowStep;    // 512
};
