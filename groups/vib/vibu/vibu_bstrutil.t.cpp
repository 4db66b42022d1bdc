/*
 * Sends texts from UTF-8 to `BSTR` and back, then checks null, empty and malformed input by value
 * and by return code. Each string made is freed by the test.
 */
#include <vibu_bstrutil.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vibu::BstrUtil;

TEST(BstrUtilTest, RoundTripsText)
{
    // The explicit length 10 keeps the text after the embedded null; 700 characters need 1400
    // bytes as UTF-16, more than the 512 of the scratch allocator.
    const std::string cases[] = {
        "", "plain", "caf\xc3\xa9", "\xe2\x82\xac 5",
        "\xf0\x9f\x98\x80 astral",          // a surrogate pair
        std::string("nul\0inside", 10),
        std::string(700, 'x'),              // past the local buffer
    };
    for (const std::string &text : cases) {
        BSTR b = nullptr;
        ASSERT_EQ(0, BstrUtil::fromUtf8(&b, text)) << text;
        ASSERT_NE(nullptr, b) << "even the empty string is a BSTR";
        std::string back;
        EXPECT_EQ(0, BstrUtil::toUtf8(&back, b));
        EXPECT_EQ(text, back);
        SysFreeString(b);
    }
}

TEST(BstrUtilTest, NullAndEmpty)
{
    // Starts non-empty to prove that a null input clears old text.
    std::string out = "stale";
    EXPECT_EQ(0, BstrUtil::toUtf8(&out, nullptr));
    EXPECT_EQ("", out);

    BSTR b = nullptr;
    EXPECT_EQ(0, BstrUtil::fromUtf8(&b, ""));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, SysStringLen(b));
    SysFreeString(b);

    b = nullptr;
    EXPECT_EQ(0, BstrUtil::fromUtf8(&b, "\xf0\x9f\x98\x80"));
    EXPECT_EQ(2u, SysStringLen(b)) << "one astral character, two units";
    SysFreeString(b);
}

TEST(BstrUtilTest, InvalidInputIsReportedAndReplaced)
{
    BSTR b = nullptr;
    // The literal is split because "\xffb" would be read as one longer hex escape.
    EXPECT_NE(0, BstrUtil::fromUtf8(&b, "a\xff" "b"));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(u"a?b", std::u16string(b, SysStringLen(b)));
    SysFreeString(b);

    // A high surrogate followed by an ordinary letter has no partner, so it alone becomes '?' and
    // the y is kept.
    const char16_t lone[] = {u'x', char16_t(0xD800), u'y'};
    b = SysAllocStringLen(lone, 3);
    std::string out;
    EXPECT_NE(0, BstrUtil::toUtf8(&out, b));
    EXPECT_EQ("x?y", out);
    SysFreeString(b);
}

}  // close unnamed namespace
