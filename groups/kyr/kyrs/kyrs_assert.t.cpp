/*
 * Tests what happens after a violation handler returns, what the default handler prints before it
 * aborts, and how handlers are swapped. A capturing log handler and a counting violation handler
 * write to globals that the first test inspects. Tests that replace a handler put the previous one
 * back at the end, since handlers are process-wide.
 */
#include <kyrs_assert.h>

#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_logged;
int                      g_handlerCalls = 0;

void captureLog(int severity, const char *file, int line, const char *text)
{
    // Joins the parts as "severity file:line text", the form that the searches below expect.
    g_logged.push_back(std::to_string(severity) + " " + file + ":"
                       + std::to_string(line) + " " + text);
}

void returningHandler(const char *, const char *, int)
{
    ++g_handlerCalls;
}

// The failure count is process-wide, so this is the only test of this
// executable that lets a violation handler return.
TEST(AssertTest, ReturningHandlerIsReportedAtPowerOfTwoCountsOnly)
{
    // The expected reports depend on the absolute count, so the test must start from 0.
    ASSERT_EQ(0, kyrs::Assert::failureCount());
    kyrs::Log::MessageHandler previousLog =
                                   kyrs::Log::setMessageHandler(&captureLog);
    kyrs::Assert::ViolationHandler previous =
                     kyrs::Assert::setViolationHandler(&returningHandler);

    for (int failure = 1; failure <= 8; ++failure) {
        g_logged.clear();
        // The condition is false for every value in the loop, and its source text appears in the
        // message.
        KYRS_ASSERT_OPT(failure < 0);
        const bool reported = failure == 1 || failure == 2 || failure == 4
                           || failure == 8;
        if (reported) {
            // A reported failure gives two messages: the failed expression, then the complaint
            // about the handler that returned.
            ASSERT_EQ(2u, g_logged.size()) << "failure " << failure;
            EXPECT_NE(std::string::npos,
                      g_logged[0].find("KYRS_ASSERT failure: 'failure < 0'"))
                << g_logged[0];
            // Position 0 means that the message starts with this text, so the severity is checked
            // as well.
            EXPECT_EQ(0u, g_logged[0].find("1 kyrs_assert.t.cpp:"))
                << g_logged[0];
            EXPECT_EQ(0u, g_logged[1].find(
                              "1 kyrs_assert:163 Bad 'kyrs_assert' "
                              "configuration: violation handler at "))
                << g_logged[1];
            EXPECT_NE(std::string::npos, g_logged[1].find("must not return."));
        }
        else {
            EXPECT_TRUE(g_logged.empty()) << "failure " << failure;
        }
    }
    EXPECT_EQ(8, g_handlerCalls);
    EXPECT_EQ(8, kyrs::Assert::failureCount());

    // With the threshold at 0 the 16th failure reaches nobody: neither the
    // report (severity 1) nor the configuration warning.
    kyrs::Log::setSeverityThreshold(0);
    g_logged.clear();
    // Of the counts 9 to 16 only 16 is a power of two, so only there does the threshold do the
    // silencing.
    for (int failure = 9; failure <= 16; ++failure) {
        KYRS_ASSERT_OPT(failure < 0);
    }
    EXPECT_TRUE(g_logged.empty());
    // Severity 0 still passes a threshold of 0, which proves that the capture was working while
    // nothing arrived.
    kyrs::Log::logFormatted(0, "f", 1, "fatal only");
    EXPECT_EQ(1u, g_logged.size());

    kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_WARN);
    kyrs::Assert::setViolationHandler(previous);
    kyrs::Log::setMessageHandler(previousLog);
}

TEST(AssertDeathTest, DefaultHandlerLogsAndAborts)
{
    // The death checks run the statement in a child process and match its error output against a
    // regular expression, hence the escaped parentheses.
    EXPECT_DEATH(kyrs::Assert::failByAbort(nullptr, "f.cpp", 3),
                 "ERROR f.cpp:3 Assertion failed: "
                 "\\(\\* Unspecified Expression Text \\*\\)");
    // The file name is printed before the text, so its placeholder comes first in the pattern.
    EXPECT_DEATH(kyrs::Assert::failByAbort("", nullptr, 3),
                 "Unspecified File Name.*Empty Expression Text");
    EXPECT_DEATH(KYRS_ASSERT_OPT(1 + 1 == 3),
                 "Assertion failed: 1 \\+ 1 == 3");
}

TEST(AssertTest, SettingNullRestoresTheDefaultHandler)
{
    kyrs::Assert::ViolationHandler previous =
                     kyrs::Assert::setViolationHandler(&returningHandler);
    // The setter returns the handler being replaced, not the one it installs.
    EXPECT_EQ(&returningHandler, kyrs::Assert::setViolationHandler(nullptr));
    EXPECT_EQ(&kyrs::Assert::failByAbort, kyrs::Assert::violationHandler());
    kyrs::Assert::setViolationHandler(previous);
}

}  // close unnamed namespace
