/*
 * Checks the encoder against fixed vectors, several line widths and a round trip through the
 * parser. The tests share a helper that sizes the buffer from the predicted length and expects the
 * encoder to stop exactly at its end.
 */
#include <kemb_base64encoder.h>

#include <kemb_base64parser.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string &bytes, int maxLineLength)
{
    kemb::Base64Encoder encoder(maxLineLength);
    std::string           out(encoder.encodedLength(bytes.size()), '?');
    char *end = encoder.encode(out.data(), bytes.data(), bytes.size());
    EXPECT_EQ(out.data() + out.size(), end);
    return out;
}

TEST(Base64Encoder, Rfc4648Vectors)
{
    const char *vectors[][2] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &v : vectors) {
        EXPECT_EQ(v[1], encode(v[0], 0)) << v[0];
    }
}

TEST(Base64Encoder, LineBreaks)
{
    EXPECT_EQ("Zm9v\r\nYmFy", encode("foobar", 4));
    EXPECT_EQ("Zm9vYm\r\nFy", encode("foobar", 6));
    EXPECT_EQ("Zm9vYmFy", encode("foobar", 8));   // no break at the end
    // Breaks count characters, not groups, so they may split a group or stand before the padding.
    EXPECT_EQ("Zm\r\n9v\r\nYg\r\n==", encode("foob", 2));
}

TEST(Base64Encoder, RoundTripsThroughTheParser)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // Growing by one byte per round covers the lengths 1 to 300, and so each remainder modulo
        // 3.
        bytes += char(i * 7);
        // At 76, breaks appear from 58 bytes (80 characters) on, and the parser skips them as
        // blanks.
        for (int line : {0, 76}) {
            std::string                       text = encode(bytes, line);
            std::string                       back;
            kemb::Base64Parser<std::string> parser;
            parser.beginParse(&back);
            ASSERT_EQ(0, parser.pushCharacters(text.data(),
                                               text.data() + text.size()));
            ASSERT_EQ(0, parser.endParse());
            EXPECT_EQ(bytes, back);
        }
    }
}

}  // namespace
