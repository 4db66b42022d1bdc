#include <vusu_bitmapinfoutil.h>

#include <gtest/gtest.h>

namespace {

TEST(BitmapInfoUtilTest, SizesColoursAndLayoutByBitCount)
{
    struct Case {
        WORD  bitCount;
        DWORD compression;
        DWORD colorsUsed;
        int   size;
        int   colors;
        bool  colorsArray;
        bool  masks;
    };
    const Case cases[] = {
        {1, BI_RGB, 0, 48, 2, true, false},
        {1, BI_RGB, 1, 48, 2, true, false},  // the full table whatever is used
        {4, BI_RGB, 3, 104, 16, true, false},
        {8, BI_RGB, 0, 1064, 256, true, false},
        {8, BI_RGB, 17, 1064, 256, true, false},
        {16, BI_RGB, 0, 40, 0, false, false},
        {16, BI_BITFIELDS, 0, 52, 0, false, true},
        {32, BI_BITFIELDS, 0, 52, 0, false, true},
        {32, BI_RGB, 5, 40, 0, false, false},
        {24, BI_RGB, 0, 40, 0, false, false},
        {24, BI_RGB, 3, 52, 3, true, false},
        {24, BI_BITFIELDS, 0, 40, 0, false, false},  // no masks at 24 bits
        {2, BI_RGB, 0, 40, 0, false, false},
        {0, BI_BITFIELDS, 0, 40, 0, false, false},
    };
    for (const Case &c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize        = sizeof header;
        header.biBitCount    = c.bitCount;
        header.biCompression = c.compression;
        header.biClrUsed     = c.colorsUsed;
        EXPECT_EQ(c.size, vusu::BitmapInfoUtil::bitmapInfoSize(header))
            << c.bitCount << " bits, compression " << c.compression << ", used " << c.colorsUsed;
        EXPECT_EQ(c.colors, vusu::BitmapInfoUtil::numColors(header)) << c.bitCount;
        EXPECT_EQ(c.colorsArray, vusu::BitmapInfoUtil::requiresColorsArray(header)) << c.bitCount;
        EXPECT_EQ(c.masks, vusu::BitmapInfoUtil::requiresMasks(header)) << c.bitCount;
    }
}

}  // close unnamed namespace
