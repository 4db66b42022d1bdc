#include <lazp_processlauncher.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProcessLauncherTest, CalledThroughTheProtocol)
{
    struct Launcher : lazp::ProcessLauncher {
        std::string last;
        Callback    callback;
        int launch(std::string_view process, std::string_view arguments,
                   const Callback &onReport) override
        {
            last     = std::string(process) + " " + std::string(arguments);
            callback = onReport;
            return 0;
        }
    } launcher;
    lazp::ProcessLauncher &protocol = launcher;
    int                    reports  = 0;
    EXPECT_EQ(0, protocol.launch("tool", "--x",
                                 [&](const auto &) { ++reports; }));
    EXPECT_EQ("tool --x", launcher.last);
    EXPECT_EQ(0, reports);  // never from inside launch
    launcher.callback(nullptr);
    EXPECT_EQ(1, reports);
}

}  // namespace
