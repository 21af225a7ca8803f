// The column functions of the kit's interface (XBase.h) and the C++ column
// objects over them. Every assignment changes the record buffer only.
#include "XBase.h"
#include "XbBytes.h"
#include "XbFieldValue.h"
#include "XbInternal.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Looks the column up in the table file's header on each call, by the index the handle keeps. It
// does not test for null, so every public function here checks its handle before coming this way.
const CXbColumn& Info(FIELD4* field)
{
    return field->data->file->Header().columns[field->column];
}

// Points straight into the record buffer at the column's offset. The bytes have no terminator, so
// readers must stop at the column's width.
uint8_t* Bytes(FIELD4* field)
{
    return field->data->buffer.data() + Info(field).offset;
}

// Records the error in the context. Only kXbErrData carries a reason, fetched from the table file;
// other codes pass an empty text.
int Fail(FIELD4* field, int code)
{
    DATA4* data = field->data;
    return xb::ContextOf(data->code)->Fail(code, code == kXbErrData ? data->file->Damage() : std::string());
}

// Marks the row as needing to be written. Code that alters the buffer or a pending memo must call
// this, or the change is not seen as one when the cursor moves.
void Changed(FIELD4* field)
{
    field->data->changed = true;
}

// The memo of an M column: as assigned, as read before, or read now. A memo
// that cannot be read gives "" with the error set, every time it is asked
// for (it is not cached).
const std::string& Memo(FIELD4* field)
{
    DATA4* data = field->data;
    // A pending assignment wins over the cache and the file, so a caller reads back its own new
    // memo before the row is written.
    auto assigned = data->memoChanges.find(field->column);
    if (assigned != data->memoChanges.end())
        return assigned->second;
    if (const std::string* cached = data->memoCache.Find(field->column))
        return *cached;
    // Read into the column's room in the cache, whose storage the last
    // row's memo leaves behind.
    std::string& memo = data->memoCache.Room(field->column);
    // The room may still hold another row's text, and at the end of the table nothing is read over
    // it.
    memo.clear();
    // At the end of the table there is no stored row to read from, unless a new row is being
    // appended; the memo then stays empty.
    if (!data->eof || data->appending) {
        const int result = data->file->ReadMemo(data->buffer, data->record, field->column, memo);
        if (result != kXbSuccess) {
            Fail(field, result);
            // The function returns a reference, so the empty result has to outlive the call.
            // Returning before Keep is what makes the next request read again.
            static const std::string kUnread;
            return kUnread;
        }
    }
    return data->memoCache.Keep(field->column);
}

// Writes text right-aligned into the first width bytes of the column, the
// rest blank; refused when it does not fit.
int PutRightAligned(FIELD4* field, const std::string& text, int width)
{
    const uint32_t columnWidth = Info(field).width;
    // A negative width, or one beyond the column, means the whole column.
    const uint32_t room = width < 0 || static_cast<uint32_t>(width) > columnWidth ? columnWidth
                                                                                   : static_cast<uint32_t>(width);
    // Tested before the buffer is touched, so a refused number leaves the old value in place.
    if (text.size() > room)
        return Fail(field, kXbErrFieldWidth);
    uint8_t* bytes = Bytes(field);
    std::memset(bytes, ' ', columnWidth);
    // In a column 10 wide with width 6, "42" gives room 6 and lands at offsets 4 and 5; offsets 6
    // to 9 stay blank.
    std::memcpy(bytes + room - text.size(), text.data(), text.size());
    Changed(field);
    return kXbSuccess;
}

// Copies bytes into a fixed-width column, blank padded; true when they fit.
bool PutPadded(FIELD4* field, const char* bytes, size_t length)
{
    const uint32_t width = Info(field).width;
    const size_t count = std::min<size_t>(length, width);
    uint8_t* target = Bytes(field);
    // Skipped for an empty value, where bytes may be null; the column then becomes all blanks.
    if (count > 0)
        std::memcpy(target, bytes, count);
    std::memset(target + count, ' ', width - count);
    Changed(field);
    return length <= width;
}

}  // namespace

// Gives the live record buffer, not a copy. Writing through the pointer does not mark the row
// changed, and f4len gives the limit.
char* f4ptr(FIELD4* field)
{
    return field == nullptr ? nullptr : reinterpret_cast<char*>(Bytes(field));
}

// For an M column this is the width of the block number stored in the row; f4memoLen gives the
// length of the memo itself.
unsigned long f4len(FIELD4* field)
{
    return field == nullptr ? 0 : Info(field).width;
}

const char* f4str(FIELD4* field)
{
    if (field == nullptr)
        return "";
    // The text is built in the handle's own string, so the next f4str on the same handle
    // overwrites what an earlier pointer showed.
    return xb::Guard(field->data->code, [&]() -> const char* {
        switch (Info(field).type) {
        case 'T':
            xb::DateTimeToText(Bytes(field), field->text);
            break;
        case 'M':
            field->text = Memo(field);
            break;
        default:
            field->text.assign(reinterpret_cast<const char*>(Bytes(field)), Info(field).width);
            break;
        }
        return field->text.c_str();
    }, "");
}

char f4type(FIELD4* field)
{
    return field == nullptr ? '\0' : Info(field).type;
}

int f4decimals(FIELD4* field)
{
    return field == nullptr ? 0 : static_cast<int>(Info(field).decimals);
}

const char* f4name(FIELD4* field)
{
    return field == nullptr ? "" : Info(field).name.c_str();
}

namespace {

// The whole number a column holds, within the limits of T.
template <class T>
T WholeValue(FIELD4* field)
{
    // T and M columns hold binary bytes, not digits, so they read as 0 instead of being parsed.
    if (field == nullptr || Info(field).type == 'T' || Info(field).type == 'M')
        return 0;
    const int64_t value = xb::ParseWhole(reinterpret_cast<const char*>(Bytes(field)), Info(field).width);
    // Clamping comes before the cast so that a large value cannot wrap: 4294967295 read as a
    // 32-bit int gives 2147483647, not -1.
    return static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

int f4int(FIELD4* field)
{
    return WholeValue<int>(field);
}

long f4long(FIELD4* field)
{
    return WholeValue<long>(field);
}

double f4double(FIELD4* field)
{
    if (field == nullptr || Info(field).type == 'T' || Info(field).type == 'M')
        return 0;
    return xb::ParseNumber(reinterpret_cast<const char*>(Bytes(field)), Info(field).width);
}

int f4null(FIELD4* field)
{
    if (field == nullptr)
        return 0;
    if (Info(field).type == 'T')
        return xb::IsNullDateTime(Bytes(field)) ? 1 : 0;
    // An empty memo counts as null. A memo that cannot be read also arrives here as empty, with
    // the error set by Memo.
    if (Info(field).type == 'M')
        return xb::Guard(field->data->code, [&] { return Memo(field).empty() ? 1 : 0; }, 0);
    // Other types have no null value, so a blank C or N column still answers 0.
    return 0;
}

int f4isDateTime(FIELD4* field)
{
    return field != nullptr && Info(field).type == 'T' && xb::IsDateTimeValue(Bytes(field)) ? 1 : 0;
}

int f4assign(FIELD4* field, const char* text)
{
    return f4assignN(field, text, text == nullptr ? 0 : static_cast<unsigned int>(std::strlen(text)));
}

int f4assignN(FIELD4* field, const char* bytes, unsigned int length)
{
    if (field == nullptr)
        return kXbErrParameter;
    // Null bytes mean an empty value whatever length was passed, so the branches below never read
    // through the null pointer.
    if (bytes == nullptr)
        length = 0;
    switch (Info(field).type) {
    case 'M':
        return f4memoAssignN(field, bytes, length);
    case 'T':
        // The copy adds the terminator that f4assignDateTime relies on, since the caller's bytes
        // may lack one.
        return f4assignDateTime(field, std::string(bytes == nullptr ? "" : bytes, length).c_str());
    default:
        // The result of PutPadded is dropped on purpose of the contract: text too long is cut and
        // still counts as success here, unlike on a C column in f4memoAssignN.
        PutPadded(field, bytes, length);
        return kXbSuccess;
    }
}

int f4assignLong(FIELD4* field, long value, int width, bool zeroFill)
{
    if (field == nullptr)
        return kXbErrParameter;
    if (Info(field).type != 'N' && Info(field).type != 'C')
        return Fail(field, kXbErrParameter);
    std::string text;
    if (Info(field).decimals > 0)
        xb::FormatNumber(static_cast<double>(value), static_cast<int>(Info(field).decimals), text);
    else
        text = std::to_string(value);
    if (zeroFill) {
        // The same room that PutRightAligned works out, so the zeros fill exactly the part it will
        // write.
        const uint32_t room = width < 0 || static_cast<uint32_t>(width) > Info(field).width
                                  ? Info(field).width
                                  : static_cast<uint32_t>(width);
        // Zeros go in after a minus sign: -42 with width 6 has 3 characters, gets 3 zeros at
        // position 1 and becomes "-00042".
        const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() < room)
            text.insert(sign, room - text.size(), '0');
    }
    return PutRightAligned(field, text, width);
}

int f4assignDouble(FIELD4* field, double value, int width, int decimals)
{
    if (field == nullptr)
        return kXbErrParameter;
    if (Info(field).type != 'N' && Info(field).type != 'C')
        return Fail(field, kXbErrParameter);
    std::string text;
    // Negative decimals stand for the column's own number of decimals.
    const int places = decimals < 0 ? static_cast<int>(Info(field).decimals) : decimals;
    if (!xb::FormatNumber(value, places, text))
        return Fail(field, kXbErrParameter);
    return PutRightAligned(field, text, width);
}

int f4assignDateTime(FIELD4* field, const char* text16)
{
    if (field == nullptr)
        return kXbErrParameter;
    // Converted into a local first, so that a refused text leaves both the column and the changed
    // mark alone.
    uint8_t bytes[8];
    if (Info(field).type != 'T' || !xb::DateTimeFromText(text16, bytes))
        return Fail(field, kXbErrParameter);
    std::memcpy(Bytes(field), bytes, sizeof bytes);
    Changed(field);
    return kXbSuccess;
}

int f4memoAssignN(FIELD4* field, const char* bytes, unsigned long length)
{
    if (field == nullptr)
        return kXbErrParameter;
    if (bytes == nullptr)
        length = 0;
    return xb::Guard(field->data->code, [&] {
        switch (Info(field).type) {
        case 'M': {
            DATA4* data = field->data;
            // Kept beside the record buffer, whose block number stays as it was. An empty memo
            // still makes an entry, which Memo tells apart from "not assigned". The "" keeps a
            // null pointer out of assign.
            data->memoChanges[field->column].assign(length == 0 ? "" : bytes, length);
            // The cached text is the stored memo, which the assignment has just replaced.
            data->memoCache.Erase(field->column);
            Changed(field);
            return kXbSuccess;
        }
        case 'C':
            // Assigned as a character column: cut at the width, and said so.
            return PutPadded(field, bytes, length) ? kXbSuccess : kXbErrFieldWidth;
        default:
            // Does not loop back: f4assignN returns here only for M columns, which the first case
            // has taken.
            return f4assignN(field, bytes, static_cast<unsigned int>(length));
        }
    }, kXbErrMemory);
}

unsigned long f4memoLen(FIELD4* field)
{
    if (field == nullptr)
        return 0;
    if (Info(field).type != 'M')
        return Info(field).width;
    return xb::Guard(field->data->code, [&]() -> unsigned long { return Memo(field).size(); }, 0ul);
}

// Points into the pending or cached memo itself, not a copy as f4str gives, so do not keep it
// across an assignment or a cursor move. For other types it is the unterminated column in the
// record buffer.
const char* f4memoPtr(FIELD4* field)
{
    if (field == nullptr)
        return nullptr;
    if (Info(field).type != 'M')
        return reinterpret_cast<const char*>(Bytes(field));
    return xb::Guard(field->data->code, [&]() -> const char* { return Memo(field).c_str(); }, "");
}

int f4memoPlace(FIELD4* field, unsigned long* block, unsigned long* blocks)
{
    if (field == nullptr || block == nullptr || blocks == nullptr || Info(field).type != 'M')
        return kXbErrParameter;
    *block = 0;
    *blocks = 0;
    // Taken from the row's stored bytes, so a memo assigned but not yet written does not show
    // here.
    const uint32_t first = xb::GetLE32(Bytes(field));
    uint32_t count = 0;
    const int result = xb::Guard(field->data->code, [&] { return field->data->file->MemoBlocks(first, count); },
                                 kXbErrMemory);
    // The outputs were zeroed above and are set only on success, so a failure leaves both at 0.
    if (result == kXbSuccess) {
        *block = first;
        *blocks = count;
    }
    return result;
}

int f4memoFile(FIELD4* field, unsigned long* blockSize, unsigned long* nextFree)
{
    if (field == nullptr || blockSize == nullptr || nextFree == nullptr || Info(field).type != 'M')
        return kXbErrParameter;
    // Filled as 32-bit values first; the caller's variables stay untouched when there is no
    // geometry to give.
    uint32_t size = 0, next = 0;
    if (!field->data->file->MemoGeometry(size, next))
        return kXbErrParameter;
    *blockSize = size;
    *nextFree = next;
    return kXbSuccess;
}

// ---- C++ objects ---------------------------------------------------------

int Field4::init(Data4& data, const char* name)
{
    // A failed bind also drops any earlier column, and the f4 functions accept the null handle
    // that remains.
    field = data.data == nullptr ? nullptr : d4field(data.data, name);
    return field == nullptr ? -1 : 0;
}

char* Field4::ptr()
{
    return f4ptr(field);
}

unsigned long Field4::len()
{
    return f4len(field);
}

const char* Field4::str()
{
    return f4str(field);
}

int Field4::assign(const char* text)
{
    return f4assign(field, text);
}

int Field4::assignLong(long value, int width, bool zeroFill)
{
    return f4assignLong(field, value, width, zeroFill);
}

int Field4::assignDouble(double value, int width, int decimals)
{
    return f4assignDouble(field, value, width, decimals);
}

Field4::operator long()
{
    return f4long(field);
}

char* Field4memo::ptr()
{
    // The cast only fits the base class's signature. Treat the bytes as read-only: a write here
    // bypasses f4memoAssignN and leaves the row unmarked.
    return const_cast<char*>(f4memoPtr(field));
}

unsigned long Field4memo::len()
{
    return f4memoLen(field);
}

const char* Field4memo::str()
{
    return f4str(field);
}

int Field4memo::assign(const char* text)
{
    // Measured with strlen, so a memo with zero bytes inside needs the overload that takes a
    // length.
    return f4memoAssignN(field, text, text == nullptr ? 0 : std::strlen(text));
}

int Field4memo::assign(const char* bytes, unsigned long length)
{
    return f4memoAssignN(field, bytes, length);
}

int Tag4::init(Data4& data, const char* name)
{
    tag = data.data == nullptr ? nullptr : d4tag(data.data, name);
    return tag == nullptr ? -1 : 0;
}
