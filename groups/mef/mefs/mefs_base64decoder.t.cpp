#include <mefs_base64decoder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mefs::Base64Decoder;

// Decodes `text` in pieces of `piece` characters (0: all at once); true
// with the bytes in `*out` when both operations succeed.
bool decode(std::string       *out,
            const std::string &text,
            Base64Decoder::SkipMode mode  = Base64Decoder::e_SKIP_UNRECOGNIZED,
            std::size_t        piece = 0)
{
    Base64Decoder     decoder(mode);
    std::vector<char> buffer(text.size() + 1);
    out->clear();
    const std::size_t step = piece ? piece : text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::size_t n = std::min(step, text.size() - at);
        int               numOut = -1, numIn = -1;
        const int rc = decoder.convert(buffer.data(), &numOut, &numIn,
                                       text.data() + at, text.data() + at + n);
        out->append(buffer.data(), std::size_t(numOut));
        if (rc != 0) {
            EXPECT_EQ(-1, rc);
            EXPECT_TRUE(decoder.isError());
            return false;
        }
        EXPECT_EQ(int(n), numIn);
    }
    int numOut = -1;
    if (0 != decoder.endConvert(buffer.data(), &numOut)) {
        EXPECT_TRUE(decoder.isError());
        return false;
    }
    EXPECT_EQ(0, numOut);
    EXPECT_TRUE(decoder.isDone());
    return true;
}

TEST(Base64DecoderTest, DecodesAndRefusesByTheRules)
{
    struct Case {
        const char *text;
        bool        ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"/w==", true, "\xff"},
        {"AAEC/f7/", true, std::string("\x00\x01\x02\xfd\xfe\xff", 6)},
        {" T W\r\nF u\t", true, "Man"},
        {"TW-F_u", true, "Man"},                       // URL-safe letters skipped
        {"T\x80W\xff" "Fu", true, "Man"},               // bytes above 127 skipped
        {"TQ==\n ", true, "M"},                        // skipped after padding
        {"TQ", false, ""},                             // 2-character group, unpadded
        {"TWE", false, ""},                            // 3-character group, unpadded
        {"T", false, ""},
        {"TWFuT", false, ""},
        {"T===", false, ""},                           // '=' after 1 character
        {"=", false, ""},
        {"TQ=", false, ""},                            // second '=' missing
        {"TQ=A", false, ""},
        {"TWE=A", false, ""},                          // letter after padding
        {"TQ===", false, ""},                          // third '='
        {"TR==", false, ""},                           // left-over bits not 0
        {"TWF=", false, ""},                           // left-over bits not 0
        {"-_8=", false, ""},                           // leaves "8="
        {"TWFu====", false, ""},
    };
    for (const Case &c : cases) {
        for (std::size_t piece : {std::size_t(0), std::size_t(1),
                                  std::size_t(3)}) {
            std::string out;
            const bool ok = decode(&out, c.text,
                                   Base64Decoder::e_SKIP_UNRECOGNIZED, piece);
            EXPECT_EQ(c.ok, ok) << "'" << c.text << "' piece " << piece;
            if (c.ok && ok) {
                EXPECT_EQ(c.bytes, out) << "'" << c.text << "'";
            }
        }
    }
}

TEST(Base64DecoderTest, SkipTableFollowsTheMode)
{
    Base64Decoder any(Base64Decoder::e_SKIP_UNRECOGNIZED);
    Base64Decoder blanks(Base64Decoder::e_SKIP_WHITESPACE);
    for (int c = 0; c < 256; ++c) {
        const bool data =
            c == '=' || kemb::Base64Alphabet::decode((unsigned char)c) >= 0;
        const bool blank = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(!data, any.isSkipped((unsigned char)c)) << c;
        EXPECT_EQ(blank, blanks.isSkipped((unsigned char)c)) << c;
    }
    std::string out;
    EXPECT_TRUE(decode(&out, " TW\nFu ", Base64Decoder::e_SKIP_WHITESPACE));
    EXPECT_EQ("Man", out);
    EXPECT_FALSE(decode(&out, "TW-Fu", Base64Decoder::e_SKIP_WHITESPACE));
    EXPECT_FALSE(decode(&out, "TWFu\x80", Base64Decoder::e_SKIP_WHITESPACE));
}

TEST(Base64DecoderTest, StaysFailedOrDoneUntilReset)
{
    Base64Decoder decoder;
    char          out[8];
    int           numOut = 0, numIn = 0;
    const char    bad[]  = "T=";
    EXPECT_EQ(-1, decoder.convert(out, &numOut, &numIn, bad, bad + 2));
    const char good[] = "TWFu";
    EXPECT_EQ(-1, decoder.convert(out, &numOut, &numIn, good, good + 4));
    EXPECT_EQ(-1, decoder.endConvert(out, &numOut));

    decoder.reset();
    EXPECT_FALSE(decoder.isError());
    EXPECT_EQ(0, decoder.convert(out, &numOut, &numIn, good, good + 4));
    EXPECT_EQ(3, numOut);
    EXPECT_EQ(4, numIn);
    EXPECT_EQ("Man", std::string(out, 3));
    EXPECT_EQ(0, decoder.endConvert(out, &numOut));
    EXPECT_EQ(0, decoder.endConvert(out, &numOut));  // again: still 0
    EXPECT_EQ(-1, decoder.convert(out, &numOut, &numIn, good, good + 4));
}

TEST(Base64DecoderTest, ReportsWhatWasConsumedBeforeAFailure)
{
    Base64Decoder decoder;
    char          out[16];
    int           numOut = -1, numIn = -1;
    const char    text[] = "TWFu TQ==A";
    EXPECT_EQ(-1, decoder.convert(out, &numOut, &numIn, text, text + 10));
    // "Man" and "M" came out before the letter after the padding.
    EXPECT_EQ(4, numOut);
    EXPECT_EQ("ManM", std::string(out, 4));
}

}  // namespace
