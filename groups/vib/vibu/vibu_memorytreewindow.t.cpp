#include <vibu_memorytreewindow.h>

#include <wingdi_surface.h>

#include <winuser_inject.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_types.h>
#include <winuser_window.h>

#include <winbase_process.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using vibu::MemoryTreeWindow;

const std::uint64_t k_MB = 1048576;

// Call stacks, innermost first: two frames of the allocator (not drawn),
// then the functions.
struct Stack {
    std::vector<std::uintptr_t> addresses;
    std::uint64_t               bytes;
};

const std::map<std::uintptr_t, std::string> k_NAMES = {
    {0x10, "malloc"},
    {0x20, "shim"},
    {0x30, "HalvornLP::alpha"},
    {0x31, "beta"},
    {0x32, "tiny"},
    {0x40, "main"},
};

class MemoryTreeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved = MemoryTreeWindow::source();
        MemoryTreeWindow::Source &source = MemoryTreeWindow::source();
        source.forEachCallStack = [this](const auto &visit) {
            for (const Stack &stack : stacks) {
                visit(stack.addresses.data(), static_cast<int>(stack.addresses.size()),
                      stack.bytes);
            }
        };
        source.trackedBytes = [this] {
            std::uint64_t total = 0;
            for (const Stack &stack : stacks) {
                total += stack.bytes;
            }
            return total;
        };
        source.name = [](std::uintptr_t address) {
            auto found = k_NAMES.find(address);
            return found == k_NAMES.end() ? std::string() : found->second;
        };
        source.bookkeepingBytes = [] { return std::int64_t(0); };
        source.allocationCount = [] { return std::uint64_t(12); };
        source.trackedAllocationCount = [] { return std::uint64_t(5); };
    }
    void TearDown() override
    {
        if (HWND hwnd = MemoryTreeWindow::handle()) {
            DestroyWindow(hwnd);
        }
        MemoryTreeWindow::source() = saved;
    }

    void repaint()
    {
        InvalidateRect(MemoryTreeWindow::handle(), nullptr, FALSE);
        UpdateWindow(MemoryTreeWindow::handle());
    }
    // The first box drawn with `name` (a copy: the list is read anew).
    std::optional<MemoryTreeWindow::Box> box(const std::string &name)
    {
        drawn = MemoryTreeWindow::boxes();
        for (const auto &b : drawn) {
            if (b.name == name) {
                return b;
            }
        }
        return std::nullopt;
    }
    LPARAM point(int x, int y) { return LPARAM((y << 16) | (x & 0xFFFF)); }

    MemoryTreeWindow::Source               saved;
    std::vector<Stack>                     stacks;
    std::vector<MemoryTreeWindow::Box>     drawn;
};

TEST_F(MemoryTreeWindowTest, AnEmptyTrackerShowsNothingButTheStatusLine)
{
    MemoryTreeWindow::open();
    ASSERT_NE(nullptr, MemoryTreeWindow::handle());
    HWND first = MemoryTreeWindow::handle();
    MemoryTreeWindow::open();
    EXPECT_EQ(first, MemoryTreeWindow::handle()) << "opening an open window does nothing";
    repaint();
    EXPECT_TRUE(MemoryTreeWindow::boxes().empty());
    const std::string status = MemoryTreeWindow::statusText();
    EXPECT_EQ(0u, status.find("Total instrumented memory: 0MB; Instrumentation: 0+0 MB; Unique "
                              "Call Stacks: 0 AllocCount: 12 InstrumentedAllocCount: 5; Build: "))
        << status;
}

TEST_F(MemoryTreeWindowTest, BoxesFollowTheGeometryTextsAndColours)
{
    stacks = {{{0x10, 0x20, 0x30, 0x40}, 3 * k_MB},
              {{0x10, 0x20, 0x31, 0x40}, 1 * k_MB},
              {{0x10, 0x20, 0x32}, 100}};
    MemoryTreeWindow::open();
    repaint();
    RECT client = {0, 0, 0, 0};
    ASSERT_TRUE(GetClientRect(MemoryTreeWindow::handle(), &client));
    const std::uint64_t width = static_cast<std::uint64_t>(client.right - client.left);
    const std::uint64_t total = 4 * k_MB + 100;

    std::optional<MemoryTreeWindow::Box> alpha = box("HalvornLP::alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ("::alpha: 3MB 74%", alpha->text) << "the namespace name is removed";
    EXPECT_EQ(0, alpha->top) << "the two outermost levels are not drawn";
    EXPECT_EQ(40, alpha->bottom);
    EXPECT_EQ(1, alpha->left);
    EXPECT_NEAR(double(width) * 3 * k_MB / total, alpha->right + 1, 1.0) << "width " << width;
    std::optional<MemoryTreeWindow::Box> beta = box("beta");
    ASSERT_TRUE(beta);
    EXPECT_EQ("beta: 1MB 24%", beta->text);
    EXPECT_EQ(alpha->right + 2, beta->left) << "siblings follow each other";
    EXPECT_FALSE(box("tiny")) << "under 5 pixels: not drawn";
    int mains = 0;
    for (const auto &b : drawn) {
        mains += b.name == "main" && b.top == 40;
    }
    EXPECT_EQ(2, mains) << "the next level, one row down";

    // The colour of the box, read from the back buffer (right of its text).
    EXPECT_EQ(MemoryTreeWindow::boxColour(74),
              MemoryTreeWindow::backBufferPixel(alpha->right - 2, 38));
    EXPECT_EQ(0x00AF9E27u, MemoryTreeWindow::boxColour(74));  // (39, 158, 175)
    EXPECT_EQ(0x00FFFFFFu, MemoryTreeWindow::textColour(50));
    EXPECT_EQ(0x00000000u, MemoryTreeWindow::textColour(51));
    // The line joining the second row to the first, at the box's centre.
    const MemoryTreeWindow::Box *mainUnderAlpha = nullptr;
    for (const auto &b : drawn) {
        if (b.name == "main" && b.left == alpha->left) {
            mainUnderAlpha = &b;
        }
    }
    ASSERT_NE(nullptr, mainUnderAlpha);
    EXPECT_EQ(0x00FFFFFFu, MemoryTreeWindow::backBufferPixel(
                               (mainUnderAlpha->left - 1 + mainUnderAlpha->right + 1) / 2, 45));

    // Hover: the title names the box.
    EXPECT_EQ("beta: 1MB 24%", MemoryTreeWindow::hitTest(beta->left + 3, 10));
    EXPECT_EQ("", MemoryTreeWindow::hitTest(-1, 10));
    SendMessageW(MemoryTreeWindow::handle(), WM_MOUSEMOVE, 0, point(beta->left + 3, 30));
    EXPECT_EQ("Memory - PID: " + std::to_string(GetCurrentProcessId()) + ": beta: 1MB 24%",
              MemoryTreeWindow::titleText());
    EXPECT_NE(std::string::npos,
              MemoryTreeWindow::statusText().find("Total instrumented memory: 4MB; "))
        << MemoryTreeWindow::statusText();
    EXPECT_NE(std::string::npos, MemoryTreeWindow::statusText().find("Unique Call Stacks: 3 "));
}

TEST_F(MemoryTreeWindowTest, ClicksZoomAndTheMenuGoesBackAndHome)
{
    stacks = {{{0x10, 0x20, 0x30, 0x40}, 3 * k_MB}, {{0x10, 0x20, 0x31, 0x40}, 200 * 1024}};
    MemoryTreeWindow::open();
    HWND hwnd = MemoryTreeWindow::handle();
    repaint();
    EXPECT_TRUE(MemoryTreeWindow::menuEntries().empty());

    std::optional<MemoryTreeWindow::Box> beta = box("beta");
    ASSERT_TRUE(beta);
    EXPECT_EQ("beta: 200KB 6%", beta->text) << "under a megabyte: KB";
    std::optional<MemoryTreeWindow::Box> alpha = box("HalvornLP::alpha");
    ASSERT_TRUE(alpha);
    SendMessageW(hwnd, WM_LBUTTONDOWN, 0, point(alpha->left + 2, 5));
    ASSERT_TRUE(MemoryTreeWindow::isZoomed());
    repaint();
    alpha = box("HalvornLP::alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ("::alpha: 3MB / 3MB 100%", alpha->text);
    EXPECT_EQ(0, alpha->top) << "zoomed: nothing skipped";
    EXPECT_NE(std::string::npos,
              MemoryTreeWindow::statusText().find("Partial instrumented memory: 3MB"));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{3, "Go Back"}, {4, "Go Home"}}),
              MemoryTreeWindow::menuEntries());

    // A click on the displayed node does nothing; one on its child zooms on.
    SendMessageW(hwnd, WM_LBUTTONDOWN, 0, point(alpha->left + 2, 5));
    std::optional<MemoryTreeWindow::Box> main = box("main");
    ASSERT_TRUE(main);
    SendMessageW(hwnd, WM_LBUTTONDOWN, 0, point(main->left + 2, main->top + 5));
    repaint();
    ASSERT_TRUE(box("main"));
    EXPECT_EQ(0, box("main")->top);
    EXPECT_FALSE(box("HalvornLP::alpha"));

    // The timer does not rebuild while zoomed.
    stacks.push_back({{0x10, 0x20, 0x30, 0x41}, 5 * k_MB});
    SendMessageW(hwnd, WM_TIMER, 1, 0);
    repaint();
    EXPECT_EQ("main: 3MB / 3MB 100%", box("main")->text);

    SendMessageW(hwnd, WM_COMMAND, 3, 0);  // back to alpha
    repaint();
    ASSERT_TRUE(box("HalvornLP::alpha"));
    EXPECT_EQ(0, box("HalvornLP::alpha")->top);
    SendMessageW(hwnd, WM_COMMAND, 3, 0);  // empty history: home
    EXPECT_FALSE(MemoryTreeWindow::isZoomed());
    SendMessageW(hwnd, WM_LBUTTONDOWN, 0, point(2, 5));
    EXPECT_TRUE(MemoryTreeWindow::isZoomed());
    SendMessageW(hwnd, WM_COMMAND, 4, 0);
    EXPECT_FALSE(MemoryTreeWindow::isZoomed());
    SendMessageW(hwnd, WM_TIMER, 1, 0);  // home again: the timer rebuilds
    repaint();
    EXPECT_NE(std::string::npos,
              MemoryTreeWindow::statusText().find("Total instrumented memory: 8MB"));
}

TEST_F(MemoryTreeWindowTest, TheControlWheelMagnifiesNeverBelowOne)
{
    stacks = {{{0x10, 0x20, 0x30}, 3 * k_MB}};
    MemoryTreeWindow::open();
    HWND hwnd = MemoryTreeWindow::handle();
    const WPARAM up = WPARAM(120) << 16, down = WPARAM(std::uint16_t(-240)) << 16;
    SendMessageW(hwnd, WM_MOUSEWHEEL, up, 0);
    EXPECT_EQ(1.0, MemoryTreeWindow::magnification()) << "without the control key";
    SendMessageW(hwnd, WM_MOUSEWHEEL, up | 0x0008, 0);
    EXPECT_DOUBLE_EQ(1.2, MemoryTreeWindow::magnification());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, "Reset Zoom"}}),
              MemoryTreeWindow::menuEntries());
    SendMessageW(hwnd, WM_MOUSEWHEEL, down | 0x0008, 0);
    EXPECT_EQ(1.0, MemoryTreeWindow::magnification()) << "stops at 1.0";
    SendMessageW(hwnd, WM_MOUSEWHEEL, up | 0x0008, 0);
    SendMessageW(hwnd, WM_COMMAND, 2, 0);
    EXPECT_EQ(1.0, MemoryTreeWindow::magnification());
    EXPECT_EQ(0, SendMessageW(hwnd, WM_USER + 1000, 0, 0));

    // Closing clears everything; opening again builds anew.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(nullptr, MemoryTreeWindow::handle());
    EXPECT_EQ(1.0, MemoryTreeWindow::magnification());
}

}  // namespace
