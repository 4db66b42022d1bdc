/*
 * Checks the status names against a table of codes, including values just outside the known range
 * and both extremes of int.
 */
#include <kuqmt_channelstatus.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChannelStatusTest, NamesEveryStatusAndNothingElse)
{
    struct Case {
        int         value;
        const char *name;
    };
    // The smallest int is written as a subtraction because 2147483648 does not fit in a 32-bit
    // int.
    const Case cases[] = {
        {0, "SUCCESS"},
        {-1, "(* INVALID *)"},
        {-2, "QUEUE_HIGHWATER"},
        {-3, "WRITE_CHANNEL_DOWN"},
        {-4, "ENQUEUE_HIGHWATER"},
        {-5, "UNKNOWN_ID"},
        {-6, "READ_CHANNEL_DOWN"},
        {-7, "(* UNKNOWN *)"},
        {1, "(* UNKNOWN *)"},
        {-2147483647 - 1, "(* UNKNOWN *)"},
        {2147483647, "(* UNKNOWN *)"},
    };
    for (const Case &c : cases) {
        // Wrapping one side in std::string compares the text, not the pointers.
        EXPECT_EQ(std::string(c.name), kuqmt_ChannelStatus::toAscii(c.value))
            << "value " << c.value;
    }
    EXPECT_EQ(-3, kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN);
    EXPECT_EQ(-6, kuqmt_ChannelStatus::READ_CHANNEL_DOWN);
}

}  // namespace
