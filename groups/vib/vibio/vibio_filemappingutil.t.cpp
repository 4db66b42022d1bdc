#include <vibio_filemappingutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

class FileMappingUtilTest : public testing::Test {
  protected:
    FileMappingUtilTest() : d_manager(&d_observer, kivl_LoggerManagerConfiguration()) {}

    std::vector<std::string> errors() const
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            result.push_back(p.category + " " + p.message);
        }
        return result;
    }

    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(FileMappingUtilTest, MapViewReadsTheMapping)
{
    const int fd = ::memfd_create("vibio-map", 0);
    ASSERT_LE(0, fd);
    const char k_TEXT[] = "mapped bundle bytes";
    ASSERT_EQ(ssize_t(sizeof k_TEXT), ::write(fd, k_TEXT, sizeof k_TEXT));
    const void *view = nullptr;
    ASSERT_EQ(0, vibio::FileMappingUtil::mapView(&view, fd, sizeof k_TEXT));
    EXPECT_EQ(0, std::memcmp(view, k_TEXT, sizeof k_TEXT));
    EXPECT_EQ(0, vibio::FileMappingUtil::unmapView(view, sizeof k_TEXT));
    ::close(fd);

    view = nullptr;
    EXPECT_EQ(-1, vibio::FileMappingUtil::mapView(&view, fd, 16));  // closed
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(std::vector<std::string>(
                  {"vibio.FileMappingUtil Failed to open open view of mapped "
                   "file, err: 9"}),
              errors());
}

TEST_F(FileMappingUtilTest, DuplicateHandleOfThisProcessAndFailures)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy  = nullptr;
    ASSERT_EQ(0, vibio::FileMappingUtil::duplicateHandle(
                                           &copy, GetCurrentProcessId(), event));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(event, copy);
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "same object";
    CloseHandle(copy);
    EXPECT_TRUE(errors().empty());

    // In another process handles are descriptors: one it does not have.
    copy = nullptr;
    EXPECT_EQ(-1, vibio::FileMappingUtil::duplicateHandle(
                      &copy, DWORD(::getppid()),
                      reinterpret_cast<HANDLE>(std::intptr_t(INT_MAX))));
    // No such process.
    EXPECT_EQ(-1, vibio::FileMappingUtil::duplicateHandle(&copy, 0, event));
    EXPECT_EQ(std::vector<std::string>(
                  {"vibio.FileMappingUtil Failed to duplicate handle, err: 6",
                   "vibio.FileMappingUtil Failed to open handle to process, "
                   "err: 87"}),
              errors());
    CloseHandle(event);
}

}  // close unnamed namespace
