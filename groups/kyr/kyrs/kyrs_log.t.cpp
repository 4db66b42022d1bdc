/*
 * Checks severity names, threshold filtering, buffer selection and the default handler's output.
 * The fixture swaps in a handler that records messages in a global vector, so its tests log
 * through the public calls and then inspect that vector. The formatter and the default handler are
 * also called directly, without the fixture.
 */
#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Message {
    int         severity;
    std::string file;
    int         line;
    std::string text;
};

// Global because a MessageHandler is a plain function pointer with no place for a context
// argument.
std::vector<Message> g_messages;

void capture(int severity, const char *file, int line, const char *text)
{
    // The strings are copied here, since the text buffer is gone once the logging call returns.
    g_messages.push_back({severity, file, line, text});
}

// The handler and threshold outlive a test, so SetUp puts both in a known state and TearDown puts
// back the earlier handler and the WARN threshold.
class LogTest : public testing::Test {
  protected:
    void SetUp() override
    {
        g_messages.clear();
        d_previous = kyrs::Log::setMessageHandler(&capture);
        kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_WARN);
    }
    void TearDown() override
    {
        kyrs::Log::setMessageHandler(d_previous);
        kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_WARN);
    }
    kyrs::Log::MessageHandler d_previous = nullptr;
};

TEST(LogSeverityTest, NamesInOrderAndUnknownOutsideTheRange)
{
    const char *expected[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG",
                              "TRACE"};
    for (int s = 0; s < 6; ++s) {
        EXPECT_STREQ(expected[s], kyrs::LogSeverity::name(s)) << s;
    }
    // 6 and -1 are the nearest values beyond each end of the range.
    EXPECT_STREQ("(* UNKNOWN *)", kyrs::LogSeverity::name(6));
    EXPECT_STREQ("(* UNKNOWN *)", kyrs::LogSeverity::name(-1));
}

TEST_F(LogTest, PassesMessagesAtOrBelowTheThreshold)
{
    kyrs::Log::logFormatted(2, "f", 7, "warn %d", 1);
    kyrs::Log::logFormatted(3, "f", 8, "info %d", 2);   // INFO is 3: dropped
    kyrs::Log::logFormatted(0, "f", 9, "fatal %s", "x");
    ASSERT_EQ(2u, g_messages.size());
    EXPECT_EQ("warn 1", g_messages[0].text);
    EXPECT_EQ(7, g_messages[0].line);
    EXPECT_EQ("fatal x", g_messages[1].text);
    EXPECT_EQ(0, g_messages[1].severity);
}

TEST_F(LogTest, LongMessageReachesTheHandlerComplete)
{
    // 1023 characters plus the terminator just fill the 1024-byte stack buffer, 1024 is the first
    // length that needs the heap, and 5000 is well beyond it.
    for (std::size_t length : {1023u, 1024u, 5000u}) {
        g_messages.clear();
        const std::string text(length, 'q');
        kyrs::Log::logFormatted(1, "f", 1, "%s", text.c_str());
        ASSERT_EQ(1u, g_messages.size()) << length;
        EXPECT_EQ(text, g_messages[0].text) << length;
    }
}

TEST_F(LogTest, FormattingFailureIsReportedInsteadOfLost)
{
    // A wide character that the C locale cannot convert makes the
    // formatter fail.
    kyrs::Log::logFormatted(2, "f", 1, "%ls", L"\x20AC");
    ASSERT_EQ(1u, g_messages.size());
    EXPECT_EQ(1, g_messages[0].severity);
    EXPECT_EQ("kyrs_log", g_messages[0].file);
    EXPECT_EQ(354, g_messages[0].line);
    EXPECT_EQ("Low-level log failure.", g_messages[0].text);

    g_messages.clear();
    // The failure report has severity 1, so threshold 0 drops it, although the message itself, at
    // severity 0, would have passed.
    kyrs::Log::setSeverityThreshold(0);
    kyrs::Log::logFormatted(0, "f", 1, "%ls", L"\x20AC");
    EXPECT_TRUE(g_messages.empty());
}

// Supplies the va_list that formatToBuffer takes, which only a variadic function can create.
int formatVia(char *buffer, std::size_t size, char **heap, char **result,
              std::size_t *resultSize, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int rc = kyrs::Log::formatToBuffer(buffer, size, heap, result,
                                             resultSize, format, args);
    va_end(args);
    return rc;
}

TEST(LogFormatTest, UsesTheCallerBufferWhenTheTextFitsElseTheHeap)
{
    char        buffer[8];
    char       *heap = nullptr;
    char       *result = nullptr;
    std::size_t resultSize = 0;

    // 7 characters and the terminator fill all 8 bytes.
    EXPECT_EQ(7, formatVia(buffer, sizeof buffer, &heap, &result,
                           &resultSize, "%s", "1234567"));
    EXPECT_EQ(buffer, result);
    EXPECT_EQ(sizeof buffer, resultSize);
    EXPECT_EQ(nullptr, heap);

    // One character more needs 9 bytes, which is also the size reported for the heap block.
    EXPECT_EQ(8, formatVia(buffer, sizeof buffer, &heap, &result,
                           &resultSize, "%s", "12345678"));
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(heap, result);
    EXPECT_EQ(9u, resultSize);
    EXPECT_STREQ("12345678", result);
    std::free(heap);
}

TEST(LogDefaultHandlerTest, WritesOneLineToStandardError)
{
    testing::internal::CaptureStderr();
    kyrs::Log::defaultMessageHandler(3, "file.cpp", 12, "hello");
    // Severity 6 has no name but is still written, as the handler does no filtering itself.
    kyrs::Log::defaultMessageHandler(6, "g", 1, "odd");
    EXPECT_EQ("INFO file.cpp:12 hello\n(* UNKNOWN *) g:1 odd\n",
              testing::internal::GetCapturedStderr());
}

}  // close unnamed namespace
