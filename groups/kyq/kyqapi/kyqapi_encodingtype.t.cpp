/*
 * Checks that every encoding name survives a round trip, that case is ignored, and that lengths
 * must match exactly.
 */
#include <kyqapi_encodingtype.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

typedef kyqapi::EncodingType Type;

TEST(EncodingTypeTest, NamesAndValuesGoBothWays)
{
    for (int value = Type::e_RAW; value <= Type::e_JSON; ++value) {
        const char *name   = Type::toAscii(value);
        // 7 is no enumerator but still within the enum's value range, so it shows whether
        // fromAscii wrote the result.
        Type::Value result = Type::Value(7);
        ASSERT_EQ(0, Type::fromAscii(&result, name, int(std::strlen(name))))
            << name;
        EXPECT_EQ(value, result) << name;
    }
    // 6 and -1 lie just outside the valid range 0 to 5.
    EXPECT_STREQ("(* UNKNOWN *)", Type::toAscii(6));
    EXPECT_STREQ("(* UNKNOWN *)", Type::toAscii(-1));
}

TEST(EncodingTypeTest, FromAsciiIgnoresCaseAndWantsTheWholeName)
{
    const struct {
        std::string name;
        int         rc;
        int         value;  // when rc is 0
    } cases[] = {
        {"json", 0, Type::e_JSON}, {"JsOn", 0, Type::e_JSON},
        {"jSON", 0, Type::e_JSON}, {"ber", 0, Type::e_BER},
        {"Xml", 0, Type::e_XML},   {"raw", 0, Type::e_RAW},
        {"konx", 0, Type::e_KONX}, {"KonM", 0, Type::e_KONM},
        {"JSO", -1, 0},            {"", -1, 0},
        {"JSONS", -1, 0},          {"BE", -1, 0},
        {"B\0R", -1, 0},           {"KON", -1, 0},
        {"xm1", -1, 0},            {"RAW ", -1, 0},
        {std::string("BER\0", 4), -1, 0},
    };
    for (const auto &c : cases) {
        Type::Value result = Type::Value(7);
        // Passing size() rather than relying on a terminator lets BER plus a NUL count as four
        // characters, which no name equals.
        EXPECT_EQ(c.rc, Type::fromAscii(&result, c.name.data(),
                                        int(c.name.size())))
            << '"' << c.name << '"';
        // A failed lookup must leave the initial 7 in place.
        EXPECT_EQ(c.rc == 0 ? c.value : 7, int(result))
            << '"' << c.name << '"';
    }
    // Only `length` characters count: the rest of the text is not read.
    Type::Value result = Type::Value(7);
    EXPECT_EQ(0, Type::fromAscii(&result, "xmlish", 3));
    EXPECT_EQ(Type::e_XML, result);
}

}  // namespace
