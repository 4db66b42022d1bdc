/*
 * Drives the factory adaptor with factory objects written as JavaScript and run in V8. Each test
 * builds its factory through `make`, creates algorithms from it, and then watches the counts and
 * reported handles change as the shared pointers are reset. The script side is checked by
 * evaluating expressions against the global `factory` that `make` leaves behind. The last test
 * also reads the session log to see what a release records.
 */
#include <mejxa_scriptalgorithmfactory.h>

#include <mejxa_scriptalgorithmadaptor.h>

#include <mejpi_testcontext.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_propertybag.h>

#include <tucp_testsession.h>

#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace mejxa_scriptalgorithmfactory_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class AlgorithmFactoryAdaptorTest : public ::testing::Test {
  protected:
    AlgorithmFactoryAdaptorTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    // The global "factory" evaluated from `source`, and an adaptor over it.
    void make(const std::string &source)
    {
        // The local handles end with this scope; the strong reference in `d_factoryObject` is what
        // carries the object on into the test.
        v8::HandleScope      scope(d_isolate);
        v8::Local<v8::Value> value = V8TestUtil::run(
            d_engine.context(), "var factory = (" + source + "); factory");
        ASSERT_TRUE(!value.IsEmpty() && value->IsObject()) << source;
        d_factoryObject =
            d_engine.makeStrongReference(d_engine.wrap(value.As<v8::Object>()));
        // The constructor may throw, and the exception passes through `make` to the caller;
        // `d_factory` then keeps its former value. The null allocator selects the default one.
        d_factory = std::make_unique<mejxa::AlgorithmFactoryAdaptor>(
            nullptr, &d_engine, &d_context, d_factoryObject.get());
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    // Keeps the order in which the adaptor reports, so tests may index the result.
    std::vector<zukp::ScriptObject *> handles() const
    {
        std::pmr::vector<zukp::ScriptObject *> found;
        d_factory->collectExpressionHandles(&found);
        return std::vector<zukp::ScriptObject *>(found.begin(), found.end());
    }

    // Members are destroyed in reverse order: the factory goes first, then the reference to its
    // object, the engine, and last the context, which must outlive the factory.
    mejpi::TestContext                              d_context;
    v8::Isolate                                    *d_isolate;
    v8::HandleScope                                 d_scope;
    zu3i::Engine                                    d_engine;
    std::shared_ptr<tucp::TestSession>              d_session;
    ObjectPtr                                       d_factoryObject;
    std::unique_ptr<mejxa::AlgorithmFactoryAdaptor> d_factory;
};

TEST_F(AlgorithmFactoryAdaptorTest, GetAlgorithmGetsTheParametersAndTheFactoryAsThis)
{
    // `made` rises only if the function is called with the factory as `this`. Each call returns a
    // new object, so two algorithms make two live entries.
    make("{ made: 0, getAlgorithm: function (p) {"
         "    this.made++; factory.seen = JSON.stringify(p);"
         "    return { numDependencies: function () { return 0 } } } }");
    EXPECT_EQ(nullptr, d_factory->compositeStages(tuzxa::PropertyBag()));

    tuzxa::PropertyBag bag;
    tuzxa::Property   *window = bag.addProperty();
    window->setName("window");
    window->setDatum(kemd::Datum::createInteger(5));
    tuzxa::PropertyBag list;
    // The list's entries get values but no names. Under the shared empty key the later value wins,
    // hence 2 and not 1 in the text expected below.
    list.addProperty()->setDatum(kemd::Datum::createInteger(1));
    list.addProperty()->setDatum(kemd::Datum::createInteger(2));
    tuzxa::Property *nested = bag.addProperty();
    nested->setName("list");
    nested->setBag(list);

    std::shared_ptr<tuzxa::Algorithm> first  = d_factory->createAlgorithm(bag);
    std::shared_ptr<tuzxa::Algorithm> second = d_factory->createAlgorithm(bag);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ("2", run("factory.made"));
    // A list reaches the script as a map whose keys are all empty.
    EXPECT_EQ("{\"window\":5,\"list\":{\"\":2}}", run("factory.seen"));
    EXPECT_NE(nullptr, dynamic_cast<mejxa::AlgorithmAdaptor *>(first.get()));
    EXPECT_EQ(2, d_factory->numLiveObjects());

    // Each algorithm object is reachable while its algorithm lives (after
    // the context's handle and the function).
    d_context.setScriptHandle(d_factoryObject.get());
    // One context handle, one function and two algorithm objects make 4. Each reset takes one
    // away, giving 3 and then 2, and clearing the context's handle leaves 1.
    EXPECT_EQ(4u, handles().size());
    EXPECT_EQ(d_factoryObject.get(), handles()[0]);
    first.reset();
    EXPECT_EQ(3u, handles().size());
    second.reset();
    EXPECT_EQ(2u, handles().size());
    d_context.setScriptHandle(nullptr);
    EXPECT_EQ(1u, handles().size());  // "getAlgorithm" itself
}

TEST_F(AlgorithmFactoryAdaptorTest, AnObjectReturnedTwiceStaysUntilItsLastAlgorithm)
{
    make("{ shared: { numDependencies: function () { return 1 } },"
         "  getAlgorithm: function () { return this.shared } }");
    std::shared_ptr<tuzxa::Algorithm> first  = d_factory->createAlgorithm(tuzxa::PropertyBag());
    std::shared_ptr<tuzxa::Algorithm> second = d_factory->createAlgorithm(tuzxa::PropertyBag());
    ASSERT_TRUE(first && second);
    // Two algorithms, yet only two handles: the function at index 0 and the shared object at index
    // 1. No context handle is set here to shift them.
    ASSERT_EQ(2u, handles().size());
    zukp::ScriptObject *shared = handles()[1];
    EXPECT_EQ(2, d_factory->liveCount(shared));
    first.reset();
    EXPECT_EQ(1, d_factory->liveCount(shared));
    EXPECT_EQ(1, second->numDependencies());  // the object is still there
    second.reset();
    EXPECT_EQ(0, d_factory->numLiveObjects());
}

TEST_F(AlgorithmFactoryAdaptorTest, NoObjectGivesNoAlgorithm)
{
    // The first four answers are returned normally but are not objects; the last throws inside the
    // call and comes back as an error. The count is raised only after both checks, so it stays 0
    // in every case.
    for (const char *answer : {"undefined", "null", "3", "'text'",
                               "(function () { throw new Error('no') })()"}) {
        make(std::string("{ getAlgorithm: function () { return ") + answer + " } }");
        EXPECT_EQ(nullptr, d_factory->createAlgorithm(tuzxa::PropertyBag())) << answer;
        EXPECT_EQ(0, d_factory->numLiveObjects()) << answer;
    }
}

TEST_F(AlgorithmFactoryAdaptorTest, AFactoryWithoutGetAlgorithmCannotBeAdapted)
{
    // The first source lacks the member, the second has one that is not an object; both are
    // refused during construction.
    for (const char *source : {"{}", "{ getAlgorithm: 4 }"}) {
        EXPECT_THROW(make(source), zukt::ConversionException) << source;
    }
}

TEST_F(AlgorithmFactoryAdaptorTest, ReleasingAnAlgorithmDisposesItsAdaptor)
{
    make("{ getAlgorithm: function () { return {} } }");
    // Recording is switched on before the algorithm is created, so that its adaptor is built with
    // the session in place.
    d_context.setRecording(2, d_session);
    std::shared_ptr<tuzxa::Algorithm> algorithm =
        d_factory->createAlgorithm(tuzxa::PropertyBag());
    ASSERT_TRUE(algorithm);
    // Read now, because the adaptor no longer exists when the expected line is put together.
    const int id = static_cast<mejxa::AlgorithmAdaptor *>(algorithm.get())->objectId();
    // Drops whatever creation recorded, leaving only the lines written by the release.
    d_session->writer().clear();
    // The factory may go first: the algorithm's release still finds its state.
    d_factory.reset();
    algorithm.reset();
    EXPECT_EQ(Lines({"begin " + std::to_string(id) + " shutdown 2", "end call"}),
              d_session->writer().log());
}

}  // namespace
}  // namespace mejxa_scriptalgorithmfactory_t
