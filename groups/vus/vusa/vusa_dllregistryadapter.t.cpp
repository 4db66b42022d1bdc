#include <vusa_dllregistryadapter.h>

#include <vusm_dllregistry.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A registry that records each call as one line.
class RecordingRegistry : public mefp::DynamicLibraryRegistry {
  public:
    std::vector<std::string> d_calls;

    void registerDll(std::string_view name, std::string_view second) override
    {
        // A space separates the strings even when they are empty, so registering two empty strings
        // is recorded as "register" followed by two spaces.
        d_calls.push_back("register " + std::string(name) + " " + std::string(second));
    }
    void unregisterDll(std::string_view name) override
    {
        d_calls.push_back("unregister " + std::string(name));
    }
    // The interface requires this method, but script has no way to call it through the adapter, so
    // it records nothing.
    kyrma::ManagedPtr<mefp::DynamicLibraryHandle> acquireHandle(std::string_view,
                                                                kyrma::Allocator *) override
    {
        return nullptr;
    }
};

// The last test searches the published log messages, so the thresholds have to let the registry's
// messages through to the observer.
kivl_LoggerManagerConfiguration dllLogEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

class DllRegistryAdapterTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        // The adapter releases its registry first; the global and the handle are dropped next, so
        // that the collection finds the object unreachable.
        d_disposables.dispose();
        d_env.setGlobal("dlls", nullptr);
        d_object.reset();
        d_env.collectGarbage();
    }

    // To be called once per test, before `run`. The fixture keeps no share of the registry itself,
    // which lets the tests count shares exactly.
    void publish(std::shared_ptr<mefp::DynamicLibraryRegistry> registry)
    {
        auto adapter = kyrma::ManagedPtrUtil::make<vusa::DllRegistryAdapter>(
            nullptr, &d_env.engine(), &d_disposables, std::move(registry));
        // Taken before the move empties `adapter`; the script object owns the adapter from then
        // on.
        d_adapter = adapter.get();
        d_object  = zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
        d_env.setGlobal("dlls", d_object.get());
    }

    // The first line of what `source` gives.
    std::string run(const std::string &source)
    {
        const std::string text = d_env.evaluate("String(" + source + ")");
        // An error's stack trace starts on the second line and is cut off. Text without a newline
        // is returned whole, because `find` then gives `npos`.
        return text.substr(0, text.find('\n'));
    }

    // The order matters: the manager is built with the observer's address, and both outlive the
    // script environment, so logging still works while that is torn down.
    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager{&d_observer, dllLogEverything()};
    gaxm::ScriptEnvironmentTestUtil       d_env;
    zuki::SimpleDisposablesRegistry       d_disposables;
    vusa::DllRegistryAdapter             *d_adapter = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
};

TEST_F(DllRegistryAdapterTest, ForwardsBothStringsUnchanged)
{
    auto registry = std::make_shared<RecordingRegistry>();
    publish(registry);
    EXPECT_EQ("null", run("dlls.registerDll('kvographstudy', 'KVOPreUnload')"));
    // The same name is registered again with another second string; the adapter must pass it on
    // and leave any judgement to the registry.
    EXPECT_EQ("null", run("dlls.registerDll('kvographstudy', 'Other')"));
    EXPECT_EQ("null", run("dlls.unregisterDll('never')"));
    EXPECT_EQ("null", run("dlls.registerDll('', '')"));
    EXPECT_EQ((std::vector<std::string>{"register kvographstudy KVOPreUnload",
                                        "register kvographstudy Other", "unregister never",
                                        "register  "}),
              registry->d_calls);
}

TEST_F(DllRegistryAdapterTest, ArgumentsThatAreNoStringsReachNoRegistry)
{
    auto registry = std::make_shared<RecordingRegistry>();
    publish(registry);
    // The calls cover a wrong type in either position, a missing second argument and null. Each
    // must fail in the argument conversion.
    for (const char *call : {"dlls.registerDll(1, 'a')", "dlls.registerDll('a')",
                             "dlls.registerDll('a', {})", "dlls.unregisterDll(null)"}) {
        EXPECT_EQ("error", run(call).substr(0, 5)) << call;
    }
    EXPECT_TRUE(registry->d_calls.empty());
}

TEST_F(DllRegistryAdapterTest, DisposeReleasesTheRegistry)
{
    auto registry = std::make_shared<RecordingRegistry>();
    publish(registry);
    // One share belongs to the test and one to the adapter.
    EXPECT_EQ(2, registry.use_count());
    d_disposables.dispose();
    EXPECT_TRUE(d_adapter->isDisposed());
    EXPECT_FALSE(d_adapter->holdsRegistry());
    // Only the test's share is left, although the script object and its adapter still exist.
    EXPECT_EQ(1, registry.use_count());
    EXPECT_EQ("error 1: Uncaught Error: The object has already been garbage collected.",
              run("dlls.registerDll('a', '')"));
    EXPECT_TRUE(registry->d_calls.empty());
}

TEST_F(DllRegistryAdapterTest, TheDesktopRegistryKnowsWhatTheScriptRegistered)
{
    // The registry starts with an empty table, so any name it knows was registered by the script.
    auto registry = std::make_shared<vusm::DllRegistry>(nullptr, 0);
    publish(registry);
    // Looks through everything published since the test began, as the messages are never cleared.
    // A name that was once reported therefore stays reported, so the check that expects no message
    // must come before the one that expects it.
    const auto notRegistered = [this](const std::string &name) {
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            if (d_observer.publication(i).message
                == "acquireHandle: " + name + " is not registered.") {
                return true;
            }
        }
        return false;
    };

    run("dlls.registerDll('sorvelnosuchlibrary', '')");
    // The handle is null here and again after unregistering, so the result alone cannot tell a
    // failed load from an unknown name. The logged message does.
    EXPECT_FALSE(registry->acquireHandle("sorvelnosuchlibrary", nullptr));
    EXPECT_FALSE(notRegistered("sorvelnosuchlibrary")) << "registered: the load itself failed";

    run("dlls.unregisterDll('sorvelnosuchlibrary')");
    EXPECT_FALSE(registry->acquireHandle("sorvelnosuchlibrary", nullptr));
    EXPECT_TRUE(notRegistered("sorvelnosuchlibrary"));

    // A path is refused by the registry: the script cannot name a file.
    run("dlls.registerDll('/tmp/evil', '')");
    // The script's call is not checked itself; the refusal shows in the lookup, which reports the
    // path as not registered.
    EXPECT_FALSE(registry->acquireHandle("/tmp/evil", nullptr));
    EXPECT_TRUE(notRegistered("/tmp/evil"));
}

}  // namespace
