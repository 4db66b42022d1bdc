/*
 * Checks the abort path with death tests and the review path by collecting log messages. Failure
 * handlers are installed only inside `EXPECT_EXIT` statements, which run in a child process, so
 * the test process keeps its default violation handler. The legacy datetime test instead routes
 * the base library in the test process itself, and therefore has to undo that before it ends.
 */
#include <kvocrashmon/kyrs/kyrs_assert.h>

#include <kemt_datetime.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kvocrashmon::kyrs::Assert;
using kvocrashmon::kyrs::Review;
using kvocrashmon::kyrs::ReviewRecord;
using kvocrashmon::kyrs::ViolationRecord;

// The low-level log's messages while a test runs, as
// "<severity> <file>:<line> <text>".
std::vector<std::string> s_messages;

// Flattens a message into one string so that a single comparison covers severity, place and text.
void collect(int severity, const char *file, int line, const char *text)
{
    s_messages.push_back(std::to_string(severity) + " " + file + ":" + std::to_string(line) + " "
                         + text);
}

// Redirects the low-level log for one test and then puts the previous handler back. Without that,
// later death tests would inherit `collect` and find no FATAL line on stderr, where they look for
// it.
class ReviewTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        s_messages.clear();
        d_previous = ::kyrs::Log::setMessageHandler(&collect);
    }
    void TearDown() override { ::kyrs::Log::setMessageHandler(d_previous); }

    ::kyrs::Log::MessageHandler d_previous = nullptr;
};

// Returns instead of ending the process, so that the tests can show the abort comes from the
// facility itself. It writes to stderr because that is the stream `EXPECT_EXIT` matches.
void printingHandler(const char *comment, const char *file, int line)
{
    std::fprintf(stderr, "handler called: %s %s %d\n", comment, file, line);
}

TEST(AssertTest, DefaultHandlerLogsFatalAndAborts)
{
    // Holds only while nothing has installed a handler in the test process itself.
    EXPECT_EQ(&Assert::reportAndAbort, Assert::violationHandler());
    const int numBytes = -1;
    // The macro turns the expression into text, so the message shows `0 <= numBytes` and not the
    // value -1. The anchors in the pattern rule out any further output.
    EXPECT_EXIT(KVOCRASHMON_ASSERT_OPT(0 <= numBytes), ::testing::KilledBySignal(SIGABRT),
                "^FATAL kyrs_assert\\.t\\.cpp:[0-9]+ Assertion failed: 0 <= numBytes\n$");
}

TEST(AssertTest, ReturningFailureHandlerStillAborts)
{
    // The pattern also fixes the order: the installed handler runs first, then the FATAL report.
    EXPECT_EXIT(
        {
            Assert::installFailureHandler(&printingHandler);
            Assert::invokeViolationHandler(ViolationRecord("x > 0", "a.cpp", 12, "OPT"));
        },
        ::testing::KilledBySignal(SIGABRT),
        "^handler called: x > 0 a\\.cpp 12\nFATAL a\\.cpp:12 Assertion failed: x > 0\n$");
    // This macro goes through `invokeViolationHandlerNoReturn`, the other entry point, which has
    // to give the same sequence.
    EXPECT_EXIT(
        {
            Assert::installFailureHandler(&printingHandler);
            KVOCRASHMON_ASSERT_INVOKE("Unreachable by design");
        },
        ::testing::KilledBySignal(SIGABRT),
        "^handler called: Unreachable by design kyrs_assert\\.t\\.cpp [0-9]+\n"
        "FATAL kyrs_assert\\.t\\.cpp:[0-9]+ Assertion failed: Unreachable by design\n$");
}

TEST(AssertTest, MissingTextsAreNamed)
{
    ViolationRecord violation("", "", 7, "OPT");
    // Null is written to the field directly because the constructor would store "" and the
    // unspecified placeholder would never be reached.
    violation.d_comment_p = nullptr;
    EXPECT_EXIT(Assert::invokeViolationHandler(violation), ::testing::KilledBySignal(SIGABRT),
                "^FATAL \\(\\* Empty File Name \\*\\):7 Assertion failed: "
                "\\(\\* Unspecified Comment Text \\*\\)\n$");
    violation.d_comment_p  = "";
    violation.d_fileName_p = nullptr;
    EXPECT_EXIT(Assert::reportAndAbort(violation), ::testing::KilledBySignal(SIGABRT),
                "^FATAL \\(\\* Unspecified File Name \\*\\):7 Assertion failed: "
                "\\(\\* Empty Comment Text \\*\\)\n$");

    const ViolationRecord fromNulls(nullptr, nullptr, 1, nullptr);
    EXPECT_STREQ("", fromNulls.d_comment_p);
    EXPECT_STREQ("", fromNulls.d_fileName_p);
    EXPECT_STREQ("", fromNulls.d_level_p);
}

TEST(AssertTest, BaseLibraryChecksEndInThisFacility)
{
    // A check of the base library, whose own handler would let it return,
    // reaches the installed failure handler and then aborts.
    EXPECT_EXIT(
        {
            Assert::installFailureHandler(&printingHandler);
            KYRS_ASSERT_OPT(1 == 2);
            std::fprintf(stderr, "went on\n");
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^handler called: 1 == 2 kyrs_assert\\.t\\.cpp [0-9]+\n"
        "FATAL kyrs_assert\\.t\\.cpp:[0-9]+ Assertion failed: 1 == 2\n$");
    // Routing alone leaves `reportAndAbort` as the violation handler, so the FATAL line stands by
    // itself. The null text and the empty file name must come through the adapter still distinct,
    // each with its own placeholder.
    EXPECT_EXIT(
        {
            Assert::routeBaseLibraryChecks();
            ::kyrs::Assert::invokeViolationHandler(nullptr, "", 3);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^FATAL \\(\\* Empty File Name \\*\\):3 Assertion failed: "
        "\\(\\* Unspecified Comment Text \\*\\)\n$");
}

TEST_F(ReviewTest, SiteReportsAtPowersOfTwo)
{
    int line = 0;
    // The macro's counter is static, so all ten passes share one site: counts 1, 2, 4 and 8 are
    // reported, and the rest, 9 and 10 included, stay silent.
    for (int i = 0; i < 10; ++i) {
        // The macro records the line it is expanded on, so this statement must stay directly above
        // it.
        line = __LINE__ + 1;
        KVOCRASHMON_REVIEW_INVOKE("suspicious value");
    }
    // The leading 1 is the ERROR severity as `collect` receives it.
    const std::string where = "1 kyrs_assert.t.cpp:" + std::to_string(line) + " ";
    const std::vector<std::string> expected = {
        where + "KYRS_REVIEW failure: (level:R-INV) 'suspicious value'",
        where + "KYRS_REVIEW failure: (level:R-INV) 'suspicious value'",
        where + "KYRS_REVIEW failure: (level:R-INV skipped:1) 'suspicious value'",
        where + "KYRS_REVIEW failure: (level:R-INV skipped:3) 'suspicious value'",
    };
    EXPECT_EQ(expected, s_messages);
}

TEST_F(ReviewTest, LegacyDatetimeReadsAreTheBaseLibrarysReviewSite)
{
    // Routing replaces the base library's check handler for the whole process, so the current one
    // is saved and put back before the results are examined.
    const ::kyrs::Assert::ViolationHandler checks = ::kyrs::Assert::violationHandler();
    Assert::routeBaseLibraryChecks();
    // Serial day 2 at 1 ms in the legacy form: the low word the day, the
    // high word the milliseconds.
    const kemt::Datetime old =
        kemt::Datetime::fromRepresentation(std::uint64_t(1) << 32 | 2u);
    // The site's counter lives as long as the process, so the exact counts expected below need
    // these to be its first legacy reads with routing on.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(2, old.serialDate());
    }
    // The setter hands back the handler it replaces, so one call both removes the review site and
    // shows that routing had installed one.
    const ::kemt::Datetime::LegacyReadHandler review =
        kemt::Datetime::setLegacyReadHandler(nullptr);
    ::kyrs::Assert::setViolationHandler(checks);
    EXPECT_NE(nullptr, review);

    // The site's own count: the 1st, 2nd, 4th and 8th read, at the place
    // of the read in the base library.
    ASSERT_EQ(4u, s_messages.size());
    const std::string text = "KYRS_REVIEW failure: (level:R-INV";
    const std::string comment = ") 'detected invalid 'kemt::Datetime''";
    // Position 0 means the message begins with this text; the line number after the colon is left
    // open.
    EXPECT_EQ(0u, s_messages[0].find("1 kemt_datetime:"));
    EXPECT_NE(std::string::npos, s_messages[0].find(text + comment)) << s_messages[0];
    EXPECT_NE(std::string::npos, s_messages[1].find(text + comment)) << s_messages[1];
    EXPECT_NE(std::string::npos, s_messages[2].find(text + " skipped:1" + comment))
        << s_messages[2];
    EXPECT_NE(std::string::npos, s_messages[3].find(text + " skipped:3" + comment))
        << s_messages[3];
}

TEST_F(ReviewTest, MissingTextsAreNamed)
{
    ReviewRecord review("c", "f.cpp", 9, "R-INV", 1);
    review.d_level_p = nullptr;
    Review::invokeReviewHandler(review);
    review.d_level_p    = "";
    review.d_comment_p  = nullptr;
    review.d_fileName_p = "";
    // 16 is a power of two and gives 16 - 8 - 1 = 7 skipped. The later 24 is not (24 & 23 is 16),
    // so the third call adds no message.
    review.d_count      = 16;
    Review::reportToLog(review);
    review.d_count = 24;
    Review::reportToLog(review);
    const std::vector<std::string> expected = {
        "1 f.cpp:9 KYRS_REVIEW failure: (level:(* Unspecified Level *)) 'c'",
        "1 (* Empty File Name *):9 KYRS_REVIEW failure: (level:(* Empty Level *) skipped:7) "
        "'(* Unspecified Comment Text *)'",
    };
    EXPECT_EQ(expected, s_messages);
}

TEST(ReviewCountTest, CounterWrapsBeforeItOverflows)
{
    std::atomic<int> counter{0};
    EXPECT_EQ(1, Review::nextCount(&counter));
    EXPECT_EQ(2, Review::nextCount(&counter));
    // One below the limit: the next call reaches 0x40000000 and drops by 0x20000000, so the
    // returned and the stored count agree, and counting goes on from there.
    counter = 0x3fffffff;
    EXPECT_EQ(0x20000000, Review::nextCount(&counter));
    EXPECT_EQ(0x20000000, counter.load());
    EXPECT_EQ(0x20000001, Review::nextCount(&counter));
}

}  // close unnamed namespace
