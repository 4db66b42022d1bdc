/*
 * Creates the list through `CoCreateInstance`, as a client does, and reads its effects back
 * through the test hook. The fixture gives each test a window and a list that is not yet
 * initialised, and resets the thread's hook state on both sides so that no journal entry, failure
 * or button passes from one test to the next.
 */
#include <wincom_taskbarlist.h>

#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class TaskbarListTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wincom::TaskbarListTestHook::reset();
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"wincom-TaskbarListTest";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"wincom-TaskbarListTest", u"", 0, 0, 0, 1, 1, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList,
                                         reinterpret_cast<void **>(&d_list)));
    }

    void TearDown() override
    {
        d_list->Release();
        DestroyWindow(d_window);
        // A window class cannot be unregistered while a window of it exists, so the window goes
        // first.
        UnregisterClassW(u"wincom-TaskbarListTest", nullptr);
        wincom::TaskbarListTestHook::reset();
    }

    // Converts the handle as the journal does, so the expected entries match.
    std::string handle() const
    {
        return std::to_string(reinterpret_cast<std::intptr_t>(d_window));
    }

    HWND          d_window = nullptr;
    ITaskbarList *d_list   = nullptr;
};

TEST_F(TaskbarListTest, ButtonsComeAndGoAfterHrInit)
{
    EXPECT_EQ(E_FAIL, d_list->AddTab(d_window)) << "not initialised";
    EXPECT_EQ(S_OK, d_list->HrInit());
    EXPECT_EQ(S_OK, d_list->AddTab(d_window));
    EXPECT_TRUE(wincom::TaskbarListTestHook::hasTab(d_window));
    EXPECT_EQ(S_OK, d_list->ActivateTab(d_window));
    EXPECT_EQ(S_OK, d_list->DeleteTab(d_window));
    EXPECT_FALSE(wincom::TaskbarListTestHook::hasTab(d_window));
    // The list is initialised by now, so the call gets as far as the window check; the handle is
    // made up and expected to name no window.
    EXPECT_EQ(E_INVALIDARG, d_list->AddTab(reinterpret_cast<HWND>(std::intptr_t(99999))));
    EXPECT_EQ((std::vector<std::string>{"AddTab " + handle(), "HrInit", "AddTab " + handle(),
                                        "ActivateTab " + handle(), "DeleteTab " + handle(),
                                        "AddTab 99999"}),
              wincom::TaskbarListTestHook::journal());
}

TEST_F(TaskbarListTest, ACallFailsOnceWhenAsked)
{
    wincom::TaskbarListTestHook::failNext("HrInit", E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, d_list->HrInit());
    // The injected failure left the list uninitialised, hence E_FAIL. It is also used up, so the
    // next `HrInit` succeeds.
    EXPECT_EQ(E_FAIL, d_list->AddTab(d_window));
    EXPECT_EQ(S_OK, d_list->HrInit());
    wincom::TaskbarListTestHook::failNext("AddTab", E_NOINTERFACE);
    EXPECT_EQ(E_NOINTERFACE, d_list->AddTab(d_window));
    EXPECT_FALSE(wincom::TaskbarListTestHook::hasTab(d_window));
    EXPECT_EQ(S_OK, d_list->AddTab(d_window));
}

TEST_F(TaskbarListTest, TheClassCanBeWithdrawn)
{
    // The fixture's list already exists, so `TearDown` can still release it.
    ASSERT_TRUE(wincom::ClassRegistry::unregisterClass(CLSID_TaskbarList));
    ITaskbarList *list = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList,
                               reinterpret_cast<void **>(&list)));
    EXPECT_EQ(nullptr, list);
    // Put back before the test ends, because the fixture's `SetUp` needs the class.
    wincom::ClassRegistry::registerClass(CLSID_TaskbarList, &wincom::createTaskbarList);
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList,
                                     reinterpret_cast<void **>(&list)));
    list->Release();
}

}  // namespace
