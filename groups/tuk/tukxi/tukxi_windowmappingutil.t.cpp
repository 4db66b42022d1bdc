#include <tukxi_windowmappingutil.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <vector>

namespace tukxi_windowmappingutil_t {
namespace {

using tukp::CellWindow;

std::pmr::vector<CellWindow> baseWindows(const CellWindow &window, const std::vector<int> &map)
{
    std::pmr::vector<CellWindow> out;
    tukxi::WindowMappingUtil::appendBaseWindows(
        &out, window, [&](int row) { return map[std::size_t(row)]; });
    return out;
}

TEST(WindowMappingUtilTest, RunsOfConsecutiveBaseRowsBecomeOneWindowEach)
{
    // View rows 1..5 show base rows 4, 5, 6, 2, 3: two runs.  A map whose
    // first and last rows happen to span the window's length (9, 7, 8 and
    // 9 - 7 + 1 == 3) is still split where the rows do not follow.
    const std::vector<int> map = {0, 4, 5, 6, 2, 3, 9, 7, 8};
    EXPECT_EQ((std::pmr::vector<CellWindow>{{10, 4, 3, 20, 1, 2}, {13, 2, 2, 20, 1, 2}}),
              baseWindows(CellWindow{10, 1, 5, 20, 1, 2}, map));
    EXPECT_EQ((std::pmr::vector<CellWindow>{{0, 9, 1, 0, 0, 1}, {1, 7, 2, 0, 0, 1}}),
              baseWindows(CellWindow{0, 6, 3, 0, 0, 1}, map));
    EXPECT_TRUE(baseWindows(CellWindow{0, 3, 0, 0, 0, 1}, map).empty());
}

}  // namespace
}  // namespace tukxi_windowmappingutil_t
