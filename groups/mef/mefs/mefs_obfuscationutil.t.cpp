#include <mefs_obfuscationutil.h>
#include <mefs_obfuscatingformatter.h>

#include <kivl_record.h>

#include <kemb_base64encoder.h>
#include <kemb_base64parser.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using mefs::ObfuscationUtil;

std::string obfuscated(std::string_view text)
{
    std::ostringstream out;
    EXPECT_EQ(0, ObfuscationUtil::obfuscate(out, text));
    return out.str();
}

TEST(ObfuscationUtilTest, EmptyTextIsTheVersionByteAlone)
{
    EXPECT_EQ("AA==\n", obfuscated(""));
    std::ostringstream out;
    EXPECT_EQ(0, ObfuscationUtil::deobfuscate(out, "AA=="));
    EXPECT_EQ("", out.str());
}

TEST(ObfuscationUtilTest, RoundTripsEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // A known line pins the table: files must stay readable across builds.
    EXPECT_EQ("AKJJ\n", obfuscated("ab"));
    const std::string cases[] = {"a", "ab", "abc", "user logged in\n",
                                 std::string("\0\xff", 2), all};
    for (const std::string &text : cases) {
        const std::string line = obfuscated(text);
        EXPECT_EQ(line.size() - 1, line.find('\n')) << "exactly one line";
        EXPECT_EQ((text.size() + 1 + 2) / 3 * 4 + 1, line.size());
        for (const std::string &input : {line, line.substr(0, line.size() - 1)}) {
            std::ostringstream out;
            EXPECT_EQ(0, ObfuscationUtil::deobfuscate(out, input));
            EXPECT_EQ(text, out.str());
        }
    }
}

TEST(ObfuscationUtilTest, RejectsBadInputWithoutWriting)
{
    const struct {
        const char *line;
        int         rc;
    } cases[] = {
        {"", -2},
        {" \t\r\n", -2},
        {"AQ==", -3},         // version 1
        {"AA=", -1},          // short padding
        {"AA===", -1},        // too much padding
        {"A", -1},            // a lone character
        {"AA==AA==", -1},     // data after padding
        {"AB==", -1},         // bits no byte holds
        {"A*A=", -1},         // outside the alphabet
        {"-_==", -1},         // the URL alphabet is not this one
    };
    for (const auto &c : cases) {
        std::ostringstream out;
        EXPECT_EQ(c.rc, ObfuscationUtil::deobfuscate(out, c.line)) << c.line;
        EXPECT_EQ("", out.str()) << c.line;
    }
    std::ostringstream out;
    EXPECT_EQ(0, ObfuscationUtil::deobfuscate(out, " A A\n= = "))
        << "white space is skipped anywhere";
}

TEST(ObfuscatingFormatterTest, OneMaskedLinePerRecord)
{
    kivl_Record record;
    record.fixedFields().setMessage("first\nsecond\n");
    mefs::ObfuscatingFormatter formatter(
        [](std::ostream &stream, const kivl_Record &r) {
            stream << "[" << r.fixedFields().message() << "]\n" << 1234567;
        });
    std::ostringstream file;
    formatter(file, record);
    const std::string line = file.str();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.size() - 1, line.find('\n'));
    std::ostringstream text;
    EXPECT_EQ(0, ObfuscationUtil::deobfuscate(text, line));
    EXPECT_EQ("[first\nsecond\n]\n1234567", text.str());

    mefs::ObfuscatingFormatter empty{mefs::ObfuscatingFormatter::RecordFormatter()};
    EXPECT_THROW(empty(file, record), std::bad_function_call);
}

// Lines are the system's base64: on lines good and bad the codes follow the
// push parser's verdict and what the line holds, and re-masking gives the
// canonical encoding.
TEST(ObfuscationUtilTest, AgreesWithTheSystemBase64)
{
    const char *const lines[] = {
        "", "AA==", "AA=", "AA===", "AQ==", "A", "AA==AA==", "AB==", "A*A=",
        "-_==", " A A\n= = ", "AAE=", "AAEC", "AAECAw==", "AAECAw", "AAE",
        "\vAA\f==\r", "AA==\n\n", "AAAA", "=AAA", "AA=A", "AP//",
    };
    for (const char *line : lines) {
        std::string            bytes;
        kemb::Base64Parser<std::string> parser;
        parser.beginParse(&bytes);
        const std::string_view text(line);
        const bool valid = 0 == parser.pushCharacters(text.data(),
                                                      text.data() + text.size())
                        && 0 == parser.endParse();
        const int expected = !valid             ? -1
                           : bytes.empty()      ? -2
                           : bytes[0] != '\0' ? -3
                                                : 0;
        std::ostringstream out;
        EXPECT_EQ(expected, ObfuscationUtil::deobfuscate(out, text)) << line;
        if (expected == 0) {
            // Re-masking gives the codec's canonical encoding of the bytes.
            std::string canonical(
                kemb::Base64Encoder().encodedLength(bytes.size()), '\0');
            kemb::Base64Encoder().encode(canonical.data(), bytes.data(),
                                           bytes.size());
            EXPECT_EQ(canonical + "\n", obfuscated(out.str())) << line;
        }
    }
}

}  // close unnamed namespace
