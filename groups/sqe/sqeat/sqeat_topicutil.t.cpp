/*
 * Tests the topic conversions from both ends: strings are turned into headers and back, header
 * bytes are inspected directly, and bad strings are matched to their result codes. The last test
 * compares both printed forms for invalid, tagless and tagged topics. A fixture sets up a logger
 * manager with a test observer around each test and supplies two helpers, one for the topic string
 * and one for a tag's raw bytes.
 */
#include <sqeat_topicutil.h>

#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

using sqep::ProtocolUtil;
using sqep::TopicBuffer;
using sqeat::TopicUtil;

// GoogleTest builds a new fixture for each test, so each one gets its own observer and logger
// manager.
class TopicUtilTest : public ::testing::Test {
  protected:
    TopicUtilTest()
    : d_manager(&d_observer, levels())
    {
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    static std::string text(const TopicBuffer &topic)
    {
        // Starting from "junk" shows that toString replaces the old text instead of appending to
        // it.
        std::string result = "junk";
        TopicUtil::toString(&result, topic);
        return result;
    }

    // Built from pointer and length, since a tag's bytes may include zeros and need no terminator.
    static std::string tag(const TopicBuffer &topic, int index)
    {
        return std::string(ProtocolUtil::tagData(topic.data(), index),
                           ProtocolUtil::tagLength(topic.data(), index));
    }

    // Must stay above d_manager: members are built in declaration order and destroyed in reverse,
    // so the observer outlives the manager that was given its address.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(TopicUtilTest, RoundTrips)
{
    // The expected strings show what is normalised: a missing version becomes 1.0, the prefix and
    // hex digits become lower case, tags come out ordered by id (9, 3 as 3, 9), and tag 257
    // becomes 1.
    const struct {
        const char *in;
        const char *out;
    } k_CASES[] = {
        {"//kvo/mbus/#5", "//kvo/mbus/#5:1.0"},
        {"//KVO/Mbus/#5:1.0", "//kvo/mbus/#5:1.0"},
        {"//kvo/mbus/#42:2.5?#7=%0a%FF", "//kvo/mbus/#42:2.5?#7=%0a%ff"},
        {"//kvo/mbus/#3?#9=b&#3=a", "//kvo/mbus/#3:1.0?#3=%61&#9=%62"},
        {"//kvo/mbus/#3?#1", "//kvo/mbus/#3:1.0?#1="},
        {"//kvo/mbus/#-5", "//kvo/mbus/#4294967291:1.0"},
        {"//kvo/mbus/#+7:3", "//kvo/mbus/#7:3.0"},
        {"//kvo/mbus/#1?#257=x", "//kvo/mbus/#1:1.0?#1=%78"},
    };
    for (const auto &c : k_CASES) {
        TopicBuffer topic;
        ASSERT_EQ(0, TopicUtil::fromString(&topic, c.in)) << c.in;
        EXPECT_EQ(c.out, text(topic)) << c.in;
        // A larger id, such as 4294967291 from "#-5", is above the signed range that parseId
        // accepts, so its string cannot be read back.
        if (topic.topicId() <= 0x7FFFFFFFu) {  // printed unsigned
            TopicBuffer again;
            ASSERT_EQ(0, TopicUtil::fromString(&again, text(topic))) << c.in;
            EXPECT_EQ(topic, again) << c.in;
        }
    }
}

TEST_F(TopicUtilTest, HeaderFields)
{
    TopicBuffer topic;
    ASSERT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#5"));
    EXPECT_EQ(5u, topic.topicId());
    EXPECT_EQ(8, ProtocolUtil::fixedHeaderSize(topic.data()));
    EXPECT_EQ(0, topic.numTags());

    ASSERT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#5:2.3?#1=#-2"));
    // Any version but 1.0 adds a 4-byte word, so the fixed part grows from 8 to 12 bytes.
    EXPECT_EQ(12, ProtocolUtil::fixedHeaderSize(topic.data()));
    // The word is major * 1000 + minor, here 2003 or 0x07D3, stored most significant byte first
    // after the first 8 bytes. The explicit length keeps the leading zeros.
    EXPECT_EQ(std::string("\0\0\x07\xD3", 4), std::string(topic.data() + 8, 4));
    // A tag value written as "#" and a number is stored as 8 bytes, least significant first, so -2
    // starts with FE.
    EXPECT_EQ(std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), tag(topic, 0));

    // 1000.0 does not fit 16 bits whole: truncated, as the wire has it.
    ASSERT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#5:66.0"));
    int major = 0;
    int minor = 0;
    ProtocolUtil::version(topic.data(), &major, &minor);
    EXPECT_EQ(0, major);
    EXPECT_EQ(464, minor);  // 66000 & 0xFFFF = 464

    // Versions too large for an int saturate and wrap into 16 bits.
    ASSERT_EQ(0, TopicUtil::fromString(
                     &topic, "//kvo/mbus/#5:99999999999.99999999999"));
    ProtocolUtil::version(topic.data(), &major, &minor);
    // Worked out in unsigned arithmetic, where overflow wraps. The low 16 bits are 64535, so the
    // version reads back as 64.535.
    const std::uint32_t word =
        (std::uint32_t(INT_MAX) * 1000u + std::uint32_t(INT_MAX)) & 0xFFFFu;
    EXPECT_EQ(int(word / 1000), major);
    EXPECT_EQ(int(word % 1000), minor);

    // Minus one is stored as all ones, which isValid() rejects; fromString still returns 0,
    // because it does not check the id it built.
    ASSERT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#-1"));
    EXPECT_EQ(0xFFFFFFFFu, topic.topicId());
    EXPECT_FALSE(topic.isValid());
    ASSERT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#0"));
    EXPECT_EQ(0u, topic.topicId());
}

TEST_F(TopicUtilTest, Failures)
{
    // "#" alone and "#2147483648" fail inside the number parser, whereas "#5x" fails the check for
    // leftover characters. In "#1=a,b" the second value comes as another tag with id 1, hence the
    // duplicate result.
    const struct {
        const char *text;
        int         rc;
    } k_CASES[] = {
        {"/kvo/mbus/#5", -1},
        {"//kvo/mbus/x", -1},
        {"//kvo/mbus/#", 1},
        {"//kvo/mbus/#5x", -1},
        {"//kvo/mbus/#2147483648", 1},
        {"//kvo/mbus/#-2147483648", 0},
        {"//kvo/mbus/#00000000005", 0},
        {"//kvo/mbus/#000000000005", -1},  // 13 characters
        {"//kvo/mbus/#5?x=1", -1},
        {"//kvo/mbus/#5?#1=a,b", -2},
        {"//kvo/mbus/#5?#1=a&#1=b", -2},
    };
    for (const auto &c : k_CASES) {
        TopicBuffer topic;
        const int   rc = TopicUtil::fromString(&topic, c.text);
        // A positive `rc` in the table stands for "some non-zero code"; the other rows must match
        // exactly.
        if (c.rc > 0) {  // the number parser's own non-zero code
            EXPECT_NE(0, rc) << c.text;
        }
        else {
            EXPECT_EQ(c.rc, rc) << c.text;
        }
    }

    // A bad value ends the tags and the topic is still built.
    TopicBuffer topic;
    // "%0g" is not a hex escape, so the loop stops at tag 2 and tag 3 is not reached either.
    EXPECT_EQ(0, TopicUtil::fromString(&topic, "//kvo/mbus/#5?#1=a&#2=%0g&#3=c"));
    EXPECT_EQ(1, topic.numTags());
    EXPECT_EQ("//kvo/mbus/#5:1.0?#1=%61", text(topic));

    // Too many tags.
    std::string many = "//kvo/mbus/#5?";
    // Builds 64 distinct ids, so the failure comes from lack of room and not from a duplicate.
    for (int i = 0; i < 64; ++i) {
        many += (i ? "&#" : "#") + std::to_string(i);
    }
    EXPECT_EQ(-1, TopicUtil::fromString(&topic, many));
}

TEST_F(TopicUtilTest, TextForms)
{
    const auto printed = [](const TopicBuffer &topic) {
        std::ostringstream out;
        TopicUtil::print(out, topic);
        return out.str();
    };
    const auto detailed = [](const TopicBuffer &topic) {
        std::ostringstream out;
        TopicUtil::printDetailed(out, topic);
        return out.str();
    };
    TopicBuffer topic;
    EXPECT_EQ("Topic (INVALID)", printed(topic));
    // The id of a default-built buffer prints as -1 in signed form; the short form above replaces
    // the whole text instead.
    EXPECT_EQ("Topic -1:1.0, tags: ", detailed(topic));
    topic.reset(7);
    EXPECT_EQ("Topic 7:1.0, no tags", printed(topic));
    EXPECT_EQ("Topic 7:1.0", detailed(topic));

    // The values are 1, 2, 4, 8 and 3 bytes long, so each way of showing a size in the detailed
    // form is used once or more.
    ASSERT_EQ(0, TopicUtil::fromString(
                     &topic, "//kvo/mbus/#-3:2.1?#1=%ff&#2=%ff%fe&#3=%00%00%01%00"
                             "&#4=#-2&#5=ab\x01"));
    // The short form gives the bytes in stored order and upper-case hex, so the 8-byte -2 begins
    // with FE.
    EXPECT_EQ("Topic -3:2.1, tags: [id: 1, length: 1, data: FF]"
              " [id: 2, length: 2, data: FFFE]"
              " [id: 3, length: 4, data: 00000100]"
              " [id: 4, length: 8, data: FEFFFFFFFFFFFFFF]"
              " [id: 5, length: 3, data: 616201]",
              printed(topic));
    // Integers are read with the first byte as the most significant: 00 00 01 00 is 256, and FE
    // followed by seven FF is -(2^56 + 1). The 3-byte tag shows only its size and raw bytes, with
    // printable characters left as they are.
    EXPECT_EQ("Topic -3:2.1, tags: [Tag ID: 1; Size: 1 byte; As Integer: 255; "
              "Raw: \\xFF], "
              "[Tag ID: 2; Size: 2; As Integer: -2; Raw: \\xFF\\xFE], "
              "[Tag ID: 3; Size: 4; As Integer: 256; Raw: \\x00\\x00\\x01\\x00], "
              "[Tag ID: 4; Size: 8; As Integer: -72057594037927937; Raw: "
              "\\xFE\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF], "
              "[Tag ID: 5; Size: 3; Raw: ab\\x01]",
              detailed(topic));
}

}  // namespace
