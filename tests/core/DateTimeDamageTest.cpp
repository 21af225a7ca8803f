/*
 * Feeds random texts and random stored bodies to the date and time readers and checks that each
 * input ends in a refusal, a valid value or, for strict buffers, the int 0. The generators have
 * fixed seeds, so a failing input comes up again on the next run.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "SCMDateTimeMediator.h"
#include "TimeTestSupport.h"
#include "VKDate.h"
#include "VKDateTime.h"
#include "VKDateTimeList.h"
#include "VKTime.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Random texts made of the characters the parsers look at.
std::string RandomText(std::mt19937& random)
{
    static const char alphabet[] = "0123456789 -/:.,\\TZ+PAMpamJanFeb\xC3\xA9\xFF";
    // The array size includes the terminator, so the last usable index is size - 2. Without zeros
    // in the text, c_str() hands it over whole.
    std::uniform_int_distribution<size_t> length(0, 40), pick(0, sizeof alphabet - 2);
    std::string text(length(random), ' ');
    for (char& c : text)
        c = alphabet[pick(random)];
    return text;
}

// Texts never crash the parsers, and whatever they accept is a valid value.
TEST(DateTimeDamage, RandomTextsAreReadOrRefused)
{
    // A zone with summer time makes local conversions face skipped and repeated hours as well.
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        std::string text = RandomText(random);
        CVKDateTime v;
        if (v.SetDateTimeGMT(text.c_str())) {
            EXPECT_TRUE(v.IsDateTimeSet()) << text;
        }
        // The results are ignored on purpose: here the calls only have to return.
        v.SetDateTimeLocal(text.c_str());
        v.SetDateTimeFromSoap(text.c_str());
        CVKDate d;
        if (d.SetDateSoapFormat(text.c_str())) {
            EXPECT_EQ(d.GetSecondsFromMidnightGMT(), 0u) << text;
        }
        CVKTime t;
        if (t.SetTimeFrom16CharFormat(CKRString(CKRString::kConstructUTF8, text.c_str()))) {
            EXPECT_TRUE(t.isValid()) << text;
        }
    }
}

// Random stored bodies: the list and mediator readers never read past the
// body or allocate for an impossible count; strict buffers throw the int 0.
TEST(DateTimeDamage, RandomBodiesNeverOverrun)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 64);
    for (int i = 0; i < 5000; ++i) {
        CKRReqBuffer buffer;
        int n = length(random);
        for (int k = 0; k < n; ++k)
            buffer += static_cast<unsigned char>(byte(random));
        for (bool strict : {false, true}) {
            // Both readers start at the same position, so it is set again before the second one.
            buffer.m_nPosition = 11;
            buffer.m_bStrict = strict;
            CVKDateTimeList list;
            try {
                list.ReadFromReqBuffer(buffer);
            } catch (int signal) {
                EXPECT_TRUE(strict);
                EXPECT_EQ(signal, 0);
            }
            // An entry needs at least nine bytes, so 64 bytes can hold no more than 7. The list
            // lives outside the try block, so this also holds after a throw.
            EXPECT_LE(list.GetCount(), static_cast<unsigned int>(n) / 9);
            buffer.m_nPosition = 11;
            CSCMDateTimeMediator m(kSCMDTMediatorDateSaved, kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0, 0,
                                   nullptr);
            try {
                m.ReadMembersFromReqBuffer(buffer);
                // The caller owns the created value; deleting is harmless if none was made.
                delete m.CreateDefaultValueFromSavedSettings();
                m.GenerateValueDisplayString(true, kSummaryContextCurrent);
            } catch (int signal) {
                EXPECT_TRUE(strict);
                EXPECT_EQ(signal, 0);
            }
        }
    }
}

}  // namespace
