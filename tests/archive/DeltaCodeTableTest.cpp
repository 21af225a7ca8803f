/*
 * Pins the instruction code table, its reverse index, the table's encoded form and the address
 * cache to fixed expectations. The table maps a code to one or two instructions and the index maps
 * instructions back to a code, so the two have to agree. The cache test keeps one cache for
 * encoding and one for decoding, which stay in step only if both see the same addresses in the
 * same order.
 */
#include "DeltaCodeTable.h"
#include "DeltaCodeTableCodec.h"
#include "DeltaFormat.h"
#include "VcdiffDisasm.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DeltaCodeTable, DefaultTableEqualsRfc3284Table)
{
    const _DeltaTable_s* t = _deltaTblInit();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, _DeltaTablePtr);
    EXPECT_EQ(t->s_near, 4);
    EXPECT_EQ(t->s_same, 3);
    const auto rfc = vcdiff_test::RfcDefaultTable();
    ASSERT_EQ(rfc.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const _DeltaCode_s& c = t->code[i];
        const vcdiff_test::Code& r = rfc[size_t(i)];
        EXPECT_EQ(c.type1, r.type1) << "code " << i;
        EXPECT_EQ(c.size1, r.size1) << "code " << i;
        EXPECT_EQ(c.mode1, r.mode1) << "code " << i;
        EXPECT_EQ(c.type2, r.type2) << "code " << i;
        EXPECT_EQ(c.size2, r.size2) << "code " << i;
        EXPECT_EQ(c.mode2, r.mode2) << "code " << i;
    }
}

TEST(DeltaCodeTable, IndexIsTheReverseOfTheTable)
{
    const _DeltaTable_s* t = _deltaTblInit();
    const _DeltaIndex_s* ix = _deltaIdxInit();
    EXPECT_EQ(ix->run, 0);
    EXPECT_EQ(ix->add[0], 1);
    EXPECT_EQ(ix->add[17], 18);
    EXPECT_EQ(ix->copy[0][0], 19);
    // Each mode takes 16 codes, one with the size following and 15 for sizes 4 to 18, so mode 8
    // starts at 19 + 8 * 16 = 147 and its size 18 is 147 + 15 = 162.
    EXPECT_EQ(ix->copy[8][18], 162);
    EXPECT_EQ(ix->addCopy[0][1][4], 163);
    EXPECT_EQ(ix->addCopy[8][4][4], 246);
    EXPECT_EQ(ix->addCopy[6][1][5], -1);  // no ADD+COPY of 5 in a same mode
    EXPECT_EQ(ix->copyAdd[0][4][1], 247);
    EXPECT_EQ(ix->copyAdd[8][4][1], 255);
    EXPECT_EQ(ix->copyAdd[0][4][2], -1);
    for (int m = 0; m <= 8; ++m)
        for (int s = 4; s <= 18; ++s) {
            const _DeltaCode_s& c = t->code[ix->copy[m][s]];
            EXPECT_EQ(c.type1, DELTA_COPY);
            EXPECT_EQ(c.size1, s);
            EXPECT_EQ(c.mode1, m);
        }
}

TEST(DeltaCodeTable, TooManyCodesIsRefused)
{
    _DeltaSize_s big = deltaDefaultSize();
    big.copyAddAddMax[0] = 4;  // 3 more codes than 256
    _DeltaTable_s t;
    _DeltaIndex_s ix;
    EXPECT_EQ(deltaTblMake(big, 4, 3, t, ix), -1);
}

TEST(DeltaCodeTableCodec, RoundTripsTheDefaultAndAChangedTable)
{
    _DeltaTable_s table = *_deltaTblInit();
    uint8_t enc[4096];
    int n = codeTableEncode(table, enc, sizeof enc);
    ASSERT_GT(n, 2);
    EXPECT_LT(n, 64);  // the default against itself is nearly one COPY
    _DeltaTable_s back{};
    ASSERT_EQ(codeTableDecode(back, enc, uint32_t(n)), 0);
    EXPECT_EQ(std::memcmp(&back, &table, sizeof table), 0);

    // Code 200 lies in the ADD+COPY range 163 to 246, so its second size is in use. Changing
    // s_near as well makes the memcmp cover the cache sizes.
    table.code[200].size2 = 9;
    table.s_near = 5;
    n = codeTableEncode(table, enc, sizeof enc);
    ASSERT_GT(n, 0);
    ASSERT_EQ(codeTableDecode(back, enc, uint32_t(n)), 0);
    EXPECT_EQ(std::memcmp(&back, &table, sizeof table), 0);

    EXPECT_EQ(codeTableEncode(table, enc, 10), DELTA_ERR_TABLE_ENCODE);
    EXPECT_EQ(codeTableDecode(back, enc, 2), DELTA_ERR_TABLE_DECODE);
    // 0x40 is a value bit. The 0x80 continuation bit stays as it was, so the integer keeps its
    // byte count.
    enc[2] ^= 0x40;  // a different target length
    EXPECT_EQ(codeTableDecode(back, enc, uint32_t(n)), DELTA_ERR_TABLE_DECODE);
}

TEST(DeltaCache, ModeChoiceAndDecodingAgree)
{
    _DeltaCache_s enc, dec;
    cacheAreaInit(enc, 4, 3);
    cacheAreaInit(dec, 4, 3);
    std::vector<uint8_t> section;
    // Encoded length decides, not plain distance: for 150000 the address itself, the distance
    // 50000 and the offset 59980 from the closest near slot all take three bytes, and mode 0 wins
    // the tie. 160000 is 10000 above near slot 0, which takes two bytes, hence mode 2.
    std::vector<std::pair<uint32_t, uint32_t>> seq = {{127, 100000},    {5000, 5010},     {90000, 100000},
                                                       {90020, 190000}, {150000, 200000}, {160000, 200000},
                                                       {170000, 200000}, {180000, 200000}, {90000, 200000}};
    std::vector<int> modes;
    for (auto [a, here] : seq) {
        int mode;
        uint32_t v;
        cacheAreaSetAddr(enc, a, here, mode, v);
        modes.push_back(mode);
        if (mode < 6) {
            uint8_t buf[5];
            section.insert(section.end(), buf, deltaPutInt(buf, v));
        } else {
            section.push_back(uint8_t(v));
        }
    }
    // self for small addresses; here when the distance is shorter; a near slot
    // when the offset from it is shorter still; the same block once every near
    // slot lies above the address (90000 % 768 is in block 0).
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 1, 4, 0, 2, 3, 4, 6}));
    const uint8_t* p = section.data();
    const uint8_t* end = p + section.size();
    for (size_t i = 0; i < seq.size(); ++i)
        EXPECT_EQ(cacheAreaGetAddr(dec, p, end, seq[i].second, modes[i]), int64_t(seq[i].first)) << i;
    EXPECT_EQ(p, end);
    // With 4 near and 3 same the modes end at 8 (2 + 4 + 3 = 9 modes). The section is already used
    // up, so this status also shows that the mode is checked before a byte is asked for.
    EXPECT_EQ(cacheAreaGetAddr(dec, p, end, 10, 9), DELTA_ERR_BAD_SAME_ADDR);
    EXPECT_EQ(cacheAreaGetAddr(dec, p, end, 10, 0), DELTA_ERR_MALFORMED);  // section used up
}
