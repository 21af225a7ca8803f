// The scrambler pairs of the user directory tables are part of the stored
// format: a row written with one pair reads back only with its level. The
// golden values pin every pair (a changed pad width or level changes the
// scrambled text), and each pair reads its own text back.
#include <gtest/gtest.h>

#include <string>

#include "KRScrambler.h"
#include "LSScramblerPairs.h"

TEST(LSScramblerPairs, EveryPairIsPinnedByItsGoldenValueAndReadsBack)
{
    const struct
    {
        const char* name;
        LSScramblerPair pair;
        const char* golden;
    } rows[] = {
        {"login name", kLSLoginNameScrambler, 
         "NELMPEEEBEPEDEDEPENEDENEPEDELEBEHENEDEJEPEDEHEJENEFEJEPEHMKMOEPMCENGGEFGEOOEJKCCR"},
        {"password", kLSPasswordScrambler, 
         "OEIMNMGMCMMEAMBMNEOMBEOMMEAMJMCMFEOMBEKMMEAMFMKMPMHEKENEEIJENMMOAEOOEEGOHGMEIKAGR"},
        {"old password", kLSOldPasswordScrambler, 
         "KMOMKMAMEMIMEMEMLMKMGEIMIMEMMMEMDMKMEEMMIMGMAMMMJMCMMEKMAIPELMKOHEIOCECOBGIEMKDGR"},
        {"communication password", kLSCommPasswordScrambler, 
         "LEPELEBEFEJEFEFEKELEHEJEJEFENEFECELEFENEJEHEBENEIEDENELEBMOMKELMGMBGDGDGCOIENKDCR"},
        {"directory-server bind name", kLSLDAPUsernameScrambler, 
         "IEMMJMCMHELEHEHEJEIMFEKMLEHEPEHEBEJMHEOEKEFEDMPELMBEOEJECMNMJMJMEEKOAEAOCGKEMKAGR"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SeedScramblerRandom(20241215);
        CKRString scrambled, clear;
        EncryptString("Secret-1", scrambled, static_cast<unsigned int>(row.pair.padWidth), row.pair.level);
        EXPECT_EQ(std::string(scrambled.GetSafeStringPtr()), row.golden);
        DecryptString(scrambled.GetSafeStringPtr(), clear, row.pair.level);
        EXPECT_EQ(std::string(clear.GetSafeStringPtr()), "Secret-1");
    }
}
