/*
 * Installs a sink in place of the debugger output around each test, collects each text that
 * vibm::DebugStreamBuf sends as a string of its own, and checks where the buffer cuts what an
 * ostream writes.
 */
#include <vibm_debugstreambuf.h>

#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

class DebugStreamBufTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // The sink captures `this`, so it must be gone before the fixture is; TearDown puts back
        // the sink that setSink returned here.
        d_previous = winbase::DebugOutput::setSink(
                   [this](std::string_view unit) { d_units.emplace_back(unit); });
    }
    void TearDown() override { winbase::DebugOutput::setSink(d_previous); }

    std::vector<std::string>       d_units;
    winbase::DebugOutput::Sink     d_previous;
};

TEST_F(DebugStreamBufTest, FullPutAreaAndFlushGiveChunks)
{
    vibm::DebugStreamBuf buffer;
    std::ostream         stream(&buffer);
    std::string          text;
    for (int i = 0; i < 5000; ++i) {
        text.push_back(char('a' + i % 26));
    }
    // The 2048th character overflows the 2047-byte put area and leaves with it, so 5000 characters
    // make 2048 + 2048, and the flush sends the remaining 904.
    stream << text << std::flush;
    ASSERT_EQ(3u, d_units.size());
    EXPECT_EQ(2048u, d_units[0].size());
    EXPECT_EQ(2048u, d_units[1].size());
    EXPECT_EQ(904u, d_units[2].size());
    EXPECT_EQ(text, d_units[0] + d_units[1] + d_units[2]);
}

TEST_F(DebugStreamBufTest, FlushSendsOnlyPendingText)
{
    vibm::DebugStreamBuf buffer;
    std::ostream         stream(&buffer);
    stream << std::flush;
    EXPECT_TRUE(d_units.empty()) << "nothing pending, nothing sent";

    stream << "value " << 42 << '\n' << std::flush;
    stream << "second" << std::flush;
    EXPECT_EQ(std::vector<std::string>({"value 42\n", "second"}), d_units);

    // Exactly a full put area stays pending until the next character.
    d_units.clear();
    stream << std::string(2047, 'q');
    EXPECT_TRUE(d_units.empty());
    stream << 'r';
    ASSERT_EQ(1u, d_units.size());
    EXPECT_EQ(std::string(2047, 'q') + "r", d_units[0]);
}

}  // close unnamed namespace
