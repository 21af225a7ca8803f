#include "USortedList.h"

#include "KRMemUtils.h"
#include "KRString.h"
#include "KRUnicodeTables.h"
#include "KRUtf8.h"
#include "VKBaseDateTime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

CompareResult CompareByListCompare(void* a, void* b, void* list)
{
    return static_cast<USortedList*>(list)->Compare(a, b);
}

// Shell sort with the steps 1, 4, 13, 40, ... over items 1..count, read
// with at(i) and written with put(i, item).
template <class At, class Put>
void ShellSort(unsigned int count, USortedList::CompareFunction fn, void* context, const At& at, const Put& put)
{
    unsigned int h = 1;
    while (h <= count)
        h = 3 * h + 1;
    do {
        h /= 3;
        for (unsigned int i = h + 1; i <= count; ++i) {
            void* v = at(i);
            unsigned int j = i;
            while (true) {
                void* x = at(j - h);
                if (fn(x, v, context) < 1)
                    break;
                put(j, x);
                j -= h;
                if (j <= h)
                    break;
            }
            put(j, v);
        }
    } while (h > 1);
}

}  // namespace

USortedList::USortedList() = default;

CompareResult USortedList::Compare(void* a, void* b)
{
    auto x = reinterpret_cast<uintptr_t>(a);
    auto y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

unsigned int USortedList::Halve(void* item, bool stopOnEqual, unsigned int& found) const
{
    auto* self = const_cast<USortedList*>(this);  // Compare is not const for derived lists
    found = 0;
    unsigned int low = 0, high = m_count + 1;
    while (low < high - 1) {
        unsigned int mid = low + (high - low) / 2;
        void* other = nullptr;
        if (!FetchItemAt(mid, &other))
            break;
        CompareResult c = self->Compare(item, other);
        if (c == 0 && stopOnEqual) {
            found = mid;
            break;
        }
        if (c == -1)
            high = mid;
        else
            low = mid;
    }
    return high;
}

unsigned int USortedList::Insert(void* item)
{
    unsigned int found;
    return InsertItemsAt(1, Halve(item, false, found), &item, 0);
}

unsigned int USortedList::GetItemIndex(void* item) const
{
    unsigned int found;
    Halve(item, true, found);
    return found;
}

unsigned int USortedList::Delete(void* item)
{
    unsigned int index = GetItemIndex(item);
    if (index == 0)
        return 0;
    RemoveItemsAt(1, index);
    return index;
}

void USortedList::Sort()
{
    SortBy(CompareByListCompare, this);
}

bool USortedList::IsInOrder()
{
    const unsigned int count = m_count;
    void* previous = At(1);
    for (unsigned int i = 2; i <= count; ++i) {
        void* next = At(i);
        if (Compare(previous, next) >= 1)
            return false;
        previous = next;
    }
    return true;
}

void USortedList::SortBy(CompareFunction fn, void* context)
{
    const unsigned int count = m_count;
    // The same steps over the items taken out into a plain array, put back
    // once at the end: no list access per step. Without room for the array
    // the steps run on the list itself.
    const std::unique_ptr<void*[]> items(new (std::nothrow) void*[count == 0 ? 1 : count]);
    if (items == nullptr) {
        ShellSort(count, fn, context, [this](unsigned int i) { return At(i); },
                  [this](unsigned int i, void* item) { AtPut(i, item); });
        return;
    }
    for (unsigned int i = 1; i <= count; ++i)
        items[i - 1] = At(i);
    ShellSort(count, fn, context, [&items](unsigned int i) { return items[i - 1]; },
              [&items](unsigned int i, void* item) { items[i - 1] = item; });
    for (unsigned int i = 1; i <= count; ++i)
        AtPut(i, items[i - 1]);
}

void* USortedList::At(unsigned int index) const
{
    void* item = nullptr;
    if (!FetchItemAt(index, &item))
        return nullptr;
    return item;
}

void USortedList::AtPut(unsigned int index, void* item)
{
    SetItemAt(index, &item);
}

unsigned short USortedList::GetGrowSize() const
{
    return 1;
}

void USortedList::AdjustStorage(int deltaItems, int)
{
    unsigned short step = GetGrowSize();
    AdjustStorageInSteps(deltaItems, step, step / 2u);
}

CompareResult CompareLongIntegers(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

CompareResult CompareULongIntegers(unsigned int a, unsigned int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

CompareResult CompareDoubles(const double* a, const double* b)
{
    if (!a || !b)
        return !a && !b ? 0 : (!a ? -1 : 1);
    if (*a > *b)
        return 1;
    if (*b > *a)
        return -1;
    return 0;
}

CompareResult CompareDoubles(double a, double b)
{
    return CompareDoubles(&a, &b);
}

CompareResult CompareBooleans(unsigned char a, unsigned char b)
{
    if (a == b)
        return 0;
    if (a == 1 || (a == 0 && b != 1))
        return 1;
    return -1;
}

CompareResult CompareBools(bool a, bool b)
{
    return CompareBooleans(a, b);
}

CompareResult CompareStringBasedNumbers(const char* a, const char* b)
{
    bool emptyA = !a || !*a;
    bool emptyB = !b || !*b;
    if (emptyA)
        return emptyB ? 0 : -1;
    if (emptyB)
        return 1;
    return CompareLongIntegers(StringToNum(a), StringToNum(b));
}

namespace {

// The 16-bit code of the character at text (0 at the end) and its length.
unsigned int NextFoldedCode(const unsigned char* text, unsigned int avail, unsigned short& code)
{
    if (avail == 0) {
        code = 0;
        return 0;
    }
    int length = CKRString::UTF8CharToUCS2Char(text, avail, &code);
    if (CKRStringUnicodeTables::GetCategory(code) == CKRStringUnicodeTables::kLl) {
        unsigned short partner = CKRStringUnicodeTables::GetCaseMapping(code);
        if (partner != 0)
            code = partner;
    }
    return length > 0 ? static_cast<unsigned int>(length) : 1u;
}

// The codes CompareStringsDistinct compares for the character at text
// (count of them, one or two) and its length. Within the Basic Multilingual
// Plane it is the code with an upper-case letter folded to its lower-case
// form, as the ignore-case comparison of CKRString folds it (so a dotless i,
// a long s, the micro sign and a final sigma stay themselves); above it, the
// character's two UTF-16 units; for a byte that begins no well-formed
// sequence, 0xDC00 + the byte (a lone low surrogate, which no well-formed
// text decodes to).
unsigned int NextDistinctCodes(const unsigned char* text, unsigned int avail, unsigned short codes[2],
                               unsigned int& count)
{
    count = 1;
    if (text[0] >= 0xF0 && avail >= 4 && CKRString::IsLegalUTF8Sequence(text, 4)) {
        const uint32_t beyond = KRUtf8::Decode(text, 4) - 0x10000;
        codes[0] = static_cast<unsigned short>(0xD800 + (beyond >> 10));
        codes[1] = static_cast<unsigned short>(0xDC00 + (beyond & 0x3FF));
        count = 2;
        return 4;
    }
    unsigned short code = 0;
    const int length = CKRString::UTF8CharToUCS2Char(text, avail, &code);
    if (length < 0) {
        codes[0] = static_cast<unsigned short>(0xDC00 + text[0]);
        return 1;
    }
    codes[0] = CKRStringUnicodeTables::FoldToLowerCase(code);
    return length > 0 ? static_cast<unsigned int>(length) : 1u;
}

// The codes of one text for CompareStringsDistinct, one at a time; 0 once
// the text has ended.
class DistinctCodes
{
public:
    explicit DistinctCodes(const char* text)
        : m_text(reinterpret_cast<const unsigned char*>(text)), m_avail(static_cast<unsigned int>(std::strlen(text)))
    {
    }
    unsigned short Next()
    {
        if (m_next == m_count) {
            if (m_avail == 0)
                return 0;
            const unsigned int step = std::min(NextDistinctCodes(m_text, m_avail, m_codes, m_count), m_avail);
            m_text += step;
            m_avail -= step;
            m_next = 0;
        }
        return m_codes[m_next++];
    }

private:
    const unsigned char* m_text;     // the bytes not yet decoded
    unsigned int m_avail;            // how many of them
    unsigned short m_codes[2] = {};  // the codes of the last character decoded
    unsigned int m_count = 0;        // how many codes it gave
    unsigned int m_next = 0;         // the next of them to give
};

// The folded code of each ASCII byte, as NextFoldedCode gives it (order)
// and as NextDistinctCodes gives it (distinct).
struct AsciiFolds
{
    unsigned short order[128];
    unsigned short distinct[128];
    AsciiFolds()
    {
        for (unsigned int c = 0; c < 128; ++c) {
            const unsigned char byte = static_cast<unsigned char>(c);
            unsigned int count = 1;
            unsigned short codes[2] = {};
            NextFoldedCode(&byte, 1, order[c]);
            NextDistinctCodes(&byte, 1, codes, count);
            distinct[c] = codes[0];
        }
    }
};

const char* TextOrNull(const CKRString* s)
{
    return s && s->GetBufferPtr() ? s->GetSafeStringPtr() : nullptr;
}

}  // namespace

CompareResult CompareStrings(const char* a, const char* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    auto* pa = reinterpret_cast<const unsigned char*>(a);
    auto* pb = reinterpret_cast<const unsigned char*>(b);
    unsigned int availA = static_cast<unsigned int>(std::strlen(a));
    unsigned int availB = static_cast<unsigned int>(std::strlen(b));
    while (availA > 0 || availB > 0) {
        unsigned short codeA, codeB;
        unsigned int stepA = NextFoldedCode(pa, availA, codeA);
        unsigned int stepB = NextFoldedCode(pb, availB, codeB);
        if (codeA != codeB)
            return codeA < codeB ? -1 : 1;
        stepA = std::min(stepA, availA);
        stepB = std::min(stepB, availB);
        pa += stepA;
        availA -= stepA;
        pb += stepB;
        availB -= stepB;
    }
    return 0;
}

void CFoldedTexts::Reserve(size_t texts)
{
    // Room for names of a usual length; longer ones grow it.
    Reserve(texts, texts * 16);
}

void CFoldedTexts::Reserve(size_t texts, size_t codes)
{
    m_starts.reserve(texts + 1);
    m_null.reserve(texts);
    m_codes.reserve(codes);
}

size_t CFoldedTexts::Add(const CKRString& text)
{
    if (m_starts.empty())
        m_starts.push_back(0);
    const char* bytes = TextOrNull(&text);
    m_null.push_back(bytes == nullptr ? 1 : 0);
    auto* p = reinterpret_cast<const unsigned char*>(bytes);
    unsigned int avail = bytes == nullptr ? 0 : static_cast<unsigned int>(std::strlen(bytes));
    static const AsciiFolds ascii;
    const unsigned short* asciiCodes = m_bDistinct ? ascii.distinct : ascii.order;
    while (avail > 0) {
        if (*p < 0x80) {
            m_codes.push_back(asciiCodes[*p]);
            ++p;
            --avail;
            continue;
        }
        unsigned short codes[2] = {};
        unsigned int count = 1;
        const unsigned int step = std::min(
            m_bDistinct ? NextDistinctCodes(p, avail, codes, count) : NextFoldedCode(p, avail, codes[0]), avail);
        m_codes.insert(m_codes.end(), codes, codes + count);
        p += step;
        avail -= step;
    }
    m_starts.push_back(m_codes.size());
    return m_null.size() - 1;
}

CompareResult CFoldedTexts::Compare(size_t a, size_t b) const
{
    // As CompareStrings: the same text, then a null one, goes first; a text
    // that ends reads as code 0.
    if (a == b || (m_null[a] && m_null[b]))
        return 0;
    if (m_null[a] || m_null[b])
        return m_null[a] ? -1 : 1;
    const size_t lengthA = m_starts[a + 1] - m_starts[a];
    const size_t lengthB = m_starts[b + 1] - m_starts[b];
    const unsigned short* codesA = m_codes.data() + m_starts[a];
    const unsigned short* codesB = m_codes.data() + m_starts[b];
    // The codes both texts have, then the longer text's further codes
    // against the 0 the shorter one reads as there.
    const size_t common = std::min(lengthA, lengthB);
    for (size_t i = 0; i < common; ++i)
        if (codesA[i] != codesB[i])
            return codesA[i] < codesB[i] ? -1 : 1;
    const unsigned short* longer = lengthA > lengthB ? codesA : codesB;
    for (size_t i = common; i < std::max(lengthA, lengthB); ++i)
        if (longer[i] != 0)
            return lengthA > lengthB ? 1 : -1;
    return 0;
}

CompareResult CompareStrings(const CKRString& a, const CKRString& b)
{
    return CompareStrings(TextOrNull(&a), TextOrNull(&b));
}

CompareResult CompareStrings(const CKRString* a, const CKRString* b)
{
    return CompareStrings(TextOrNull(a), TextOrNull(b));
}

CompareResult CompareStringsDistinct(const CKRString& a, const CKRString& b)
{
    const char* textA = TextOrNull(&a);
    const char* textB = TextOrNull(&b);
    if (!textA || !textB)
        return CompareStrings(textA, textB);
    DistinctCodes codesA(textA), codesB(textB);
    for (;;) {
        const unsigned short codeA = codesA.Next();
        const unsigned short codeB = codesB.Next();
        if (codeA != codeB)
            return codeA < codeB ? -1 : 1;
        if (codeA == 0)
            return 0;
    }
}

CompareResult CompareDates(const CVKBaseDateTime* a, const CVKBaseDateTime* b, unsigned char exact)
{
    if (!a || !b)
        return !a && !b ? 0 : (!a ? -1 : 1);
    if (*a == *b)
        return 0;
    if (!a->IsDateTimeSet())
        return -1;
    if (!b->IsDateTimeSet())
        return 1;
    if (exact)
        return *a > *b ? 1 : -1;
    if (a->HasDateEqualTo(*b))
        return 0;
    return a->HasDateGreaterThan(*b) ? 1 : -1;
}

CompareResult CompareDates(const CVKBaseDateTime& a, const CVKBaseDateTime& b, unsigned char exact)
{
    return CompareDates(&a, &b, exact);
}
