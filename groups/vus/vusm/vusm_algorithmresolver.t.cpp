#include <vusm_algorithmresolver.h>

#include <vusm_context.h>
#include <vusm_dllregistry.h>

#include <pvud_algorithmfactoryadaptor.h>
#include <pvudp_context.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const vusm::DllRegistry::Registration k_LIBRARIES[] = {
    {"vusmtestalgorithms", ""},
    {"vusmtestdll", ""},  // a library without "GetLibrary"
};

// Objects of the test library still alive (the library counts them).
int liveLibraryObjects()
{
    HMODULE module = GetModuleHandleA("vusmtestalgorithms");
    if (!module) {
        return 0;  // unloaded: nothing of it can be alive
    }
    typedef int (*Count)();
    const Count count = reinterpret_cast<Count>(
                               GetProcAddress(module, "vusmTestAlgorithmsLiveObjects"));
    return count ? count() : -1;
}

std::string errorOf(const kemd::ManagedDatum &result)
{
    if (result.datum().type() != kemd::Datum::e_ERROR) {
        return "(no error)";
    }
    return std::string(result.datum().theError().message());
}

// A data-layer host that answers with fixed values.
class FixedHost : public pvudp::Context {
  public:
    int createNode() override { return ++d_nodes; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_session; }
    int recordingLevel() override { return 3; }

  private:
    int                            d_nodes = 40;
    std::shared_ptr<tucp::Session> d_session;
};

class AlgorithmResolverTest : public ::testing::Test {
  protected:
    AlgorithmResolverTest()
    : d_registry(std::make_shared<vusm::DllRegistry>(k_LIBRARIES, 2))
    {
        unsetenv("VUSM_TESTALGORITHMS_NO_LIBRARY");
    }

    ~AlgorithmResolverTest() override
    {
        unsetenv("VUSM_TESTALGORITHMS_NO_LIBRARY");
    }

    std::unique_ptr<vusm::AlgorithmResolver> makeResolver()
    {
        return std::make_unique<vusm::AlgorithmResolver>(
                 kyrma::ManagedPtrUtil::share<mefp::DynamicLibraryRegistry>(d_registry));
    }

    std::shared_ptr<vusm::DllRegistry> d_registry;
};

TEST_F(AlgorithmResolverTest, RegistersFromOneLibraryAndResolvesByAlias)
{
    auto resolver = makeResolver();
    kemd::ManagedDatum result;
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "MovingAverage", "ma");
    // Another library name: the first library serves it all the same.
    resolver->registerNativeAlgorithm(&result, "vusmtestdll", "Sum", "sum");
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorOf(result);
    EXPECT_FALSE(d_registry->isLoaded("vusmtestdll"));

    std::shared_ptr<tuzxa::AlgorithmFactory> ma  = resolver->resolve("ma");
    std::shared_ptr<tuzxa::AlgorithmFactory> sum = resolver->resolve("sum");
    ASSERT_TRUE(ma);
    ASSERT_TRUE(sum);
    EXPECT_NE(ma, sum);
    EXPECT_EQ(ma, resolver->resolve("ma"));
    EXPECT_FALSE(resolver->resolve("mean"));
    EXPECT_FALSE(resolver->resolve("Ma"));

    // Only the two factory instances outlive the calls: the library
    // object, enumerators, class objects and instances came back.
    EXPECT_EQ(2, liveLibraryObjects());
    auto *adaptor = dynamic_cast<pvud::AlgorithmFactoryAdaptor *>(ma.get());
    ASSERT_NE(nullptr, adaptor);
    EXPECT_NE(nullptr, adaptor->factory());
    EXPECT_TRUE(adaptor->allocator());

    // The data layer's references keep a factory after the resolver.
    sum.reset();
    resolver.reset();
    EXPECT_EQ(1, liveLibraryObjects());
    EXPECT_TRUE(d_registry->isLoaded("vusmtestalgorithms"));
    ma.reset();
    EXPECT_FALSE(d_registry->isLoaded("vusmtestalgorithms"));
}

TEST_F(AlgorithmResolverTest, ASecondRegistrationOfAnAliasKeepsTheFirstFactory)
{
    auto resolver = makeResolver();
    kemd::ManagedDatum result;
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "MovingAverage", "ma");
    std::shared_ptr<tuzxa::AlgorithmFactory> first = resolver->resolve("ma");

    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "Sum", "ma");
    EXPECT_EQ("Alias: 'ma', already has a registered factory", errorOf(result));
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ(first, resolver->resolve("ma"));
    EXPECT_TRUE(resolver->holdsLibrary());
    EXPECT_EQ(1, liveLibraryObjects());  // the dropped adaptor released its factory
}

TEST_F(AlgorithmResolverTest, AnUnknownObjectListsTheLibraryAndResets)
{
    auto resolver = makeResolver();
    kemd::ManagedDatum result;
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "MovingAverage", "ma");
    ASSERT_TRUE(resolver->resolve("ma"));

    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "Median", "median");
    EXPECT_EQ("Failed to retrieve the 'Median' object from dll: 'vusmtestalgorithms'\n"
              "Available objects in this dll are: \n"
              "'MovingAverage'\n'Sum'\n'NotAFactory'\n''\n",
              errorOf(result));
    EXPECT_FALSE(resolver->resolve("ma"));
    EXPECT_FALSE(resolver->resolve("median"));
    EXPECT_FALSE(resolver->holdsLibrary());
    EXPECT_TRUE(resolver->holdsRegistry());
    EXPECT_EQ(0, liveLibraryObjects());
    EXPECT_FALSE(d_registry->isLoaded("vusmtestalgorithms"));

    // A mistyped name costs the registrations made so far, not the
    // resolver: a later registration loads the library again.
    kemd::ManagedDatum later;
    resolver->registerNativeAlgorithm(&later, "vusmtestalgorithms", "Sum", "sum");
    EXPECT_EQ("(no error)", errorOf(later));
    EXPECT_TRUE(resolver->resolve("sum"));
    EXPECT_TRUE(d_registry->isLoaded("vusmtestalgorithms"));
}

TEST_F(AlgorithmResolverTest, AnObjectThatIsNoFactoryResets)
{
    auto resolver = makeResolver();
    kemd::ManagedDatum result;
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "Sum", "sum");
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "NotAFactory", "x");
    EXPECT_EQ("Failed to get the iAlgorithmFactory", errorOf(result));
    EXPECT_FALSE(resolver->resolve("sum"));
    EXPECT_TRUE(resolver->holdsRegistry());
    EXPECT_EQ(0, liveLibraryObjects());

    kemd::ManagedDatum later;
    resolver->registerNativeAlgorithm(&later, "vusmtestalgorithms", "MovingAverage", "ma");
    EXPECT_EQ("(no error)", errorOf(later));
    EXPECT_TRUE(resolver->resolve("ma"));
}

TEST_F(AlgorithmResolverTest, LibraryFailuresReleaseTheLibraryForALaterLoad)
{
    struct Case {
        const char *dllName;
        bool        noLibraryObject;
        const char *error;
    } const cases[] = {
        {"nosuchlibrary", false, "Failed to load library: 'nosuchlibrary'"},
        {"vusmtestdll", false, "Failed to get the proc address of the library"},
        {"vusmtestalgorithms", true, "Failed to get the library"},
    };
    for (const Case &c : cases) {
        auto resolver = makeResolver();
        if (c.noLibraryObject) {
            setenv("VUSM_TESTALGORITHMS_NO_LIBRARY", "1", 1);
        }
        kemd::ManagedDatum result;
        resolver->registerNativeAlgorithm(&result, c.dllName, "Sum", "sum");
        EXPECT_EQ(c.error, errorOf(result)) << c.dllName;
        EXPECT_FALSE(resolver->holdsLibrary()) << c.dllName;
        EXPECT_TRUE(resolver->holdsRegistry()) << c.dllName;
        EXPECT_FALSE(d_registry->isLoaded(c.dllName)) << c.dllName;
        unsetenv("VUSM_TESTALGORITHMS_NO_LIBRARY");

        kemd::ManagedDatum again;
        resolver->registerNativeAlgorithm(&again, "vusmtestalgorithms", "Sum", "sum");
        EXPECT_EQ(kemd::Datum::e_NIL, again.datum().type()) << c.dllName << errorOf(again);
        EXPECT_TRUE(resolver->resolve("sum")) << c.dllName;
    }
    EXPECT_EQ(0, liveLibraryObjects());
}

TEST_F(AlgorithmResolverTest, ContextsAskTheHostTheResolverHadWhenTheyWereMade)
{
    auto resolver = makeResolver();
    kemd::ManagedDatum result;
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "Sum", "early");
    FixedHost host;
    resolver->setHost(&host);
    resolver->registerNativeAlgorithm(&result, "vusmtestalgorithms", "Sum", "late");
    ASSERT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorOf(result);

    auto context = [&](const char *alias) {
        auto *adaptor = dynamic_cast<pvud::AlgorithmFactoryAdaptor *>(
                                                    resolver->resolve(alias).get());
        return adaptor ? adaptor->context() : nullptr;
    };
    const std::shared_ptr<pvudp::Context> late = context("late");
    ASSERT_TRUE(late);
    EXPECT_EQ(41, late->createNode());
    EXPECT_EQ(42, late->createNode());
    EXPECT_EQ(3, late->recordingLevel());
    EXPECT_EQ(&host.debugSession(), &late->debugSession());

    // Made before the host was known: it records nothing and never calls
    // through a null host.
    const std::shared_ptr<pvudp::Context> early = context("early");
    ASSERT_TRUE(early);
    EXPECT_EQ(0, early->createNode());
    EXPECT_EQ(0, early->recordingLevel());
    EXPECT_FALSE(early->debugSession());
    EXPECT_NE(late, early);
}

}  // close unnamed namespace
