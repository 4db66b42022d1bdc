/*
 * Drives a resolver adapter from script and checks the effect on the native resolver behind it.
 * The fixture builds a library registry, a resolver over it and an adapter over that, and
 * publishes the adapter's script object as a global. Tests then call it through evaluated source
 * and compare both the returned text and the state of the same resolver, which the fixture also
 * holds directly. Share counts and a weak pointer show when the adapter lets go of the resolver.
 */
#include <vusa_algorithmresolveradapter.h>

#include <vusm_algorithmresolver.h>
#include <vusm_dllregistry.h>

#include <mejxa_algorithmresolveradapter.h>

#include <pvudp_context.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

#include <tuzxa_algorithmresolver.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The second entry lets the tests tell a registered name from a loadable one: asking for it first
// fails in the load, while asking for it after the first library is held succeeds.
const vusm::DllRegistry::Registration k_LIBRARIES[] = {
    {"vusmtestalgorithms", ""},  // the test library copied beside the tests
    {"vusmtestdll", ""},         // registered, not there: it cannot load
};

class NoHost : public pvudp::Context {
  public:
    int                                   createNode() override { return 0; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_session; }
    int                                   recordingLevel() override { return 0; }

  private:
    std::shared_ptr<tucp::Session> d_session;
};

// The terminal application's resolver, published as "resolver".
class AlgorithmResolverAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The count must match the number of entries in `k_LIBRARIES`.
        d_dlls     = std::make_shared<vusm::DllRegistry>(k_LIBRARIES, 2);
        d_resolver = std::make_shared<vusm::AlgorithmResolver>(
            kyrma::ManagedPtrUtil::share<mefp::DynamicLibraryRegistry>(d_dlls));
        auto adapter = kyrma::ManagedPtrUtil::make<vusa::AlgorithmResolverAdapter>(
            nullptr, &d_env.engine(), &d_disposables, d_resolver);
        // The raw pointer is taken before the move, because `adapter` is empty afterwards. It
        // stays usable as long as the script object keeps the adapter alive.
        d_adapter = adapter.get();
        d_object  = zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
        d_env.setGlobal("resolver", d_object.get());
    }

    // Disposing comes first, so the adapter gives up the resolver while its object still exists.
    // The global and the fixture's handle are then dropped, which leaves nothing here that keeps
    // the object reachable when the collection runs.
    void TearDown() override
    {
        d_disposables.dispose();
        d_env.setGlobal("resolver", nullptr);
        d_object.reset();
        d_env.collectGarbage();
    }

    // What `source` gives as text, an exception as "error <code>: " and
    // its message.
    std::string run(const std::string &source)
    {
        // `String(...)` turns a null result into the text "null", which is what the tests compare
        // a successful registration with.
        std::string text = d_env.evaluate("String(" + source + ")");
        const std::string frame = "Uncaught Error: ";
        const std::size_t at    = text.find(frame);
        // Only text that starts as an error is trimmed, so an ordinary result containing the same
        // words is kept whole. For example "error 1: Uncaught Error: Failed" followed by a stack
        // trace becomes "error 1: Failed".
        if (text.rfind("error ", 0) == 0 && at != std::string::npos) {
            text.erase(at, frame.size());
            // The cut is made at the first stack line and not at the first newline, because some
            // resolver messages span several lines. Without a stack line `find` gives `npos` and
            // the whole text stays.
            text = text.substr(0, text.find("\n    at "));
        }
        return text;
    }

    // The names are pasted between single quotes without escaping, so they must not contain a
    // quote or a backslash.
    std::string registration(const char *library, const char *object, const char *alias)
    {
        return run(std::string("resolver.registerNativeAlgorithm('") + library + "', '" + object
                   + "', '" + alias + "')");
    }

    // Members are destroyed in reverse order, so the script object goes before the disposables
    // registry and the environment it was made with.
    gaxm::ScriptEnvironmentTestUtil          d_env;
    zuki::SimpleDisposablesRegistry          d_disposables;
    std::shared_ptr<vusm::DllRegistry>       d_dlls;
    std::shared_ptr<vusm::AlgorithmResolver> d_resolver;
    vusa::AlgorithmResolverAdapter          *d_adapter = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject>    d_object;
};

TEST_F(AlgorithmResolverAdapterTest, RegistersFactoriesThatTheResolverResolves)
{
    EXPECT_EQ("null", registration("vusmtestalgorithms", "MovingAverage", "ma"));
    // Another library name: the library held serves it.
    EXPECT_EQ("null", registration("vusmtestdll", "Sum", "sum"));
    EXPECT_TRUE(d_resolver->resolve("ma"));
    EXPECT_TRUE(d_resolver->resolve("sum"));

    // An alias can be taken once; a second registration is refused even when it names another
    // object of the library.
    EXPECT_EQ("error 1: Alias: 'ma', already has a registered factory",
              registration("vusmtestalgorithms", "Sum", "ma"));
    EXPECT_EQ(d_resolver->resolve("ma"), d_adapter->resolver()->resolve("ma"));
}

TEST_F(AlgorithmResolverAdapterTest, TheResolversTextsReachTheScriptUnchanged)
{
    // No library is held yet, so this name has to be loaded, and that fails. The next registration
    // shows that a failed load does not block a later one.
    EXPECT_EQ("error 1: Failed to load library: 'vusmtestdll'",
              registration("vusmtestdll", "Sum", "sum"));

    EXPECT_EQ("null", registration("vusmtestalgorithms", "MovingAverage", "ma"));
    EXPECT_EQ("error 1: Failed to retrieve the 'Median' object from dll: 'vusmtestalgorithms'\n"
              "Available objects in this dll are: \n"
              "'MovingAverage'\n'Sum'\n'NotAFactory'\n''\n",
              registration("vusmtestalgorithms", "Median", "median"));
    EXPECT_FALSE(d_resolver->resolve("ma")) << "aliases registered before are gone";
}

TEST_F(AlgorithmResolverAdapterTest, AnObjectThatIsNoFactoryDropsTheEarlierAliases)
{
    EXPECT_EQ("null", registration("vusmtestalgorithms", "Sum", "sum"));
    // The object exists in the library, so the lookup succeeds and the failure comes from the
    // later step that asks it for a factory.
    EXPECT_EQ("error 1: Failed to get the iAlgorithmFactory",
              registration("vusmtestalgorithms", "NotAFactory", "x"));
    EXPECT_FALSE(d_resolver->resolve("sum"));
    EXPECT_FALSE(d_resolver->resolve("x"));
}

TEST_F(AlgorithmResolverAdapterTest, ArgumentsMustBeStrings)
{
    // Only the first five characters are compared, which leaves the wording of the conversion
    // error open.
    EXPECT_EQ("error", run("resolver.registerNativeAlgorithm(1, 'Sum', 'sum')").substr(0, 5));
    EXPECT_EQ("error", run("resolver.registerNativeAlgorithm('vusmtestalgorithms', 'Sum')")
                           .substr(0, 5));
    EXPECT_FALSE(d_resolver->holdsLibrary()) << "the resolver was not called";
}

TEST_F(AlgorithmResolverAdapterTest, TheDataLayerFindsTheResolverProtocol)
{
    // The cast goes through the hosted object, starting from nothing but the script object, so it
    // fails if the adapter stops deriving from the protocol class.
    auto *protocol = dynamic_cast<mejxa::AlgorithmResolverAdapter *>(d_object->hostedObject());
    ASSERT_NE(nullptr, protocol);
    EXPECT_EQ(d_resolver.get(), protocol->resolver().get());
    EXPECT_EQ(3, d_resolver.use_count()) << "the test, the adapter and the answer";

    NoHost host;
    protocol->setContext(&host);
    EXPECT_EQ(&host, d_resolver->host());
    // The resolver keeps the bare pointer, and `host` dies at the end of this test body, before
    // `TearDown` runs. The pointer has to be cleared while the host still exists.
    protocol->setContext(nullptr);
    EXPECT_EQ(nullptr, d_resolver->host());
}

TEST_F(AlgorithmResolverAdapterTest, DisposeReleasesTheShareAndTheResolverLivesOn)
{
    std::weak_ptr<vusm::AlgorithmResolver> alive = d_resolver;
    // `TearDown` disposes the same registry again, so a second dispose has to be harmless.
    d_disposables.dispose();
    EXPECT_TRUE(d_adapter->isDisposed());
    EXPECT_FALSE(d_adapter->resolver());
    EXPECT_EQ(1, d_resolver.use_count());
    EXPECT_EQ("error 1: The object has already been garbage collected.",
              registration("vusmtestalgorithms", "Sum", "sum"));
    NoHost host;
    // After disposal the adapter has no resolver to pass the host to, so the call has no effect
    // and the resolver's host stays null.
    d_adapter->setContext(&host);
    EXPECT_EQ(nullptr, d_resolver->host());
    // Dropping the test's own share must end the resolver; a share kept anywhere else would leave
    // `alive` unexpired.
    d_resolver.reset();
    EXPECT_TRUE(alive.expired());
}

}  // namespace
