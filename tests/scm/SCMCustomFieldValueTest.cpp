/*
 * Checks custom field values and lists of them by comparing what they write with byte images
 * spelled out by hand, and by filling a request buffer from such an image and reading it back. The
 * small factory helpers build one value of a given type, and Written turns a value into the bytes
 * it produces. The text form is compared with fixed strings and, for dates, with Python's
 * calendar, and is repeated under a locale with a decimal comma. The list tests pass raw pointers
 * whose ownership goes to the list, and count positions from 1.
 */
#include "SCMCustomFieldValue.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using CF = CSCMCustomField;

// Values of each type, each handed a fresh value object.
std::unique_ptr<CSCMCustomFieldValue> TextValue(unsigned int field, const char* text,
                                                CF::enumSCMCustomFieldType type = CF::eSCMCFTypeText)
{
    // The helper keeps no pointer to the string it allocates, so the returned object is the only
    // one left to free it.
    return std::make_unique<CSCMCustomFieldValue>(type, field, new CKRString(text));
}
std::unique_ptr<CSCMCustomFieldValue> IntValue(unsigned int field, int32_t v)
{
    return std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeInteger, field, new int32_t(v));
}
std::unique_ptr<CSCMCustomFieldValue> FloatValue(unsigned int field, double v)
{
    return std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeFloat, field, new double(v));
}
std::unique_ptr<CSCMCustomFieldValue> DateValue(unsigned int field, const CVKDateTime& when)
{
    return std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeDateTime, field, new CVKDateTime(when));
}
std::unique_ptr<CSCMCustomFieldValue> CheckBox(unsigned int field, intptr_t flag)
{
    // The flag itself travels in the pointer argument, with nothing allocated, so this pointer
    // must not be dereferenced or deleted. A flag of 0 becomes a null pointer, the same as passing
    // no value.
    return std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeCheckBox, field, reinterpret_cast<void*>(flag));
}

// Uses a new buffer on each call, so the image holds this one value's bytes. The write result is
// handed out only when the caller passes a pointer for it.
ByteImage Written(const CSCMCustomFieldValue& value, bool* result = nullptr)
{
    CKRReqBuffer buffer;
    const bool ok = value.WriteToReqBuffer(buffer);
    if (result != nullptr)
        *result = ok;
    return ByteImage::BodyOf(buffer);
}

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// 2024-01-05 03:00:00 GMT in seconds since 0000-01-01.
const double kJan5th2024 = CVKBaseDateTime::kUnixEpochSeconds + 1704423600.0;

TEST(SCMCustomFieldValue, CheckBoxFormAndReadBack)
{
    // Little-endian 32-bit fields: type 7, field id 0x03EB = 1003, a 0 that says a value follows,
    // then the value 1.
    EXPECT_EQ(Written(*CheckBox(1003, 1)),
              ByteImage({0x07, 0, 0, 0, 0xEB, 0x03, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}));
    // An unchecked box has -1 in the third field and stops there, 12 bytes instead of 16.
    const ByteImage unchecked({0x07, 0, 0, 0, 0xEB, 0x03, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Written(*CheckBox(1003, 0)), unchecked);

    CSCMCustomFieldValue read;
    CKRReqBuffer buffer;
    unchecked.FillBuffer(buffer);
    // False does not mean damage here: the form is complete, but it carries no value. Type and
    // field id are still taken over, and the text is "0", not empty.
    EXPECT_FALSE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.GetType(), CF::eSCMCFTypeCheckBox);
    EXPECT_EQ(read.GetFieldID(), 1003u);
    EXPECT_EQ(read.GetCheckBoxValue(), 0);
    EXPECT_FALSE(read.HasValue());
    EXPECT_EQ(Text(read.GetFieldValueAsCKRString()), "0");
}

TEST(SCMCustomFieldValue, EachTypeWritesItsValueAndReadsItBack)
{
    struct Case
    {
        std::unique_ptr<CSCMCustomFieldValue> value;
        ByteImage form;
    };
    // Text, list and user values share one string layout and differ only in the type number. The
    // last row has no value and must still write its type and field id.
    Case cases[] = {
        {TextValue(1000, "abc"), ByteImage().i32(1).u32(1000).i32(0).str("abc")},
        {IntValue(1001, -2), ByteImage().i32(2).u32(1001).i32(0).i32(-2)},
        {FloatValue(1002, 2.5), ByteImage().i32(3).u32(1002).i32(0).f64(2.5)},
        {TextValue(1004, "item", CF::eSCMCFTypeList), ByteImage().i32(4).u32(1004).i32(0).str("item")},
        {TextValue(1005, "joe", CF::eSCMCFTypeUser), ByteImage().i32(5).u32(1005).i32(0).str("joe")},
        {DateValue(1006, CVKDateTime(2024, 1, 5, 3, 0, 0)), ByteImage().i32(6).u32(1006).i32(0).dt(true, kJan5th2024)},
        {std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeText, 1007, nullptr), ByteImage().i32(1).u32(1007).absent()},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(Written(*c.value, &ok), c.form) << c.value->GetFieldID();
        // Writing succeeds for the row without a value too, whereas reading that row back returns
        // false.
        EXPECT_TRUE(ok);

        CSCMCustomFieldValue read;
        CKRReqBuffer buffer;
        c.form.FillBuffer(buffer);
        EXPECT_EQ(read.ReadFromReqBuffer(buffer), c.value->HasValue());
        // Zero means that field id, type and value all agree; passing false makes text compare
        // with case.
        EXPECT_EQ(read.CompareValues(*c.value, false), 0) << c.value->GetFieldID();

        // The caller owns what Clone returns, hence the unique_ptr.
        std::unique_ptr<CSCMCustomFieldValue> clone(c.value->Clone());
        EXPECT_EQ(Written(*clone), c.form);
    }
}

TEST(SCMCustomFieldValue, UnknownTypeWritesItsHeaderAndFails)
{
    CKRReqBuffer buffer;
    // Type 8 with its third field 0 announces a value, here 5. The reader keeps the type number
    // but no value, and returns false.
    ByteImage().i32(8).u32(1000).i32(0).i32(5).FillBuffer(buffer);
    CSCMCustomFieldValue read;
    EXPECT_FALSE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.GetType(), 8);
    EXPECT_FALSE(read.HasValue());

    // Starts as true so that the false expected below can only come from the write.
    bool ok = true;
    EXPECT_EQ(Written(read, &ok), ByteImage().i32(8).u32(1000).absent());
    EXPECT_FALSE(ok);
}

TEST(SCMCustomFieldValue, ValueAsText)
{
    EXPECT_EQ(Text(IntValue(1, 42)->GetFieldValueAsCKRString()), "42");
    // 2147483648 does not fit a 32-bit int, so the smallest value is reached by subtracting 1 from
    // -2147483647.
    EXPECT_EQ(Text(IntValue(1, -2147483647 - 1)->GetFieldValueAsCKRString()), "-2147483648");
    EXPECT_EQ(Text(FloatValue(1, -1.25)->GetFieldValueAsCKRString()), "-1.25");
    // Floats appear without trailing zeros and never with an exponent in these cases: 100.0 gives
    // "100", 1.0e20 gives all 21 digits, and 1.0e-7 is too small for the decimals kept and gives
    // "0".
    EXPECT_EQ(Text(FloatValue(1, 100.0)->GetFieldValueAsCKRString()), "100");
    EXPECT_EQ(Text(FloatValue(1, 0.0)->GetFieldValueAsCKRString()), "0");
    EXPECT_EQ(Text(FloatValue(1, 1.0e-7)->GetFieldValueAsCKRString()), "0");
    EXPECT_EQ(Text(FloatValue(1, 1.0e20)->GetFieldValueAsCKRString()), "100000000000000000000");
    EXPECT_EQ(Text(CheckBox(1, 1)->GetFieldValueAsCKRString()), "1");
    EXPECT_EQ(Text(TextValue(1, "x y")->GetFieldValueAsCKRString()), "x y");
    // Eight date digits run straight into the hour, 16 characters in all. A date that is not set
    // gives 16 blanks, so the width stays the same.
    EXPECT_EQ(Text(DateValue(1, CVKDateTime(2024, 1, 5, 3, 0, 0))->GetFieldValueAsCKRString()), "2024010503:00:00");
    EXPECT_EQ(Text(DateValue(1, CVKDateTime())->GetFieldValueAsCKRString()), std::string(16, ' '));
    EXPECT_EQ(Text(CSCMCustomFieldValue().GetFieldValueAsCKRString()), "");
}

// Runs /usr/bin/python3 with a program and arguments; its standard output.
std::string RunPython(const std::string& program, const std::string& arguments)
{
    // The program stands in single quotes for the shell and so must not contain one itself. The
    // arguments are unquoted and split at blanks.
    const std::string command = "/usr/bin/python3 -c '" + program + "' " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        size_t n = 0;
        // The chunk is not null-terminated, so exactly the n bytes read are appended, until fread
        // returns 0.
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        pclose(pipe);
    }
    // Empty when the pipe could not be opened or the command printed nothing; the caller treats
    // that as Python being unavailable.
    return output;
}

TEST(SCMCustomFieldValue, DateTextAgreesWithPythonsCalendar)
{
    // Seconds since 0000-01-01 spread over years 1 to 9999; Python counts
    // from 0001-01-01, one leap year (366 days) later.
    std::vector<double> seconds{CVKBaseDateTime::kInfinitelyOldSeconds, CVKBaseDateTime::kLastSecond,
                                kJan5th2024, 63113904000.0 /* 2000-01-01 */, 63082281599.0};
    // A fixed seed gives the same dates on every run. The unsigned multiplication below wraps
    // modulo 2^64, which is well defined.
    uint64_t state = 12345;
    while (seconds.size() < 300)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double span = CVKBaseDateTime::kLastSecond - CVKBaseDateTime::kInfinitelyOldSeconds;
        // The low bits of such a generator repeat after short periods, so 11 are dropped and 53
        // remain. The remainder keeps the offset below the span, and so the date within the
        // calendar's limits.
        seconds.push_back(CVKBaseDateTime::kInfinitelyOldSeconds + static_cast<double>((state >> 11) % static_cast<uint64_t>(span)));
    }
    std::string arguments;
    std::string ours;
    for (double s : seconds)
    {
        char number[32];
        // "%.0f" prints a whole number without point or exponent, as Python's int() requires; the
        // blank separates the arguments.
        std::snprintf(number, sizeof number, "%.0f ", s);
        arguments += number;
        CVKDateTime when;
        when.SetBaseDateTimeFromDouble(s);
        ours += Text(DateValue(1, when)->GetFieldValueAsCKRString()) + "\n";
    }
    // Prints one line per argument in the same 16-character layout. For example, 31622400 (366 *
    // 86400) becomes offset 0 and prints 0001010100:00:00.
    const std::string program =
        "import sys, datetime\n"
        "base = datetime.datetime(1, 1, 1)\n"
        "for a in sys.argv[1:]:\n"
        "    d = base + datetime.timedelta(seconds=int(a) - 366 * 86400)\n"
        "    print(f\"{d.year:04d}{d.month:02d}{d.day:02d}{d.hour:02d}:{d.minute:02d}:{d.second:02d}\")\n";
    const std::string python = RunPython(program, arguments);
    if (python.empty())
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    EXPECT_EQ(ours, python);
}

// Sets a locale whose decimal separator is a comma for the life of the
// object, generating one with localedef when none is installed.
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        // With a null name setlocale only queries. The string it returns may be overwritten by
        // later calls, so it is copied before the first attempt below.
        m_old = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
            if (std::setlocale(LC_ALL, name) != nullptr)
                return;
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qscm-scm-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // Recorded before localedef runs, so the destructor removes the folder even when
        // generation fails.
        m_generated = dir;
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // localedef can return a nonzero status for mere warnings and still write the locale, so
        // this gives up only if the output is missing as well.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
            return;
        // Must be set before the setlocale call, which looks in this folder for the new locale.
        setenv("LOCPATH", dir.c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_ALL, m_old.c_str());
        unsetenv("LOCPATH");
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ignored;
        if (!m_generated.empty())
            std::filesystem::remove_all(m_generated, ignored);
    }
    // Asks for the separator in force instead of remembering which attempt worked, so every failed
    // path through the constructor shows up here.
    bool Active() const { return std::localeconv()->decimal_point[0] == ','; }

private:
    std::string m_old;                  // the locale to restore
    std::filesystem::path m_generated;  // folder of a locale made here
};

TEST(SCMCustomFieldValue, ValueAsTextIgnoresTheProcessLocale)
{
    // Has to live until the end of the test, since its destructor puts the old locale back.
    DecimalCommaLocale locale;
    if (!locale.Active())
        GTEST_SKIP() << "no locale with a decimal comma could be set or generated "
                        "(localedef or the de_DE locale source of the 'locales' package is missing)";
    EXPECT_EQ(Text(IntValue(1, 42)->GetFieldValueAsCKRString()), "42");
    // Formatting that followed the locale would give "-1,25" here.
    EXPECT_EQ(Text(FloatValue(1, -1.25)->GetFieldValueAsCKRString()), "-1.25");
    EXPECT_EQ(Text(FloatValue(1, 100.0)->GetFieldValueAsCKRString()), "100");
    EXPECT_EQ(Text(FloatValue(1, 0.0)->GetFieldValueAsCKRString()), "0");
    EXPECT_EQ(Text(DateValue(1, CVKDateTime(2024, 1, 5, 3, 0, 0))->GetFieldValueAsCKRString()), "2024010503:00:00");
}

TEST(SCMCustomFieldValue, CompareValues)
{
    EXPECT_EQ(TextValue(1000, "abc")->CompareValues(*TextValue(1000, "ABC"), true), 0);
    EXPECT_NE(TextValue(1000, "abc")->CompareValues(*TextValue(1000, "ABC"), false), 0);
    // Field id decides first, whatever the types and values.
    EXPECT_EQ(IntValue(1001, 99)->CompareValues(*TextValue(1002, "a"), false), -1);
    // Field ids compare as unsigned: read as a signed number, 0xFFFFFFF0 would be -16 and sort
    // before 1.
    EXPECT_EQ(TextValue(0xFFFFFFF0u, "a")->CompareValues(*IntValue(1, 0), false), 1);
    // Then the type, then the value; no value goes first.
    EXPECT_EQ(TextValue(1000, "z")->CompareValues(*IntValue(1000, 0), false), -1);
    const auto none = std::make_unique<CSCMCustomFieldValue>(CF::eSCMCFTypeInteger, 1000, nullptr);
    EXPECT_EQ(none->CompareValues(*IntValue(1000, 0), false), -1);
    EXPECT_EQ(IntValue(1000, 0)->CompareValues(*none, false), 1);
    EXPECT_EQ(none->CompareValues(*none, false), 0);
    EXPECT_EQ(IntValue(1000, -5)->CompareValues(*IntValue(1000, 3), false), -1);
    // The two differ by only 0.5, so a difference cut to an integer would wrongly report them
    // equal.
    EXPECT_EQ(FloatValue(1000, 2.0)->CompareValues(*FloatValue(1000, 1.5), false), 1);
    EXPECT_EQ(CheckBox(1000, 1)->CompareValues(*CheckBox(1000, 0), false), 1);
    EXPECT_EQ(DateValue(1000, CVKDateTime(2024, 1, 5))->CompareValues(*DateValue(1000, CVKDateTime(2023, 1, 5)), false), 1);
}

// ---- the list ----------------------------------------------------------

std::unique_ptr<CSCMCustomFieldValueList> ListOf(std::initializer_list<CSCMCustomFieldValue*> values)
{
    // The list takes over each raw pointer, so callers pass release() or a plain new and delete
    // nothing themselves.
    auto list = std::make_unique<CSCMCustomFieldValueList>();
    for (CSCMCustomFieldValue* value : values)
        list->AddCustomFieldValue(value);
    return list;
}

TEST(SCMCustomFieldValueList, FormKeepsValuesWithoutValue)
{
    auto list = ListOf({IntValue(1000, 7).release(), new CSCMCustomFieldValue(CF::eSCMCFTypeText, 1001, nullptr)});
    CKRReqBuffer buffer;
    EXPECT_TRUE(list->WriteToReqBuffer(buffer));
    // The count comes first, then each value's own form with nothing between them.
    const ByteImage form = ByteImage().u32(2).i32(2).u32(1000).i32(0).i32(7).i32(1).u32(1001).absent();
    ASSERT_EQ(ByteImage::BodyOf(buffer), form);

    CSCMCustomFieldValueList read;
    read.AddCustomFieldValue(IntValue(5, 5).release());  // emptied by the reader
    CKRReqBuffer in;
    form.FillBuffer(in);
    // True although the second value has none: unlike the reader of a single value, the list does
    // not count that as failure.
    EXPECT_TRUE(read.ReadFromReqBuffer(in));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(read.FetchCustomFieldValueAt(2)->GetFieldID(), 1001u);
    EXPECT_FALSE(read.FetchCustomFieldValueAt(2)->HasValue());
    EXPECT_TRUE(read == *list);
}

TEST(SCMCustomFieldValueList, ReaderRefusesDamagedCountsAndUnknownValueBytes)
{
    struct Case
    {
        const char* what;
        ByteImage form;
        bool result;
        unsigned int count;
    };
    // In the third row the count 3 is followed by only 16 bytes, while three values need at least
    // 12 each, so nothing is kept. An unknown type with value bytes makes the result false yet
    // still counts as an entry; without value bytes it is accepted and the next value is read
    // normally.
    const Case cases[] = {
        {"absent", ByteImage().absent(), false, 0},
        {"negative", ByteImage().i32(-2), false, 0},
        {"count beyond the bytes", ByteImage().i32(3).i32(2).u32(1).i32(0).i32(9), false, 0},
        {"unknown type with a value",
         ByteImage().i32(2).i32(2).u32(1).i32(0).i32(9).i32(99).u32(2).i32(0).i32(1).i32(2).u32(3).i32(0).i32(4), false, 2},
        {"unknown type without a value", ByteImage().i32(2).i32(99).u32(2).absent().i32(2).u32(3).i32(0).i32(4), true, 2},
    };
    for (const Case& c : cases)
    {
        CSCMCustomFieldValueList list;
        CKRReqBuffer buffer;
        c.form.FillBuffer(buffer);
        EXPECT_EQ(list.ReadFromReqBuffer(buffer), c.result) << c.what;
        EXPECT_EQ(list.GetCount(), c.count) << c.what;
    }
}

TEST(SCMCustomFieldValueList, EveryTruncationReadsShortOrSignalsDamage)
{
    auto list = ListOf({TextValue(1, "text").release(), IntValue(2, 2).release(), FloatValue(3, 0.5).release(),
                        TextValue(4, "item", CF::eSCMCFTypeList).release(), TextValue(5, "joe", CF::eSCMCFTypeUser).release(),
                        DateValue(6, CVKDateTime(2024, 1, 5)).release(), CheckBox(7, 1).release()});
    CKRReqBuffer written;
    list->WriteToReqBuffer(written);
    const ByteImage full = ByteImage::BodyOf(written);
    // Cuts the form at each length from 0 to one byte short of complete, so every prefix lacks
    // something.
    for (size_t n = 0; n < full.size(); ++n)
    {
        CSCMCustomFieldValueList lenient;
        CKRReqBuffer buffer;
        full.Prefix(n).FillBuffer(buffer);
        // The result is not checked, as a short read may or may not report failure here; what
        // matters is that no more than the seven values written turn up.
        lenient.ReadFromReqBuffer(buffer);
        EXPECT_LE(lenient.GetCount(), 7u) << n;

        CSCMCustomFieldValueList strict;
        full.Prefix(n).FillBuffer(buffer);
        // Set after filling, just before the read. In strict mode running out of bytes throws an
        // int, even for the empty prefix.
        buffer.m_bStrict = true;
        EXPECT_THROW(strict.ReadFromReqBuffer(buffer), int) << n;
    }
}

TEST(SCMCustomFieldValueList, EqualityIgnoresOrderButNotExtraValues)
{
    auto a = ListOf({IntValue(1, 1).release(), TextValue(2, "x").release()});
    auto b = ListOf({TextValue(2, "x").release(), IntValue(1, 1).release()});
    // Holds everything in the first list plus one more, so a comparison that only looked up the
    // first list's values would wrongly find them equal.
    auto c = ListOf({TextValue(2, "x").release(), IntValue(1, 1).release(), IntValue(3, 0).release()});
    auto d = ListOf({TextValue(2, "X").release(), IntValue(1, 1).release()});
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
    EXPECT_FALSE(*a == *d);
}

TEST(SCMCustomFieldValueList, FindReplaceRemoveAndCopy)
{
    auto list = ListOf({IntValue(1, 1).release(), IntValue(2, 2).release(), IntValue(3, 3).release()});
    // An arbitrary marker that shows a failed search leaves the index alone.
    unsigned int index = 77;
    EXPECT_EQ(list->FindCustomFieldValueWithFieldID(9, &index), nullptr);
    EXPECT_EQ(index, 77u);
    ASSERT_NE(list->FindCustomFieldValueWithFieldID(3, &index), nullptr);
    EXPECT_EQ(index, 3u);

    // The replacement takes over position 2 and the count stays at 3; field id 4 below has no
    // match and goes to the end.
    list->AddOrReplaceCustomFieldValue(IntValue(2, 20).release());
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(*list->FetchCustomFieldValueAt(2)->GetIntValue(), 20);
    list->AddOrReplaceCustomFieldValue(IntValue(4, 4).release());
    EXPECT_EQ(list->FetchCustomFieldValueAt(4)->GetFieldID(), 4u);
    // Position 0 and positions past the end yield null.
    EXPECT_EQ(list->FetchCustomFieldValueAt(0), nullptr);
    EXPECT_EQ(list->FetchCustomFieldValueAt(5), nullptr);
    // Adding null reports success but adds nothing.
    EXPECT_TRUE(list->AddCustomFieldValue(nullptr));
    EXPECT_EQ(list->GetCount(), 4u);

    EXPECT_TRUE(list->RemoveCustomFieldValueWithFieldID(1));
    EXPECT_FALSE(list->RemoveCustomFieldValueWithFieldID(1));
    // Later values move up, so field id 2 is now at position 1.
    EXPECT_EQ(list->FetchCustomFieldValueAt(1)->GetFieldID(), 2u);

    std::unique_ptr<CSCMCustomFieldValueList> copy(list->Clone());
    ASSERT_EQ(copy->GetCount(), 3u);
    EXPECT_TRUE(*copy == *list);
    // Different pointers show that the copy has its own values, so both lists can delete theirs.
    EXPECT_NE(copy->FetchCustomFieldValueAt(1), list->FetchCustomFieldValueAt(1));

    // Removal by position deletes what it removes (the sanitizers see a
    // leak or a second delete); a count past the end stops at the end.
    list->RemoveItemsAt(5, 2);
    // The arguments are a count, then a position: starting at position 2, field ids 3 and 4 went
    // and only 2 is left.
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->FetchCustomFieldValueAt(1)->GetFieldID(), 2u);
    // Position 2 is now past the end, so nothing is removed.
    list->RemoveItemsAt(1, 2);
    EXPECT_EQ(list->GetCount(), 1u);
}

} // namespace
