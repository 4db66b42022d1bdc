/*
 * Checks `CompletionUtil::readLine` against real pipes: each row's bytes are written and the write
 * end closed, then two reads show how input is split into lines and what end of input gives.
 */
#include <gaxm_completionutil.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using gaxm::CompletionUtil;

TEST(CompletionUtilTest, ReadLine)
{
    const struct {
        int         line;
        std::string input;  // written, then the pipe is closed
        bool        read;
        const char *first;  // the first line
        const char *second; // the next read's line ("" when none)
        bool        readAgain;
    } DATA[] = {
        {__LINE__, "abc\n", true, "abc", "", false},
        {__LINE__, "", false, "", "", false},
        {__LINE__, "\n", true, "", "", false},
        {__LINE__, "partial", true, "partial", "", false},
        {__LINE__, "one\ntwo\n", true, "one", "two", true},
        {__LINE__, "cr\r\nx", true, "cr\r", "x", true},
        {__LINE__, std::string("nul\0byte\n", 9), true, "", "", false},
    };
    for (const auto &row : DATA) {
        SCOPED_TRACE(row.line);
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        // The rows are a few bytes long, so they fit in the pipe's buffer and this write does not
        // block although nobody reads yet.
        ASSERT_EQ(ssize_t(row.input.size()),
                  ::write(fds[1], row.input.data(), row.input.size()));
        ::close(fds[1]);
        // Starts non-empty, so a read that finds nothing must be seen to clear the old text.
        std::string line = "old";
        EXPECT_EQ(row.read, CompletionUtil::readLine(&line, fds[0]));
        // `first` is a C string and would compare only up to the NUL, so this row is matched
        // against all 8 bytes instead.
        if (row.line == DATA[6].line) {
            EXPECT_EQ(std::string("nul\0byte", 8), line);
        }
        else {
            EXPECT_EQ(row.first, line);
        }
        EXPECT_EQ(row.readAgain, CompletionUtil::readLine(&line, fds[0]));
        EXPECT_EQ(row.second, line);
        ::close(fds[0]);
    }

    // A descriptor that cannot be read gives nothing.
    std::string line = "old";
    EXPECT_FALSE(CompletionUtil::readLine(&line, -1));
    EXPECT_EQ("", line);
}

}  // close unnamed namespace
