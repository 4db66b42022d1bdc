/*
 * Checks the constant table for its size, for unique names, for a sample of values and for the
 * order in which the families follow each other.
 */
#include <vusa_gdiconstants.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vusa_gdiconstants_test {
namespace {

TEST(GdiConstantsTest, The342NamesOnceEachWithTheSystemsValues)
{
    const auto table = vusa::GdiConstants::table();
    EXPECT_EQ(342u, table.size());
    std::map<std::string, int> byName;
    for (const auto &entry : table) {
        // emplace() reports false when the name is already there, so a duplicate fails with its
        // name.
        EXPECT_TRUE(byName.emplace(entry.name, entry.value).second) << entry.name << " twice";
    }
    // NOMIRRORBITMAP is spelt as a difference because 2147483648 does not fit an int before the
    // minus applies.
    const std::map<std::string, int> known = {
        {"SRCCOPY", 13369376},        {"NOMIRRORBITMAP", -2147483647 - 1},
        {"CAPTUREBLT", 1073741824},   {"WHITENESS", 0x00FF0062},
        {"DMPAPER_A4", 9},            {"DMPAPER_LAST", 118},
        {"DMPAPER_PENV_10_ROTATED", 118}, {"DMBIN_LAST", 15},
        {"DMBIN_FIRST", 1},           {"DMBIN_ONLYONE", 1},
        {"DMBIN_UPPER", 1},           {"LOGPIXELSX", 88},
        {"LR_SHARED", 32768},         {"ERROR_INVALID_PARAMETER", 87},
        {"ILLUMINANT_TUNGSTEN", 1},   {"ILLUMINANT_DAYLIGHT", 3},
        {"ILLUMINANT_NTSC", 3},       {"ILLUMINANT_FLUORESCENT", 8},
        {"STRETCH_HALFTONE", 4},      {"DMDITHER_GRAYSCALE", 10},
    };
    for (const auto &[name, value] : known) {
        // Asserted first, because operator[] below would insert a missing name with the value 0.
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(value, byName[name]) << name;
    }
    // The families in registration order: each begins where the previous ends.
    const char *const starts[] = {"BLACKNESS", "BI_RGB", "DIB_PAL_COLORS", "DMORIENT_PORTRAIT",
                                  "DRIVERVERSION", "DT_CHARSTREAM", "CA_NEGATIVE",
                                  "BLACKONWHITE", "GM_COMPATIBLE", "IMAGE_BITMAP"};
    // at[i] is the index of starts[i]. BLACKNESS at 0 and BI_RGB at 17 mean 17 raster operations;
    // a constant inserted in one family shifts every later index.
    const std::size_t at[]      = {0, 17, 23, 25, 196, 233, 304, 319, 328, 330};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        EXPECT_EQ(starts[i], std::string(table[at[i]].name));
    }
    EXPECT_EQ("LR_VGACOLOR", std::string(table.back().name));
}

}  // namespace
}  // namespace vusa_gdiconstants_test
