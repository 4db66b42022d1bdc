#include <vusm_dllregistry.h>

#include <vusm_dllapiutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<mefp::DynamicLibraryHandle> Handle;

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// Fake loader calls through the override slots: modules are small integers
// and every call is recorded.
struct FakeLoader {
    std::vector<std::string> calls;
    std::vector<std::string> missing;     // names that do not load
    bool                     exportsProcedure = true;
    int                      preUnloads       = 0;

    static FakeLoader *s_current;
    static void        preUnload() { ++s_current->preUnloads; }

    FakeLoader()
    {
        s_current = this;
        vusm::DllApiUtil::loadLibrarySlot() = [this](const char *name) -> HMODULE {
            calls.push_back(std::string("load ") + name);
            for (const std::string &m : missing) {
                if (m == name) {
                    return nullptr;
                }
            }
            return reinterpret_cast<HMODULE>(std::uintptr_t(0x1000 + calls.size()));
        };
        vusm::DllApiUtil::getProcAddressSlot() = [this](HMODULE, const char *name) -> FARPROC {
            calls.push_back(std::string("proc ") + name);
            return exportsProcedure ? reinterpret_cast<FARPROC>(&FakeLoader::preUnload) : nullptr;
        };
        vusm::DllApiUtil::freeLibrarySlot() = [this](HMODULE) {
            calls.push_back("free (preUnloads " + std::to_string(preUnloads) + ")");
            return true;
        };
    }
    ~FakeLoader()
    {
        vusm::DllApiUtil::loadLibrarySlot().reset();
        vusm::DllApiUtil::getProcAddressSlot().reset();
        vusm::DllApiUtil::freeLibrarySlot().reset();
    }
};
FakeLoader *FakeLoader::s_current = nullptr;

const vusm::DllRegistry::Registration k_BUILT_IN[] = {{"kvographstudy", "KVOPreUnload"}};

class DllRegistryTest : public ::testing::Test {
  protected:
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager{&d_observer, passEverything()};
    kyrma::TestAllocator d_allocator;
    FakeLoader           d_loader;
};

int count(const std::vector<std::string> &messages, const std::string &text)
{
    int n = 0;
    for (const std::string &m : messages) {
        n += m == text;
    }
    return n;
}

TEST_F(DllRegistryTest, OneLoadWhileHandlesLiveAndAgainAfterTheLast)
{
    vusm::DllRegistry registry(k_BUILT_IN, 1, &d_allocator);
    Handle first  = registry.acquireHandle("kvographstudy", nullptr);
    Handle second = registry.acquireHandle("kvographstudy", nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(vusm::DllRegistry::moduleOf(first), vusm::DllRegistry::moduleOf(second));
    first.reset();
    EXPECT_TRUE(registry.isLoaded("kvographstudy"));
    EXPECT_EQ(0, d_loader.preUnloads);
    second.reset();
    EXPECT_FALSE(registry.isLoaded("kvographstudy"));
    // The procedure runs before the library is freed, once.
    EXPECT_EQ((std::vector<std::string>{"load kvographstudy", "proc KVOPreUnload",
                                        "free (preUnloads 1)"}),
              d_loader.calls);
    const std::vector<std::string> messages = d_observer.messages();
    EXPECT_EQ(1, count(messages, "Loading DLL: kvographstudy"));
    EXPECT_EQ(1, count(messages, "Unloading DLL: kvographstudy"));

    Handle again = registry.acquireHandle("kvographstudy", nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(5u, d_loader.calls.size());   // a new load and procedure lookup
}

TEST_F(DllRegistryTest, RegistrationAndLoadingAreIndependent)
{
    vusm::DllRegistry registry(k_BUILT_IN, 1, &d_allocator);
    Handle held = registry.acquireHandle("kvographstudy", nullptr);
    registry.unregisterDll("kvographstudy");
    registry.unregisterDll("never");   // nothing
    Handle still = registry.acquireHandle("kvographstudy", nullptr);
    EXPECT_EQ(vusm::DllRegistry::moduleOf(held), vusm::DllRegistry::moduleOf(still));
    held.reset();
    still.reset();
    EXPECT_EQ(1, d_loader.preUnloads);
    d_observer.clear();
    EXPECT_FALSE(registry.acquireHandle("kvographstudy", nullptr));
    EXPECT_EQ(std::vector<std::string>{"acquireHandle: kvographstudy is not registered."},
              d_observer.messages());

    // Re-registering with another procedure leaves a running load alone.
    registry.registerDll("lib", "");
    Handle noProcedure = registry.acquireHandle("lib", nullptr);
    registry.registerDll("lib", "KVOPreUnload");
    noProcedure.reset();
    EXPECT_EQ(1, d_loader.preUnloads);
    EXPECT_EQ(1, count(d_loader.calls, "proc KVOPreUnload"));   // the first library's
    // The next load resolves the new procedure.
    registry.acquireHandle("lib", nullptr).reset();
    EXPECT_EQ(2, d_loader.preUnloads);
}

TEST_F(DllRegistryTest, FailuresLeaveNothingBehind)
{
    d_loader.missing = {"absent"};
    d_loader.exportsProcedure = false;
    vusm::DllRegistry registry(k_BUILT_IN, 1, &d_allocator);
    registry.registerDll("absent", "KVOPreUnload");
    EXPECT_FALSE(registry.acquireHandle("absent", nullptr));
    EXPECT_FALSE(registry.isLoaded("absent"));
    EXPECT_EQ(1, count(d_observer.messages(), "Failed to load DLL: absent"));
    // A later request tries again.
    registry.acquireHandle("absent", nullptr);
    EXPECT_EQ(2, count(d_loader.calls, "load absent"));

    // A missing procedure: used normally, unloaded without a call.
    Handle handle = registry.acquireHandle("kvographstudy", nullptr);
    ASSERT_TRUE(handle);
    handle.reset();
    EXPECT_EQ(0, d_loader.preUnloads);
    EXPECT_EQ("free (preUnloads 0)", d_loader.calls.back());
}

TEST_F(DllRegistryTest, OnlyBareNamesMayBeRegistered)
{
    vusm::DllRegistry registry(nullptr, 0, &d_allocator);
    const char *refused[] = {"", "/usr/lib/libc.so.6", "../evil", "dir\\evil.dll", "a..b",
                             "sub/lib"};
    for (const char *name : refused) {
        d_observer.clear();
        registry.registerDll(name, "");
        EXPECT_EQ(1, d_observer.numPublications()) << name;
        EXPECT_FALSE(registry.acquireHandle(name, nullptr)) << name;
    }
    registry.registerDll(std::string_view("nul\0x", 5), "");
    EXPECT_FALSE(registry.acquireHandle(std::string_view("nul\0x", 5), nullptr));
    EXPECT_TRUE(d_loader.calls.empty());
    for (const char *name : {"kvographstudy", "kvohunspell.dll", "lib-2.1"}) {
        EXPECT_TRUE(vusm::DllRegistry::isBareName(name)) << name;
    }
}

TEST_F(DllRegistryTest, HandlesOutliveTheRegistry)
{
    Handle handle;
    {
        vusm::DllRegistry registry(k_BUILT_IN, 1, &d_allocator);
        handle = registry.acquireHandle("kvographstudy", nullptr);
    }
    handle.reset();
    EXPECT_EQ(1, d_loader.preUnloads);
    EXPECT_EQ("free (preUnloads 1)", d_loader.calls.back());
}

TEST_F(DllRegistryTest, SlotWithoutTargetThrows)
{
    vusm::DllRegistry registry(k_BUILT_IN, 1, &d_allocator);
    vusm::DllApiUtil::loadLibrarySlot() = vusm::DllApiUtil::LoadLibraryFunction();
    EXPECT_THROW(registry.acquireHandle("kvographstudy", nullptr), std::bad_function_call);
    EXPECT_FALSE(registry.isLoaded("kvographstudy"));
}

TEST(DllRegistryRealLoaderTest, LoadsCallsAndUnloadsARealLibrary)
{
    unsetenv("VUSM_TESTDLL_PREUNLOADS");
    const vusm::DllRegistry::Registration test[] = {{"vusmtestdll", "KVOPreUnload"}};
    vusm::DllRegistry registry(test, 1);
    Handle handle = registry.acquireHandle("vusmtestdll", nullptr);
    ASSERT_TRUE(handle);
    typedef int (*Answer)();
    const Answer answer = reinterpret_cast<Answer>(
                 GetProcAddress(vusm::DllRegistry::moduleOf(handle), "vusmTestDllAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    handle.reset();
    const char *calls = std::getenv("VUSM_TESTDLL_PREUNLOADS");
    ASSERT_NE(nullptr, calls);
    EXPECT_STREQ("1", calls);
    EXPECT_EQ(nullptr, GetModuleHandleA("vusmtestdll"));   // unloaded
}

}  // close unnamed namespace
