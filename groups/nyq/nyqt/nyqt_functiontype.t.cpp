#include <nyqt_functiontype.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nyqt_functiontype_t {
namespace {

TEST(FunctionTypeTest, NamesAndNumbersRoundTrip)
{
    const char *const names[] = {"FUNCTION",       "CONSTRUCTOR",  "SHUTDOWN",
                                 "TRANSACT_BEGIN", "TRANSACT_END", "PROFILER",
                                 "MARKER"};
    for (int type = 0; type < 7; ++type) {
        EXPECT_STREQ(names[type], nyqt::FunctionType::toString(type));
        int result = -1;
        EXPECT_EQ(0, nyqt::FunctionType::fromString(
                         &result, names[type], int(std::strlen(names[type]))));
        EXPECT_EQ(type, result) << names[type];
    }
    EXPECT_STREQ("", nyqt::FunctionType::toString(7));
    EXPECT_STREQ("", nyqt::FunctionType::toString(-1));
}

TEST(FunctionTypeTest, FromStringNeedsTheExactNameAndStoresNothingOtherwise)
{
    const std::string texts[] = {"function", "FUNCTION ", "FUNCTIO", "",
                                 "MARKERS", "Marker"};
    for (const std::string &text : texts) {
        int result = 42;
        EXPECT_NE(0, nyqt::FunctionType::fromString(&result, text.data(),
                                                    int(text.size())))
            << "'" << text << "'";
        EXPECT_EQ(42, result) << "'" << text << "'";
    }
    // The length decides, not a terminating zero.
    int result = -1;
    EXPECT_EQ(0, nyqt::FunctionType::fromString(&result, "MARKERX", 6));
    EXPECT_EQ(nyqt::FunctionType::e_MARKER, result);
}

}  // namespace
}  // namespace nyqt_functiontype_t
