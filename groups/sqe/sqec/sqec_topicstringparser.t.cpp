/*
 * Runs the topic string parser on literal strings and compares the split parts, the decoded tag
 * pairs and the exact log records. A fixture publishes everything logged into an observer, and
 * reading the errors also empties it, so each case sees just its own records and an empty list at
 * the end shows that the accepted inputs logged nothing. The tag tests walk the iterator as a
 * caller would, from `tags` through `isValid` and `next`. The last test swaps the process-wide
 * violation handler and has to put the previous one back.
 */
#include <sqec_topicstringparser.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using sqec::TopicStringParser;

class TopicStringParserTest : public ::testing::Test {
  protected:
    TopicStringParserTest()
    : d_manager(&d_observer, levels())
    {
    }

    // With both thresholds at TRACE, a record published at a milder level than ERROR would also
    // reach the observer and fail the severity check in `errors()`.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // The ERROR records of "SQE.C" since the last call.
    std::vector<std::string> errors()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "SQE.C") {
                // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, so it
                // does not compile in a function that returns a vector.
                EXPECT_EQ(kivl_Severity::e_ERROR, p.severity) << p.message;
                result.push_back(p.message);
            }
        }
        // Emptied on each call; otherwise the records of one table case would be counted again in
        // the next.
        d_observer.clear();
        return result;
    }

    // The (id, value) pairs of the tags of `text`.
    static std::vector<std::pair<std::string, std::string>>
    pairs(const std::string &text)
    {
        std::vector<std::pair<std::string, std::string>> result;
        // The parser keeps views into `text`. The reference parameter holds even a caller's
        // temporary alive until this function returns, so the whole walk reads valid characters.
        TopicStringParser parser(text);
        EXPECT_TRUE(parser.isValid()) << text;
        TopicStringParser::TagIterator it;
        for (parser.tags(&it); it.isValid(); it.next()) {
            // Both parts are copied, the value with its explicit size: a decoded integer contains
            // zero bytes, and `next()` decodes the following value into the same buffer.
            result.emplace_back(std::string(it.tagId()),
                                std::string(it.data(),
                                            std::size_t(it.dataSize())));
        }
        return result;
    }

    // Declared before the manager, which is given its address: members are built in this order and
    // destroyed in reverse, so the observer outlives its user.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(TopicStringParserTest, ValidStrings)
{
    // Empty version parts fall back one by one: ":.7" gives major 1 and minor 7. The name may
    // itself contain a slash ("a/b"), and a colon after the question mark belongs to the tags, so
    // "x:1.y" leaves the version at 1.0.
    const struct {
        const char *text;
        const char *topic;
        int         major;
        int         minor;
        const char *tags;
    } k_CASES[] = {
        {"//kvo/mbus/#5", "#5", 1, 0, ""},
        {"//KVO/MBUS/#5", "#5", 1, 0, ""},
        {"//Kvo/mBus/quotes", "quotes", 1, 0, ""},
        {"//kvo/mbus/#5:", "#5", 1, 0, ""},
        {"//kvo/mbus/#5:3", "#5", 3, 0, ""},
        {"//kvo/mbus/#5:.7", "#5", 1, 7, ""},
        {"//kvo/mbus/#5:2.17?#1=a", "#5", 2, 17, "#1=a"},
        {"//kvo/mbus/svc?", "svc", 1, 0, ""},
        {"//kvo/mbus/a/b", "a/b", 1, 0, ""},
        {"//kvo/mbus/#5?x:1.y", "#5", 1, 0, "x:1.y"},
    };
    for (const auto &c : k_CASES) {
        const std::string text = c.text;
        TopicStringParser parser(text);
        ASSERT_TRUE(parser.isValid()) << c.text;
        EXPECT_EQ(c.topic, parser.topic()) << c.text;
        EXPECT_EQ(c.major, parser.majorVersion()) << c.text;
        EXPECT_EQ(c.minor, parser.minorVersion()) << c.text;
        EXPECT_EQ(c.tags, parser.tagText()) << c.text;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(TopicStringParserTest, MalformedStringsLogTwoRecords)
{
    // Each string fails one syntactic check and gives that check's record first, then the general
    // one. In "#5:1:2" everything after the first colon is taken as the major version, so it is
    // the major and not the minor that is reported.
    const struct {
        const char *text;
        const char *record;
    } k_CASES[] = {
        {"", "Missing slashes at the beginning of topic string: "},
        {"/", "Missing slashes at the beginning of topic string: "},
        {"/kvo/mbus/#5", "Missing slashes at the beginning of topic string: "},
        {"//kvo", "Namespace field terminating slash is missing in topic "
                  "string: "},
        {"///mbus/#5", "Namespace field is empty in topic string: "},
        {"//kvo/mbus", "Service Name field termination slash is missing in "
                       "topic string: "},
        {"//kvo//#5", "Service Name field is empty in topic string: "},
        {"//kvo/mbus/?#1=a", "Topic field is empty in topic string: "},
        {"//kvo/mbus/:1", "Topic field is empty in topic string: "},
        {"//kvo/mbus/#5:x", "Major service version format is incorrect: "},
        {"//kvo/mbus/#5:1:2", "Major service version format is incorrect: "},
        {"//kvo/mbus/#5:1.2.3", "Minor service version format is incorrect: "},
        {"//kvo/mbus/#5:1.-2", "Minor service version format is incorrect: "},
    };
    for (const auto &c : k_CASES) {
        const std::string text = c.text;
        TopicStringParser parser(text);
        EXPECT_FALSE(parser.isValid()) << c.text;
        EXPECT_EQ((std::vector<std::string>{
                      std::string(c.record) + text,
                      "Incorrect topic string format: " + text}),
                  errors())
            << c.text;
    }

    // 127 digits are accepted (saturating), 128 are not.
    const std::string ok = "//kvo/mbus/#5:" + std::string(127, '9');
    TopicStringParser longMajor(ok);
    ASSERT_TRUE(longMajor.isValid());
    // Just the sign is checked: 127 nines do not fit an int, and a result that wrapped around
    // could be negative.
    EXPECT_LT(0, longMajor.majorVersion());
    const std::string bad = "//kvo/mbus/#5:1." + std::string(128, '1');
    EXPECT_FALSE(TopicStringParser(bad).isValid());
    EXPECT_EQ((std::vector<std::string>{
                  "Minor service version format is incorrect: " + bad,
                  "Incorrect topic string format: " + bad}),
              errors());
}

TEST_F(TopicStringParserTest, BusChecks)
{
    // A well-formed string for another bus gives a single record; the general "Incorrect topic
    // string format" record belongs to syntactic failures.
    const std::string ns = "//abc/mbus/#5";
    EXPECT_FALSE(TopicStringParser(ns).isValid());
    EXPECT_EQ(std::vector<std::string>{"Incorrect namespace field in topic "
                                       "string format: Namespace: abc"},
              errors());

    const std::string service = "//kvo/bus/#5";
    EXPECT_FALSE(TopicStringParser(service).isValid());
    EXPECT_EQ(std::vector<std::string>{"Incorrect servicename field in topic "
                                       "string format: ServiceName: bus"},
              errors());
}

TEST_F(TopicStringParserTest, TagPairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Pairs{{"#1", "a"}, {"#1", "b"}}), pairs("//kvo/mbus/#5?#1=a,b"));
    // A tag without a value still yields one pair, with size 0. That is distinct from the end of
    // the walk, which is size -1.
    EXPECT_EQ((Pairs{{"#1", ""}}), pairs("//kvo/mbus/#5?#1"));
    EXPECT_EQ((Pairs{{"#1", ""}, {"#2", "x"}}),
              pairs("//kvo/mbus/#5?#1&#2=x"));
    EXPECT_EQ((Pairs{{"#1", ""}, {"#2", ""}}),
              pairs("//kvo/mbus/#5?#1=&#2"));
    EXPECT_EQ((Pairs{{"#1", "a"}, {"#1", "b"}, {"#3", "c"}}),
              pairs("//kvo/mbus/#5?#1=a,b&#3=c"));
    EXPECT_EQ((Pairs{{"#1", "\x0a\xff"}}), pairs("//kvo/mbus/#5?#1=%0a%FF"));
    // -2 in two's complement is FE followed by seven FF bytes when the least significant byte
    // comes first.
    EXPECT_EQ((Pairs{{"#1", std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)}}),
              pairs("//kvo/mbus/#5?#1=#-2"));
    // The length is passed because the literal has embedded zeros; without it the string would end
    // after the first byte.
    EXPECT_EQ((Pairs{{"#1", std::string("\x05\0\0\0\0\0\0\0", 8)}}),
              pairs("//kvo/mbus/#5?#1=#+5"));
    EXPECT_EQ((Pairs{}), pairs("//kvo/mbus/#5?"));
    EXPECT_EQ((Pairs{}), pairs("//kvo/mbus/#5"));
    EXPECT_TRUE(errors().empty());
}

TEST_F(TopicStringParserTest, UndecodableValuesEndTheTags)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A value that cannot be decoded ends the walk, so in the first case "#3=c" is not reached.
    // Failed escapes log one record, failed integers none. 9223372036854775808 is one above the
    // largest signed 64-bit value, while its negative is the smallest one and fits.
    const struct {
        const char *text;
        Pairs       pairs;
        bool        logged;
    } k_CASES[] = {
        {"//kvo/mbus/#5?#1=a&#2=%0g&#3=c", {{"#1", "a"}}, true},
        {"//kvo/mbus/#5?#1=%0", {}, true},
        {"//kvo/mbus/#5?#1=%0a1", {}, true},
        {"//kvo/mbus/#5?#1=#x", {}, false},
        {"//kvo/mbus/#5?#1=#", {}, false},
        {"//kvo/mbus/#5?#1=#9223372036854775808", {}, false},
        {"//kvo/mbus/#5?#1=#-9223372036854775808",
         {{"#1", std::string("\0\0\0\0\0\0\0\x80", 8)}}, false},
        {"//kvo/mbus/#5?#1=#0000000000000000000001", {}, false},  // 23 long
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.pairs, pairs(c.text)) << c.text;
        const auto logged = errors();
        if (c.logged) {
            ASSERT_EQ(1u, logged.size()) << c.text;
            EXPECT_EQ(0u, logged[0].find("Failure to add new tag to the "
                                         "topic:  Tag value: %"))
                << logged[0];
        }
        else {
            EXPECT_TRUE(logged.empty()) << c.text;
        }
    }

    // 256 bytes of either form fit; 257 do not.
    std::string escaped;
    // The limit applies to decoded bytes: these 256 escapes are 768 characters of text and still
    // fill the buffer exactly.
    for (int i = 0; i < 256; ++i) {
        escaped += "%41";
    }
    ASSERT_EQ(1u, pairs("//kvo/mbus/#5?#1=" + escaped).size());
    EXPECT_EQ(0u, pairs("//kvo/mbus/#5?#1=" + escaped + "%41").size());
    EXPECT_EQ(1u, errors().size());
    ASSERT_EQ(1u, pairs("//kvo/mbus/#5?#1=" + std::string(256, 'z')).size());
    EXPECT_EQ(0u,
              pairs("//kvo/mbus/#5?#1=" + std::string(257, 'z')).size());
    EXPECT_TRUE(errors().empty());
}

// At namespace scope because the handler is a plain function pointer and can capture nothing.
std::vector<std::string> topicStringViolations;

void topicStringRecordViolation(const char *text, const char *, int)
{
    // Returns instead of aborting, so the code behind each violated check runs on and the test can
    // provoke several violations in a row.
    topicStringViolations.push_back(text);
}

TEST_F(TopicStringParserTest, Contracts)
{
    const auto previous =
        kyrs::Assert::setViolationHandler(&topicStringRecordViolation);
    topicStringViolations.clear();
    // Well formed but for another namespace, so the parser is invalid and `tags` below breaks its
    // precondition.
    const std::string              text = "//x/mbus/#5";
    TopicStringParser              parser(text);
    TopicStringParser::TagIterator it;
    parser.tags(&it);
    EXPECT_FALSE(it.isValid());
    it.next();
    int size = 0;
    TopicStringParser::TagIterator::decodeValue(nullptr, &size, "a");
    char value[256];
    TopicStringParser::TagIterator::decodeValue(value, nullptr, "a");
    kyrs::Assert::setViolationHandler(previous);
#ifndef NDEBUG
    // One entry for each of the four misuses, in call order. The list is compared just in builds
    // without NDEBUG.
    EXPECT_EQ((std::vector<std::string>{"d_isValid", "d_stringIterator",
                                        "value", "valueSize"}),
              topicStringViolations);
#endif
}

}  // namespace
