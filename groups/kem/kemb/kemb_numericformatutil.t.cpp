#include <kemb_numericformatutil.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using kemb::NumericFormatUtil;

TEST(NumericFormatUtilTest, FormatIntEndsBeforeTheEndPosition)
{
    struct { int value; const char *text; } cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {1000, "1000"},
        {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const auto &c : cases) {
        char buffer[20];
        std::memset(buffer, '#', sizeof buffer);
        const char *begin = NumericFormatUtil::formatInt(buffer, c.value, 15);
        EXPECT_EQ(c.text, std::string(begin, buffer + 15 - begin));
        EXPECT_EQ('#', buffer[15]) << "wrote past the end position";
        EXPECT_EQ('#', begin[-1]) << "wrote before the first character";
    }
}

TEST(NumericFormatUtilTest, FormatInt64FillsTheEndOfA26ByteBuffer)
{
    struct { std::int64_t value; const char *text; } cases[] = {
        {0, "0"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        char        buffer[NumericFormatUtil::k_INT64_BUFFER_SIZE];
        const char *begin = NumericFormatUtil::formatInt64(buffer, c.value);
        EXPECT_EQ(c.text, std::string(begin, buffer + sizeof buffer - begin));
    }
    char buffer[40];
    const char *begin = NumericFormatUtil::formatInt64(buffer, -5, 3);
    EXPECT_EQ(buffer + 1, begin);
    EXPECT_EQ("-5", std::string(begin, 2));
}

TEST(NumericFormatUtilTest, FormatIntToFieldCutsAtTenCharacters)
{
    struct { int value; const char *field; int length; bool terminated; }
        cases[] = {
        {0, "0", 1, true},
        {-123456789, "-123456789", 10, false},
        {123456789, "123456789", 9, true},
        {INT_MAX, "2147483647", 10, false},
        {INT_MIN, "-214748364", 11, false},
    };
    for (const auto &c : cases) {
        char field[12];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(c.length, NumericFormatUtil::formatIntToField(field,
                                                                c.value));
        const std::size_t n = std::strlen(c.field);
        EXPECT_EQ(c.field, std::string(field, n)) << c.value;
        EXPECT_EQ(c.terminated ? '\0' : '#', field[n]) << c.value;
        EXPECT_EQ('#', field[10]) << c.value;
    }
}

}  // namespace
