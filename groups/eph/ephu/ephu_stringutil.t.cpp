/*
 * Checks the UTF-16 to UTF-8 conversion and the two text renderings of a 16-byte value. The
 * conversion tests share a fixture that captures log records, because a bad input shows twice: in
 * the status and in a single log record. The status adds 1 for an invalid code unit and 2 for
 * truncation, so 3 means both. The rendering tests check only the text and run without the
 * fixture.
 */
#include <ephu_stringutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

namespace {

const char k_CATEGORY[] = "sohl.stringconversionutil.cvtstrutf16toutf8";

class StringUtilTest : public ::testing::Test {
  protected:
    // Declared before the manager, which takes its address; members are destroyed in reverse
    // order, so the observer also outlives the manager.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager{&d_observer,
                                 kivl_LoggerManagerConfiguration()};
};

TEST_F(StringUtilTest, ConvertsValidTextWithoutLogging)
{
    const struct {
        const char16_t *utf16;
        const char     *utf8;
    } cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"caf\u00e9 \u4e2d", "caf\xc3\xa9 \xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair: one 4-byte sequence
    };
    for (const auto &c : cases) {
        // The old text shows that the result is replaced, not appended to, even when the input is
        // empty.
        std::string result = "old";
        EXPECT_EQ(0, ephu::StringUtil::utf16ToUtf8(&result, c.utf16, 0))
            << c.utf8;
        EXPECT_EQ(c.utf8, result);
    }
    EXPECT_EQ(0, d_observer.numPublications());
}

TEST_F(StringUtilTest, LoneSurrogateGivesQuestionMarkAndStatusOne)
{
    // A universal character name cannot name a surrogate, so the code unit is given by number and
    // the array carries its own terminating 0.
    const char16_t text[] = {u'a', 0xD800, u'b', 0};
    std::string    result;
    EXPECT_EQ(1, ephu::StringUtil::utf16ToUtf8(&result, text, 0));
    EXPECT_EQ("a?b", result);
    ASSERT_EQ(1, d_observer.numPublications());
    const auto record = d_observer.publication(0);
    EXPECT_EQ(k_CATEGORY, record.category);
    EXPECT_EQ(kivl_Severity::e_ERROR, record.severity);
    EXPECT_EQ("One or more input chars are invalid: numShortsWritten=4, "
              "numCharsWritten = 4, destination = \"a?b\".",
              record.message);
}

TEST_F(StringUtilTest, SmallHintTruncatesWithStatusTwo)
{
    // Three CJK characters need 10 bytes; a hint of 1 gives 8.
    std::string result;
    // Two characters take 6 bytes and the terminator 1, so 7 of the 8 are used. The third
    // character is dropped whole, not cut in the middle.
    EXPECT_EQ(2, ephu::StringUtil::utf16ToUtf8(&result, u"\u4e2d\u6587\u5b57",
                                               1));
    EXPECT_EQ("\xe4\xb8\xad\xe6\x96\x87", result);
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("destinationCapacity(8) < lenOfStringToCvt+NullTerm "
              "numShortsWritten = 7, numCharsWritten = 2, destination = "
              "\"\xe4\xb8\xad\xe6\x96\x87\").",
              d_observer.publication(0).message);
}

TEST_F(StringUtilTest, InvalidAndTruncatedGivesStatusThree)
{
    // The '?' takes 1 byte, two characters 6 and the terminator 1, which fills the 8 exactly; the
    // third character would make it 11.
    const char16_t text[] = {0xDC00, 0x4e2d, 0x4e2d, 0x4e2d, 0};
    std::string    result;
    EXPECT_EQ(3, ephu::StringUtil::utf16ToUtf8(&result, text, 1));
    EXPECT_EQ("?\xe4\xb8\xad\xe4\xb8\xad", result);
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("Some input chars are invalid and the destination "
              "capacity(8) is too small: numShortsWritten = 8, "
              "numCharsWritten = 3, "
              "destination = \"?\xe4\xb8\xad\xe4\xb8\xad\".",
              d_observer.publication(0).message);
}

TEST(StringUtilRenderTest, HexIsLowerCaseInByteOrder)
{
    // i * 17 repeats one hex digit, as in 3 * 17 = 0x33. The first three bytes are then replaced
    // to cover a leading zero and a letter digit after a zero.
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 17);
    }
    bytes[0] = 0x00;
    bytes[1] = 0x0A;
    bytes[2] = 0xFF;
    std::string result = "old";
    ephu::StringUtil::toHexString(&result, bytes);
    EXPECT_EQ("000aff33445566778899aabbccddeeff", result);
}

// 16 bytes are 128 bits: 21 characters carry 126 of them and the 22nd the last 2, followed by four
// zero bits. For 0xFF that is 110000, or 48, which is 'w'. No '=' padding follows.
TEST(StringUtilRenderTest, Base64UrlIsAlways22Characters)
{
    const struct {
        unsigned char fill;
        const char   *expected;
    } cases[] = {
        {0x00, "AAAAAAAAAAAAAAAAAAAAAA"},
        {0xFF, "_____________________w"},
        {0xFB, "-_v7-_v7-_v7-_v7-_v7-w"},  // '+' and '/' replaced
    };
    for (const auto &c : cases) {
        unsigned char bytes[16];
        std::fill(bytes, bytes + 16, c.fill);
        std::string result = "old";
        ephu::StringUtil::toBase64Url(&result, bytes);
        EXPECT_EQ(c.expected, result) << int(c.fill);
    }
    const unsigned char counting[16] = {0, 1, 2, 3, 4, 5, 6, 7,
                                        8, 9, 10, 11, 12, 13, 14, 15};
    std::string result;
    ephu::StringUtil::toBase64Url(&result, counting);
    EXPECT_EQ("AAECAwQFBgcICQoLDA0ODw", result);
}

}  // namespace
