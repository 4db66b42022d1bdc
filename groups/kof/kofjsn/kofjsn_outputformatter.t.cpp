/*
 * Compares the formatter's exact text in compact and pretty layout, and its result for a name that
 * cannot be written. Values are streamed directly between the formatter's calls, which works
 * because a formatter over a stream holds nothing back.
 */
#include <kofjsn_outputformatter.h>

#include <kofjsn_encoderoptions.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using kofjsn::EncoderOptions;
using kofjsn::OutputFormatter;

TEST(OutputFormatter, Compact)
{
    std::ostringstream out;
    OutputFormatter    formatter(out, nullptr);
    formatter.openObject();
    EXPECT_EQ(0, formatter.writeMemberName("a/b"));
    out << 1 << ',';
    EXPECT_EQ(0, formatter.writeMemberName("bytes"));
    EXPECT_EQ(0, formatter.writeBase64Value("ab", 2));
    formatter.closeObject();
    // The slash in the name comes out escaped as `\/`.
    EXPECT_EQ("{\"a\\/b\":1,\"bytes\":\"YWI=\"}", out.str());
    EXPECT_EQ(0, formatter.level());
}

TEST(OutputFormatter, Pretty)
{
    EncoderOptions options;
    options.setEncodingStyle(kofjsn::EncodingStyle::e_PRETTY);
    options.setSpacesPerLevel(-2);   // the magnitude counts
    options.setInitialIndentLevel(1);
    std::ostringstream out;
    OutputFormatter    formatter(out, &options);
    formatter.setIndentBeforeNextOpen(true);
    formatter.openObject();
    EXPECT_EQ(0, formatter.writeMemberName("a"));
    out << 1;
    formatter.closeObject();
    // Level 1 at two spaces indents the braces by 2, and the member one level deeper by 4.
    EXPECT_EQ("  {\n    \"a\" : 1\n  }", out.str());

    std::ostringstream bytes;
    OutputFormatter    second(bytes, &options);
    EXPECT_EQ(0, second.writeBase64Value("abc", 3));
    // Only the second byte string is indented, as the flag is off by default.
    second.setIndentBeforeNextOpen(true);
    EXPECT_EQ(0, second.writeBase64Value("", 0));
    EXPECT_EQ("\"YWJj\"  \"\"", bytes.str());
}

TEST(OutputFormatter, InvalidNameFails)
{
    std::ostringstream out;
    OutputFormatter    formatter(out, nullptr);
    // A lone lead byte is invalid UTF-8, refused before even the opening quote is written.
    EXPECT_NE(0, formatter.writeMemberName("\xC3"));
    EXPECT_EQ("", out.str());
}

}  // namespace
