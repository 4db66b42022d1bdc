/*
 * Checks that COM initialisation is counted for each thread and that a failure set through the
 * hook reaches other threads. Each case runs in a fresh thread that is joined at once, so its
 * count starts at 0 and the test runner's own thread stays uninitialised by it.
 */
#include <wincom_apartment.h>

#include <wincom_unknown.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WincomApartment, EachThreadCountsItsInitialisations)
{
    std::thread([] {
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // S_OK and S_FALSE both count, the refused change of mode does not, so three calls leave
        // 2.
        EXPECT_EQ(2, wincom::ApartmentTestHook::openCount());
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(0, wincom::ApartmentTestHook::openCount());
    }).join();
    std::thread([] { EXPECT_EQ(0, wincom::ApartmentTestHook::openCount()); }).join();
}

TEST(WincomApartment, TheHookFailsEveryThreadsInitialisation)
{
    wincom::ApartmentTestHook::failInitialize(E_FAIL);
    std::thread([] {
        EXPECT_EQ(E_FAIL, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(0, wincom::ApartmentTestHook::openCount());
    }).join();
    wincom::ApartmentTestHook::failInitialize(0);
    std::thread([] {
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CoUninitialize();
    }).join();
}

}  // namespace
