#include <vusa_win32apiadapter.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

typedef vusa::Win32ApiAdapter Adapter;

int  s_systemCalls = 0;
BOOL systemIsWow64(HANDLE, PBOOL isWow64)
{
    ++s_systemCalls;
    *isWow64 = TRUE;
    return TRUE;
}

// One test: the probe's outcomes depend on the order in which the process
// state (the entry, the pseudo-module "kernel32") changes.
TEST(VusaWin32ApiAdapter, ProbesIsWow64ProcessOnceWithAFallback)
{
    EXPECT_EQ(nullptr, Adapter::isWow64ProcessEntry()) << "null until the probe ran";

    // This platform's "kernel32" has no such export: the fallback, success.
    {
        std::ostringstream errors;
        EXPECT_EQ(0, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("", errors.str());
        Adapter::IsWow64ProcessFunction entry = Adapter::isWow64ProcessEntry();
        ASSERT_NE(nullptr, entry);
        BOOL wow = 7;
        EXPECT_TRUE(entry(nullptr, &wow));
        EXPECT_EQ(FALSE, wow) << "not a WOW64 process";
    }
    // A system that has it: the export becomes the entry.
    {
        winbase::ModuleRegistry::addPseudoModule(
            "kernel32", true, {{"IsWow64Process", winbase::exportOf(&systemIsWow64)}});
        std::ostringstream errors;
        EXPECT_EQ(0, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("", errors.str());
        BOOL wow = FALSE;
        EXPECT_TRUE(Adapter::isWow64ProcessEntry()(nullptr, &wow));
        EXPECT_EQ(TRUE, wow);
        EXPECT_EQ(1, s_systemCalls);
    }
    // No "kernel32" loaded: -1 with the reason, and the fallback again.
    {
        ASSERT_TRUE(winbase::ModuleRegistry::removePseudoModule("kernel32"));
        std::ostringstream errors;
        EXPECT_EQ(-1, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("Couldn't get module kernel32, reason: 126\n", errors.str());
        BOOL wow = TRUE;
        EXPECT_TRUE(Adapter::isWow64ProcessEntry()(nullptr, &wow));
        EXPECT_EQ(FALSE, wow);
        EXPECT_EQ(1, s_systemCalls);
    }
}

}  // close unnamed namespace
