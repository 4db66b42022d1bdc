#include <kithelp_printdc.h>

#include <wingdi_dc.h>
#include <wingdi_print.h>

#include <winbase_global.h>

#include <gtest/gtest.h>

namespace {

class PrintDcTest : public ::testing::Test {
  protected:
    void SetUp() override { wingdi::PrintTestHook::reset(); }
    void TearDown() override { wingdi::PrintTestHook::reset(); }
};

TEST_F(PrintDcTest, FreesTheDialogsDeviceBlocksChosenOrCancelled)
{
    struct Case {
        bool chosen;
        bool deviceBlocks;
    };
    const Case cases[] = {
        {true, true},
        {false, true},
        {true, false},
        {false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chosen " << c.chosen << ", blocks " << c.deviceBlocks);
        wingdi::PrintTestHook::Answer answer;
        answer.chosen       = c.chosen;
        answer.width        = 4800;
        answer.height       = 6400;
        answer.dpi          = 600;
        answer.deviceBlocks = c.deviceBlocks;
        wingdi::PrintTestHook::setAnswer(answer);
        const int blocks = winbase::GlobalMemoryTestHook::liveCount();
        const int dcs    = wingdi::DcTestHook::liveCount();

        HDC dc = kithelp::PrintDc::choose();

        EXPECT_EQ(PD_RETURNDC | PD_NOSELECTION | PD_HIDEPRINTTOFILE | PD_DISABLEPRINTTOFILE,
                  wingdi::PrintTestHook::lastFlags());
        EXPECT_EQ(1, wingdi::PrintTestHook::lastCopies());
        EXPECT_EQ(blocks, winbase::GlobalMemoryTestHook::liveCount()) << "device blocks freed";
        if (c.chosen) {
            ASSERT_NE(nullptr, dc);
            EXPECT_EQ(dcs + 1, wingdi::DcTestHook::liveCount()) << "the DC is the caller's";
            EXPECT_EQ(4800, GetDeviceCaps(dc, HORZRES));
            DeleteDC(dc);
        }
        else {
            EXPECT_EQ(nullptr, dc);
        }
        EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount());
    }
}

}  // close unnamed namespace
