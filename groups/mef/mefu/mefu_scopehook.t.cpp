/*
 * Installs a recording function as the hook and compares the texts it leaves in `g_calls` with the
 * expected call order. The hook function and its flag are shared by the whole process, so test A
 * must run before another test sets the flag, and the recording tests assign the function and
 * empty the list themselves.
 */
#include <mefu_scopehook.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mefu::ScopeHook;
using mefu::ScopeHookGuard;

std::vector<std::string> g_calls;

void record(int kind, bool enter, bool nested)
{
    // (0, true, true) is recorded as "0 enter nested" and (0, false, false) as "0 leave".
    g_calls.push_back(std::to_string(kind) + (enter ? " enter" : " leave")
                      + (nested ? " nested" : ""));
}

// A data-layer method that calls back into script once.
void dataLayerMethod(bool throwInside)
{
    ScopeHookGuard guard(0);
    ScopeHook::invoke(0, false, true);
    ScopeHook::invoke(0, true, true);
    // Thrown after the nested pair is complete, so the guard's exit call is the one call left for
    // the unwinding to make.
    if (throwInside) {
        throw std::runtime_error("inside");
    }
}

// The installed flag is never cleared: the uninstalled case runs first in
// this file.
TEST(ScopeHookTest, A_WithoutInstalledFunctionNothingIsCalled)
{
    // Assigning a function is not enough: while the flag is false, `invoke` returns before it
    // reaches the function.
    ScopeHook::defaultHook() = record;
    g_calls.clear();
    ScopeHook::invoke(0, true, true);
    dataLayerMethod(false);
    EXPECT_FALSE(ScopeHook::isInstalled());
    EXPECT_TRUE(g_calls.empty());
}

TEST(ScopeHookTest, B_InstalledFunctionSeesNestedPairs)
{
    ScopeHook::defaultHook() = record;
    ScopeHook::setInstalled();
    g_calls.clear();
    dataLayerMethod(false);
    EXPECT_EQ((std::vector<std::string>{"0 enter", "0 leave nested",
                                        "0 enter nested", "0 leave"}),
              g_calls);
}

TEST(ScopeHookTest, C_ExceptionStillMakesTheExitCall)
{
    ScopeHook::defaultHook() = record;
    ScopeHook::setInstalled();
    g_calls.clear();
    EXPECT_THROW(dataLayerMethod(true), std::runtime_error);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ("0 leave", g_calls.back());
    // Guard enter, nested leave, nested enter and guard leave: the same four calls as without the
    // exception.
    EXPECT_EQ(4u, g_calls.size());
}

TEST(ScopeHookTest, D_EmptyInstalledFunctionThrows)
{
    ScopeHook::setInstalled();
    ScopeHook::Function saved;
    // Leaves the shared hook empty and keeps its former function in `saved`; the second swap puts
    // that function back for later tests.
    saved.swap(ScopeHook::defaultHook());
    EXPECT_THROW(ScopeHook::invoke(1, true, false), std::bad_function_call);
    saved.swap(ScopeHook::defaultHook());
}

}  // namespace
