#include <vibio_winutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sync.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class HandleUtilTest : public testing::Test {
  protected:
    HandleUtilTest() : d_manager(&d_observer, kivl_LoggerManagerConfiguration()) {}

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

TEST_F(HandleUtilTest, CloseHandleSkipsNullAndLogsFailures)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    vibio::WinUtil::closeHandle(event);
    EXPECT_FALSE(SetEvent(event)) << "closed";
    vibio::WinUtil::closeHandle(nullptr);
    EXPECT_TRUE(errors().empty());

    vibio::WinUtil::closeHandle(event);  // closed already
    EXPECT_EQ(std::vector<std::string>(
                  {"vibio.winUtil Failed to close handle: err: 6"}),
              errors());
}

TEST_F(HandleUtilTest, ManagedHandleClosesWhenReleased)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        kyrma::ManagedPtr<void> managed = vibio::WinUtil::makeManagedHandle(event);
        EXPECT_EQ(event, managed.get());
        EXPECT_TRUE(SetEvent(event));
    }
    EXPECT_FALSE(SetEvent(event));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(nullptr, vibio::WinUtil::makeManagedHandle(nullptr).get());
}

TEST_F(HandleUtilTest, CloseAndResetLeavesTheInvalidValue)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE variable = event;
    vibio::WinUtil::closeAndReset(&variable);
    EXPECT_EQ(INVALID_HANDLE_VALUE, variable);
    EXPECT_FALSE(SetEvent(event));
    vibio::WinUtil::closeAndReset(&variable);  // nothing to close
    EXPECT_EQ(INVALID_HANDLE_VALUE, variable);

    HANDLE stale = event;                       // a failure is ignored
    vibio::WinUtil::closeAndReset(&stale);
    EXPECT_EQ(INVALID_HANDLE_VALUE, stale);
    EXPECT_TRUE(errors().empty());
}

}  // close unnamed namespace
