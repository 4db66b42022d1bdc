/*
 * Table-driven checks of the two text helpers: prefix removal, including that the result points
 * into its input, and UTF-8 appending through both the `std::string` and the `std::pmr::string`
 * overload.
 */
#include <meft_stringutil.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using meft::StringUtil;

TEST(StringUtilTest, StripPrefix)
{
    const struct {
        const char *text;
        const char *prefix;
        const char *rest;
    } k_CASES[] = {
        {"local://clock/sync", "local://", "clock/sync"},
        {"hv2.user", "hv2.", "user"},
        {"hv2.", "hv2.", ""},            // not strictly longer
        {"hv", "hv2.", ""},
        {"xhv2.user", "hv2.", ""},
        {"abc", "", "abc"},
        {"", "", ""},
    };
    // Both arguments convert from literals, so the returned views refer to static storage and stay
    // valid for the comparison.
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.rest, StringUtil::stripPrefix(c.text, c.prefix))
            << "'" << c.text << "' '" << c.prefix << "'";
    }
    // The rest is a view of the text, not a copy.
    const std::string text = "prefix-rest";
    // "prefix-" has 7 characters, so the view must start at offset 7 of the same buffer.
    EXPECT_EQ(text.data() + 7, StringUtil::stripPrefix(text, "prefix-").data());
}

TEST(StringUtilTest, AppendUtf8)
{
    const struct {
        unsigned    codePoint;
        int         rc;
        const char *bytes;
    } k_CASES[] = {
        {0x41, 0, "A"},
        {0xE9, 0, "\xC3\xA9"},
        {0x20AC, 0, "\xE2\x82\xAC"},
        {0x1F600, 0, "\xF0\x9F\x98\x80"},
        {0x10FFFF, 0, "\xF4\x8F\xBF\xBF"},
        {0x110000, -1, ""},
    };
    for (const auto &c : k_CASES) {
        // Starting from "x" shows that appending keeps what is there, and that 0x110000, one above
        // the limit, leaves the string at "x".
        std::string      text = "x";
        std::pmr::string pmrText("x");
        EXPECT_EQ(c.rc, StringUtil::appendUtf8(&text, c.codePoint))
            << std::hex << c.codePoint;
        EXPECT_EQ(c.rc, StringUtil::appendUtf8(&pmrText, c.codePoint));
        EXPECT_EQ(std::string("x") + c.bytes, text) << std::hex << c.codePoint;
        EXPECT_EQ(text, std::string(pmrText));
    }
}

}  // namespace
