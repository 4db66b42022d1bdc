/*
 * Runs script text in a V8 engine against a wrapped `DatamodelContext` and checks both the text
 * that comes back and the native objects behind it. One fixture gives the context a recording
 * real-time data service; the other leaves the context its own, so that the replay and test
 * doubles can be installed over it. Scripts keep their objects as globals, which later `run()`
 * calls reuse, and node ids read from a script lead back to the native side. In the tests of
 * doubles the double comes first and the model second, since the model's environment picks up
 * whatever is installed when it is made.
 */
#include <mejm_objectmakers.h>

#include <mejm_contextscriptclass.h>
#include <mejm_datamodelcontext.h>

#include <mejx_datasource.h>
#include <mejx_datasourceobserver.h>

#include <mejns_environmentfactory.h>
#include <mejns_expressiontrigger.h>
#include <mejns_model.h>

#include <mejmoq_testbroker.h>
#include <mejmoq_testbrokeradapter.h>

#include <mejp_moqservice.h>

#include <a_moqme_brokeroptions.h>
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <tukx_slottabletransformer.h>

#include <kemd_manageddatum.h>

#include <mejrtd_replaysubscriptionmanager.h>
#include <mejrtd_rtdreplayservice.h>
#include <mejrtd_rtdservicemanager.h>
#include <mejrtd_rtdtestservice.h>

#include <mejtm_timerreplay.h>

#include <meji_timerserviceadapter.h>

#include <mejgc_contextnode.h>
#include <mejp_disposable.h>
#include <mejp_rtdservice.h>
#include <mejp_zoneinfoprovider.h>
#include <mejt_subscriptionidentity.h>

#include <tuzz_lumoenvironment.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>
#include <zukp_garbagecollectable.h>
#include <zukt_blueprint.h>

#include <koftzo_zoneinfocache.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <v8.h>

#include <memory>
#include <string>

namespace {

using mejm::ContextScriptClass;
using mejm::DatamodelContext;
using zu3u::V8TestUtil;
typedef ContextScriptClass::Made Made;

// A provider with no cache to give. It satisfies the factory's check of its first argument and
// takes the path on which the environment factory receives null zones.
class FakeZoneinfo : public zukp::GarbageCollectable, public mejp::ZoneinfoProvider {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
    kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() override { return nullptr; }
};

// Notes what it wraps; its holder does nothing.
struct FakeRtdService : mejp::RtdService {
    struct Holder : mejp::Disposable {
        void dispose() override {}
    };
    kyrma::ManagedPtr<mejp::Disposable> createEnvironment(
                const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                const mejt::SubscriptionIdentity             *identity,
                int                                           nodeId) override
    {
        // Kept as a bare address for comparison; it does not keep the environment alive.
        d_environment = environment.get();
        // -1 means wrapped without an identity, while the initial 0 means that nothing was wrapped
        // yet.
        d_serial      = identity ? identity->serialNumber : -1;
        d_nodeId      = nodeId;
        return kyrma::ManagedPtrUtil::make<Holder>(nullptr);
    }
    // Ignored, so doubles cannot be tested over this service; `DoublesTest` uses the context's own
    // instead.
    void setOverride(mejp::RtdServiceOverride *) override {}

    tuzz::LumoEnvironment *d_environment = nullptr;
    int                    d_serial      = 0;
    int                    d_nodeId      = 0;
};

kyrma::ManagedPtr<DatamodelContext> newContext(zukp::Engine *engine)
{
    // The zone text is one a test can recognise when it comes back through a factory or a formula,
    // and the clock stands at 0, so that a replayed time stands out.
    return kyrma::ManagedPtrUtil::make<DatamodelContext>(
        nullptr, engine, DatamodelContext::SubscriptionManagerFunction(),
        [](std::string *zone) { *zone = "Asia/Tokyo"; }, [] { return std::int64_t(0); },
        [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr, nullptr,
        std::nullopt);
}

class ObjectMakersTest : public ::testing::Test {
  protected:
    // The handle scope opens before the body runs, because wrapping objects below creates V8
    // handles.
    ObjectMakersTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        kyrma::ManagedPtr<DatamodelContext> owned = newContext(&d_engine);
        // Taken before `owned` is moved into the wrapper, which from then on owns the context.
        d_context                                 = owned.get();
        // Must precede the first model: `makeModel` reads the service from the context when it
        // constructs one.
        d_context->setRtdService(&d_rtd);
        d_contextObject = ContextScriptClass::wrapContext(&d_engine, std::move(owned));
        d_zoneinfoObject = ContextScriptClass::createObjectOrAbort(
            &d_engine, kyrma::ManagedPtrUtil::make<FakeZoneinfo>(nullptr), "test::Zoneinfo",
            [](zukt::Blueprint *b) { b->setName("Zoneinfo"); });
        // This overload binds the given object to `dl`, and the script stores it as a global for
        // later calls. The closing 1 gives the script a plain result.
        run(d_zoneinfoObject.get(), "globalThis.zones = dl; 1");
    }
    // Disposed in the destructor body, while the engine, the service and the wrappers are all
    // still alive.
    ~ObjectMakersTest() override { d_context->dispose(); }

    std::string run(zukp::ScriptObject *self, const std::string &source)
    {
        // A scope per call releases the handles of one script before the next one runs.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "dl", self, source);
    }
    std::string run(const std::string &source) { return run(d_contextObject.get(), source); }

    // Null covers both an unknown node id and a node whose object is of another class, so a
    // non-null result proves the attachment and the type.
    template <class CLASS>
    CLASS *objectOf(int nodeId)
    {
        const mejgc::ContextNode *node = d_context->findNode(nodeId);
        return node ? dynamic_cast<CLASS *>(node->object()) : nullptr;
    }

    // Members are destroyed in reverse order: the two wrappers go before the service and the
    // engine they depend on, and the outer handle scope goes after the engine.
    v8::Isolate     *d_isolate;
    v8::HandleScope  d_scope;
    zu3i::Engine     d_engine;
    FakeRtdService   d_rtd;
    DatamodelContext *d_context = nullptr;
    Made             d_contextObject;
    Made             d_zoneinfoObject;
};

TEST_F(ObjectMakersTest, ScriptsMakeFactoriesModelsAndTriggers)
{
    EXPECT_EQ("Native$EnvironmentFactory EnvironmentFactory",
              run("globalThis.f = dl.EnvironmentFactory(zones, true);"
                  " f.disableNewRtd(); [f.constructor.name, f.objectType].join(' ')"));
    // `std::stoi` throws when the script returned an error text instead of a number, which fails
    // the test at this point.
    const int factoryId = std::stoi(run("f.nodeId"));
    auto *factory = objectOf<mejns::EnvironmentFactory>(factoryId);
    ASSERT_NE(nullptr, factory) << "attached to its node";
    // The `true` of the factory call arrives as 1, and `disableNewRtd()` has set the other option
    // to 0.
    EXPECT_EQ(1, factory->options().ownerFlag);
    EXPECT_EQ(0, factory->options().newRtd);
    std::string zone;
    factory->timeFunction()(&zone);
    EXPECT_EQ("Asia/Tokyo", zone) << "the context's time-zone function";

    EXPECT_EQ("Native$Model Model m",
              run("globalThis.m = dl.Model('m', f, {credentialsType: 'desktop', serialNumber: 12, uuid: 4},"
                  " {immediateCompute: true});"
                  " [m.constructor.name, m.objectType, m.name].join(' ')"));
    const int modelId = std::stoi(run("m.nodeId"));
    char guid[64];
    // The guid is zeros with the node id as the last twelve hexadecimal digits: node 26 gives a
    // guid ending in 00000000001a.
    std::snprintf(guid, sizeof guid, "00000000-0000-0000-0000-%012x", modelId);
    EXPECT_EQ(guid, run("m.guid"));
    auto *model = objectOf<mejns::Model>(modelId);
    ASSERT_NE(nullptr, model);
    EXPECT_TRUE(model->options().immediateCompute);
    EXPECT_EQ(modelId, d_rtd.d_nodeId) << "the context's RTD service wraps it";
    // The serial number of the script's identity object went through the maker into the
    // environment call.
    EXPECT_EQ(12, d_rtd.d_serial);
    ASSERT_NE(nullptr, model->environment());
    EXPECT_EQ(model->environment().get(), d_rtd.d_environment);
    // The fake records the environment and installs nothing in it.
    EXPECT_EQ(nullptr, model->environment()->v2RtdSubscriptionManager());

    // A variable the trigger's expression reads.
    ryhqiv::Neighborhood &n = model->environment()->neighborhood();
    // A local that the neighborhood refers to by address, so it has to be removed from the
    // namespace before this test returns.
    ryhqiv::Formula       input(&n, n.rootNamespaceId());
    input.setText("2");
    n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);

    // The trigger has a value as soon as it is made: 2 * 10 is 20.
    EXPECT_EQ("Native$ExpressionTrigger 20",
              run("globalThis.seen = []; globalThis.t = dl.ExpressionTrigger(m, 'input * 10',"
                  " function (v) { seen.push(v); });"
                  " [t.constructor.name, t.value()].join(' ')"));
    const int triggerId = std::stoi(run("t.nodeId"));
    ASSERT_NE(nullptr, objectOf<mejns::ExpressionTrigger>(triggerId));
    // The normal compute pass sees 3 and reports 30. The text then changes to 4 without a pass, so
    // the 40 can come only from `forceCompute()`. The second `stop()` checks that stopping twice
    // does no harm.
    input.setText("3");
    model->environment()->compute();
    input.setText("4");
    EXPECT_EQ("30,40", run("t.forceCompute(); t.stop(); t.stop(); seen.join(',')"))
        << "the pass reported 30, forceCompute 40 at once";
    // After the stop a pass with 5 reports nothing, and `value()` still gives 40 rather than 50.
    input.setText("5");
    model->environment()->compute();
    EXPECT_EQ("30,40 40", run("seen.join(',') + ' ' + t.value()"));
    EXPECT_EQ("Asia/Tokyo", run("dl.ExpressionTrigger(m, 'timezone()', function () {}).value()"))
        << "the environment has the context's time-zone function";
    EXPECT_EQ("threw Error: callback is not a Function!",
              run("dl.ExpressionTrigger(m, 'input', {})"));
    // Ends the trigger's use of the variable before the variable is taken away.
    run("t.stop(); delete globalThis.t; 1");
    // `input` is about to go out of scope, and the namespace must not keep its address.
    n.namespaces().removeVariable(n.rootNamespaceId(), "input");
}

TEST_F(ObjectMakersTest, TheObjectsScriptMembersFollowTheAdapterProtocol)
{
    // The third object reads a name that does not exist. Making the trigger succeeds all the same;
    // the error appears when its value is asked for.
    run("globalThis.f = dl.EnvironmentFactory(zones, false);"
        " globalThis.m = dl.Model('m', f);"
        " globalThis.t = dl.ExpressionTrigger(m, 'nothere', function () {}); 1");
    // Surplus arguments are ignored, and a method without a result gives null rather than
    // undefined.
    const struct {
        const char *source;
        const char *expected;
    } cases[] = {
        {"f.disableNewCountdown(1, 2, 3)", "null"},
        {"[f.objectType, m.objectType, t.objectType].join(' ')",
         "EnvironmentFactory Model ExpressionTrigger"},
        {"t.value()",
         "threw Error: line: 0, col: 7: Couldn't resolve: $(nothere) in $(nothere)"},
        {"t.forceCompute()", "null"},
        {"t.stop()", "null"},
        {"typeof m.statistics()", "object"},
        {"m.guid === m.guid", "true"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, run(c.source)) << c.source;
    }
    // Each method is called on a wrapped object of another class. The receiver has to be refused,
    // since its native object is not of the type the method works on.
    for (const char *source : {"f.disableNewRtd.call(m)", "t.stop.call(f)",
                               "t.value.call(m)"}) {
        EXPECT_NE(std::string::npos, run(source).find("but received 'bad 'this' argument'"))
            << source << ": " << run(source);
    }
}

TEST_F(ObjectMakersTest, ScriptsMakeDataSourcesAndTheirObservers)
{
    run("globalThis.f = dl.EnvironmentFactory(zones, false);"
        " globalThis.m = dl.Model('m', f); 1");
    // The closing 0 is the number of sections of a source that has no data yet.
    EXPECT_EQ("Native$DataSource DataSource d 0",
              run("globalThis.ds = dl.DataSource(m, 'd', f);"
                  " [ds.constructor.name, ds.objectType, ds.name, ds.numSections].join(' ')"));
    auto *source = objectOf<mejx::DataSource>(std::stoi(run("ds.nodeId")));
    ASSERT_NE(nullptr, source) << "attached to its node";
    // Compared by node id, which shows that the source belongs to the script's own model.
    EXPECT_EQ(std::stoi(run("m.nodeId")), source->model()->nodeId());
    // Added as 'T' and found as 't': template names are looked up without regard to case.
    EXPECT_EQ("true", run("ds.addTemplate('T', [[{t:{a:1}}]]); ds.hasTemplate('t')"));

    EXPECT_EQ("Native$DataSourceObserver DataSourceObserver 0",
              run("globalThis.o = dl.DataSourceObserver(ds);"
                  " [o.constructor.name, o.objectType, o.rows].join(' ')"));
    auto *observer = objectOf<mejx::DataSourceObserver>(std::stoi(run("o.nodeId")));
    ASSERT_NE(nullptr, observer);
    // With the same translator, source and observer translate property names alike.
    EXPECT_EQ(source->translator(), observer->translator()) << "one translator";
    // Either 't' or 'a' may stand at index 0: the script turns 't' into 'a', so both pass and any
    // other name fails.
    EXPECT_EQ("a", run("o.propertyName(0) === 't' ? 'a' : o.propertyName(0)"));
    // A model is a node too, but not a data source, and the error names the class that was
    // expected.
    EXPECT_NE(std::string::npos,
              run("dl.DataSourceObserver(m)").find("mejgc::DataSource"));
    EXPECT_NE(std::string::npos, run("ds.addTemplate.call(o, 'x', [])")
                                     .find("but received 'bad 'this' argument'"));
}

TEST_F(ObjectMakersTest, ModelArgumentsConvertWithExactErrors)
{
    run("globalThis.f = dl.EnvironmentFactory(zones, false); 1");
    // The first two rows show that null, undefined and a missing argument all count as left out.
    // The others compare the whole message, including the path of the bad argument.
    const struct {
        const char *source;
        const char *expected;
    } cases[] = {
        {"dl.Model('m', f, null, undefined).objectType", "Model"},
        {"dl.Model('m', f).objectType", "Model"},
        {"dl.Model('m', {})",
         "threw Error: Type Error: expected 'class mejgc::EnvironmentFactory *', but received "
         "'aggregate' from arguments[1]"},
        {"dl.Model('m', f, null, {immediateCompute: 3})",
         "threw Error: Expected: bool but received: int from arguments[3].immediateCompute"},
        {"dl.Model('m', f, {credentialsType: 'nobody'})",
         "threw Error: Invalid 'credentialsType' value from arguments[2].credentialsType"},
        {"dl.EnvironmentFactory({}, true)", "threw Error: zoneinfo argument is not valid type"},
        {"dl.ExpressionTrigger(null, 'x', function () {})",
         "threw Error: Type Error: expected 'class mejgc::Model *', but received 'nil' from "
         "arguments[0]"},
    };
    for (const auto &c : cases) {
        // Compared for equality, so a change of wording in a conversion error shows up here.
        EXPECT_EQ(c.expected, run(c.source)) << c.source;
    }
}

// ---- the replay and test doubles, over the context's own real-time data
// service and timers

class DoublesTest : public ::testing::Test {
  protected:
    // Unlike the other fixture this one sets no real-time data service, so the context keeps its
    // own, on which an override can be installed.
    DoublesTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        kyrma::ManagedPtr<DatamodelContext> owned = newContext(&d_engine);
        d_context                                 = owned.get();
        d_contextObject = ContextScriptClass::wrapContext(&d_engine, std::move(owned));
        d_zoneinfoObject = ContextScriptClass::createObjectOrAbort(
            &d_engine, kyrma::ManagedPtrUtil::make<FakeZoneinfo>(nullptr), "test::Zoneinfo",
            [](zukt::Blueprint *b) { b->setName("Zoneinfo"); });
        run(d_zoneinfoObject.get(), "globalThis.zones = dl; 1");
        // Made before any double. That does no harm, because the doubles reach an environment when
        // a model is made, not when its factory is.
        run("globalThis.f = dl.EnvironmentFactory(zones, false); 1");
    }
    // The context is disposed while the engine is still there, since members are destroyed after
    // this body.
    ~DoublesTest() override { d_context->dispose(); }

    std::string run(zukp::ScriptObject *self, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "dl", self, source);
    }
    std::string run(const std::string &source) { return run(d_contextObject.get(), source); }

    mejrtd::RtdServiceManager *rtd() const { return d_context->rtdServiceManager(); }

    typedef std::vector<zukp::ScriptObject *> References;
    // The adapter fills a polymorphic vector; the copy has the type of the `References` values it
    // is compared with.
    static References referencesOf(zukp::GarbageCollectable *object)
    {
        std::pmr::vector<zukp::ScriptObject *> references;
        object->getReferences(&references);
        return References(references.begin(), references.end());
    }

    // The engine has to outlive the two wrappers, so it is declared before them.
    v8::Isolate      *d_isolate;
    v8::HandleScope   d_scope;
    zu3i::Engine      d_engine;
    DatamodelContext *d_context = nullptr;
    Made              d_contextObject;
    Made              d_zoneinfoObject;
};

TEST_F(DoublesTest, ReplayedTrafficReachesAFormulaOfALaterModel)
{
    EXPECT_EQ("Native$RtdReplay null",
              run("globalThis.r = dl.RtdReplay();"
                  " [r.constructor.name, String(r.monEvents(4321, {}))].join(' ')"))
        << "a node without a manager: nothing read, no error";
    ASSERT_NE(nullptr, rtd()->serviceOverride()) << "installed as the override";
    // The override is the native object behind the script's `r`, so the test can ask it for
    // managers directly.
    auto *replay = dynamic_cast<mejrtd::RtdReplayService *>(rtd()->serviceOverride());
    ASSERT_NE(nullptr, replay);
    EXPECT_EQ(d_context->replayEventDispatcher(), rtd()->targetDispatcher())
        << "with the context's synchronous dispatcher";
    EXPECT_EQ(d_context, replay->context());
    EXPECT_EQ(References{d_context->scriptHandle()}, referencesOf(replay))
        << "the context stays reachable from the replay";

    // Made after the replay, so its environment subscribes through the replay. The expression
    // monitors field BID of topic T.
    run("globalThis.m = dl.Model('m', f); globalThis.seen = [];"
        " globalThis.t = dl.ExpressionTrigger(m, 'mon(\"T\", \"BID\")',"
        " function (v) { seen.push(v); }); 1");
    const int modelId = std::stoi(run("m.nodeId"));
    // Managers are kept per node id; the model's own id finds the one its environment uses.
    std::shared_ptr<mejrtd::RtdReplaySubscriptionManager> manager =
        replay->managerFor(modelId);
    ASSERT_NE(nullptr, manager) << "the model's environment took a replay manager";

    // Bad arguments are refused with a message that names the argument, and where possible the
    // element. These cases run before `monStart`, so the recorded run below starts from a model
    // that has not been started.
    const struct {
        const char *source;
        const char *expected;
    } refusals[] = {
        {"r.monEvents(m.nodeId, {})", "threw Error: Array required for events argument!"},
        {"r.monSubscribe(m.nodeId, [{id: '12a'}])",
         "threw Error: Argument subscriptions[0].id string must be numeric!"},
        {"r.monResubscribe(m.nodeId, [{id: 1.5}])",
         "threw Error: Argument subscriptions[0].id must be an integer (number or string)!"},
        {"r.monEvents(m.nodeId, [{id: true}])",
         "threw Error: Argument events[0] must be an integer (number or string)!"},
        {"r.monEvents(m.nodeId, [{id: 1, type: 'data'}])",
         "threw Error: Event type 'datanot recognised!"},
        {"r.monEvents(m.nodeId, [{id: 1, type: 'STARTED'}, 'x'])",
         "threw Error: Array of objects required for events argument!"},
        {"r.monSubscribe(m.nodeId, [function () {}])",
         "threw Error: Array of objects required for subscriptions argument!"},
        {"r.monEvents(m.nodeId, 5)",
         "threw Error: Type Error: expected 'object', but received 'integer' from arguments[1]"},
        {"r.monStart('x')",
         "threw Error: Type Error: expected 'int', but received 'string' from arguments[0]"},
    };
    for (const auto &c : refusals) {
        EXPECT_EQ(c.expected, run(c.source)) << c.source;
    }

    // The recorded run: started, subscribed under id 77, one value.
    EXPECT_EQ("null", run("r.monStart(m.nodeId)"));
    EXPECT_EQ(1u, manager->numLiveSubscriptions())
        << "the start let the environment subscribe its formula's topic";
    // The id is given as the string '77' here and as the number 77 in the event below; both have
    // to mean the same subscription.
    EXPECT_EQ("null", run("r.monSubscribe(m.nodeId, [{id: '77', groupId: 0, topic: 'T',"
                          " options: [], fields: ['BID']}])"));
    std::int64_t live = 0;
    // Recorded ids differ from those of this run, so events can be delivered only through this
    // mapping.
    ASSERT_TRUE(manager->liveIdFor(&live, 77)) << "the recorded id is mapped to the live one";
    // Both events carry a BID. Only id 77 was subscribed, so 9 must win although the event with 1
    // comes later.
    EXPECT_EQ("null", run("r.monEvents(m.nodeId, [{id: 77, type: 'DATA', data: {BID: 9},"
                          " info: {}}, {id: 78, type: 'DATA', data: {BID: 1}, info: {}}])"));
    EXPECT_EQ("9", run("t.forceCompute(); t.value()"))
        << "the mapped event reached the formula, the unmapped one was dropped";
    // Stops the trigger before the fixture disposes the context.
    run("t.stop(); 1");
}

TEST_F(DoublesTest, PublishedTestValuesReachAFormulaOfALaterModel)
{
    // The wrapped class is named after the service, `RtdTest`, not after the factory call. The
    // publication precedes every model and must succeed without a subscriber.
    EXPECT_EQ("Native$RtdTest null",
              run("globalThis.p = dl.RtdTestBroker();"
                  " [p.constructor.name, String(p.publish('T', {ASK: 3}))].join(' ')"))
        << "before any environment the values are only stored";
    auto *test = dynamic_cast<mejrtd::RtdTestService *>(rtd()->serviceOverride());
    ASSERT_NE(nullptr, test) << "installed as the override";
    EXPECT_EQ(References{d_context->scriptHandle()}, referencesOf(test));
    ASSERT_EQ(1u, test->lastValues().count("T"));

    // Made after the test service, so its environment registers with it. The formula reads BID,
    // which has not been published yet.
    run("globalThis.m = dl.Model('m', f);"
        " globalThis.t = dl.ExpressionTrigger(m, 'mon(\"T\", \"BID\")', function () {}); 1");
    EXPECT_EQ(1u, test->numRegistered()) << "the model's environment took a test manager";
    EXPECT_EQ("null", run("p.publish('T', {BID: 11, nested: {deep: [1, 2]}})"));
    // `forceCompute()` evaluates at once, so the published 11 is seen without waiting for a pass.
    EXPECT_EQ("11", run("t.forceCompute(); t.value()"));
    const meji::TestFieldValues &fields = test->lastValues().at("T");
    // ASK from the first publication plus BID and nested from the second: a later call adds to the
    // stored fields and does not replace them.
    EXPECT_EQ(3u, fields.size()) << "fields merge per topic";
    EXPECT_EQ(kemd::Datum::e_MAP, fields.at("nested").datum().type())
        << "a nested object is stored as data, not as a script reference";

    // Two bad arguments and one bad receiver; only part of each message is compared.
    const struct {
        const char *source;
        const char *expected;
    } refusals[] = {
        {"p.publish('T')",
         "threw Error: Type Error: expected 'object', but received 'undefined' from "
         "arguments[1]"},
        {"p.publish(1, {})",
         "threw Error: Type Error: expected 'string', but received 'integer' from arguments[0]"},
        {"p.publish.call(m, 'T', {})", "bad 'this' argument"},
    };
    for (const auto &c : refusals) {
        EXPECT_NE(std::string::npos, run(c.source).find(c.expected)) << run(c.source);
    }
    run("t.stop(); 1");
}

TEST_F(DoublesTest, TimerReplayFiresTheRecordedTimersOfLaterObjects)
{
    EXPECT_EQ("Native$TimerReplay", run("globalThis.tr = dl.TimerReplay(); tr.constructor.name"));
    {
        // A timer service of its own keeps this second adapter from taking over the context's
        // timers, which `tr` already holds. Both end with the block.
        meji::TimerServiceAdapter other(
            99, nullptr, [] { return std::int64_t(0); }, [] { return kemt::Datetime(); },
            [] { return kyrs::TimeInterval(); });
        // Built directly rather than by script, because the test needs the native object to ask
        // for its references.
        mejtm::TimerReplayAdapter replay(&d_engine, d_context, &other);
        EXPECT_EQ(References{d_context->scriptHandle()}, referencesOf(&replay))
            << "the context stays reachable from a timer replay";
    }
    run("globalThis.m = dl.Model('m', f); globalThis.calls = 0; 1");

    // The model's driver ticks every 250 ms: its timer is the replay's now,
    // and its compute pass steps into the replay call's callback.
    EXPECT_EQ("null true",
              run("var r = tr.interval(function () { ++calls; }, m.nodeId, 250, 5,"
                  " new Date(Date.UTC(2026, 11, 28)), 2500001); [String(r), calls > 0].join(' ')"));
    // The fourth argument of the replay call, 5, is now what the context's clock returns.
    EXPECT_EQ(5, d_context->timerService()->utcFunction()()) << "the replayed clock";
    // The last argument counts microseconds: 2500001 of them are 2 seconds and 500001000
    // nanoseconds.
    EXPECT_EQ(kyrs::TimeInterval(2, 500001000),
              d_context->timerService()->monotonicFunction()());
    // The date of the script's `Date` argument reaches the context's current-time function.
    EXPECT_EQ(2026, d_context->timerService()->currentFunction()().date().year());
    // The model has a timer of 250 ms but none of 500, and a replay call that matches no timer is
    // an error.
    EXPECT_EQ("threw Error: matching timer not found",
              run("tr.timeout(function () {}, m.nodeId, 500, 0, new Date(0), 0)"));
    // The timer fired through `interval` above is found again through `timeout`. The counter is
    // reset first, so the false shows that the callback ran in this call.
    EXPECT_EQ("false", run("calls = 0; tr.timeout(function () { ++calls; }, m.nodeId, 250, 6,"
                           " new Date(0), 0); calls === 0"))
        << "a timer stays after firing, whichever of the two names fires it";

    // Moves the clocks without firing a timer: the first argument becomes 77, and 3 microseconds
    // become 3000 nanoseconds.
    EXPECT_EQ("null", run("tr.timestamp(77, new Date(0), 3)"));
    EXPECT_EQ(77, d_context->timerService()->utcFunction()());
    EXPECT_EQ(kyrs::TimeInterval(0, 3000), d_context->timerService()->monotonicFunction()());

    // A missing time, a time of the wrong type and a receiver of the wrong class.
    const struct {
        const char *source;
        const char *expected;
    } refusals[] = {
        {"tr.interval(function () {}, m.nodeId, 250)", "from arguments[3]"},
        {"tr.timestamp('x', new Date(0), 0)", "from arguments[0]"},
        {"tr.timestamp.call(m, 1, new Date(0), 0)", "bad 'this' argument"},
    };
    for (const auto &c : refusals) {
        EXPECT_NE(std::string::npos, run(c.source).find(c.expected)) << run(c.source);
    }
    // The last refused call carried the time 1, so a clock set before the receiver was checked
    // would show here.
    EXPECT_EQ(77, d_context->timerService()->utcFunction()()) << "a refused call has no effect";
}

// ---- test brokers and test models, driving a subscription table

// The integer in row `row` under the column `name`; -1 when missing.
int cellOf(const tukp::Table &table, int row, const char *name)
{
    // `columnIndex` gives a negative number for an unknown name, which must not reach `getValue`.
    const int column = table.columnIndex(name);
    if (column < 0 || row >= table.numRows()) {
        return -1;
    }
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    // -2 tells a cell that is not an integer from the -1 of a missing row or column.
    return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger() : -2;
}

TEST_F(DoublesTest, AScriptDrivesASubscriptionTableThroughATestModel)
{
    EXPECT_EQ("Native$MoqTestBroker Native$MoqTestModel false false 0",
              run("globalThis.b = dl.MoqTestBroker({machineOverride: 'm1', zoneId: 'z'});"
                  " globalThis.q = dl.MoqTestModel(b, {modelName: 'quotes',"
                  " fields: ['bid', 'ask']});"
                  " [b.constructor.name, q.constructor.name, q.connected, q.transactionActive,"
                  " q.subscriptionCount].join(' ')"));

    // A subscription table with these options, as "MOQPubTable" takes one:
    // its broker handle from the context's broker service.
    a_moqme::BrokerOptions options;
    // Must equal the options in the script above: the test broker is found by them.
    options.setMachineOverride("m1");
    options.setZoneId("z");
    mejp::MoqBrokerHandle handle = d_context->moqService()->brokerFor(options);
    // The cast shows that the service returned the script's broker and not an ordinary one.
    ASSERT_NE(nullptr, dynamic_cast<mejmoq::MoqTestBroker *>(handle.get()))
        << "the test broker is installed for its options";
    a_moqme::TableSubscriptionManager *subscriptions = handle->tableSubscriptionManager();
    moqit::ModelDescriptor             quotes;
    quotes.name = moxu::Symbol("quotes");
    // Lives until the end of the test and has to be unsubscribed before then, because the manager
    // works on it by address.
    tukx::SlotTableTransformer slot;
    // Subscribes the model's field bid under the column name Bid. The script reads the two flags
    // back below.
    ASSERT_EQ(0, subscriptions->subscribe(&slot, quotes, {"bid"}, {"Bid"}, true, true, {}, {}));
    moqit::ModelDescriptor other;
    other.name = moxu::Symbol("others");
    tukx::SlotTableTransformer unknown;
    // A descriptor that no test model was made for is refused at once, and the table `unknown`
    // stays without a subscription.
    EXPECT_EQ(-3, subscriptions->subscribe(&unknown, other, {"bid"}, {"Bid"}, true, true, {},
                                           {}))
        << "no test model for the descriptor";

    EXPECT_EQ("1 [{\"name\":\"Bid\",\"field\":\"bid\"}] true true",
              run("var s = q.getSubscription(0); [q.subscriptionCount,"
                  " JSON.stringify(s.columns), s.recapModel, s.clearOnDisconnect].join(' ')"));
    // Recorded under key k1 while the model is disconnected, so no row may appear yet.
    EXPECT_EQ("null", run("String(q.publish('k1', {bid: 5, ask: 6}))"));
    EXPECT_EQ(0, slot.numRows()) << "a disconnected model changes only its records";
    // Setting the property has an effect: the record kept so far is sent to the table. ask was not
    // subscribed, so only bid arrives.
    EXPECT_EQ("true", run("q.connected = true; q.connected"));
    ASSERT_EQ(1, slot.numRows()) << "connecting recaps the recap subscription";
    EXPECT_EQ(5, cellOf(slot, 0, "Bid"));

    // One transaction adds k2 and changes k1 from 5 to 8. Afterwards k1 is still row 0 and k2 is
    // row 1, so the update must not have added a row.
    run("q.transactionActive = true; q.publish('k2', {bid: 7}); q.publish('k1', {bid: 8});"
        " q.endTransaction(); 1");
    ASSERT_EQ(2, slot.numRows());
    EXPECT_EQ(8, cellOf(slot, 0, "Bid"));
    EXPECT_EQ(7, cellOf(slot, 1, "Bid"));
    // The end of the transaction cleared the flag, so this erase takes effect at once and leaves
    // one row. The 1 in the text is a constant of the script.
    EXPECT_EQ("false 1", run("q.erase('k2'); [q.isTransactionActive(), 1].join(' ')"));
    EXPECT_EQ(1, slot.numRows());

    // Values, keys and nested values of the wrong kind, then bad arguments of the two factories.
    const struct {
        const char *source;
        const char *expected;
    } refusals[] = {
        {"q.publish('k3', 4)", "threw Error: Expected: map but received: int"},
        {"q.publish({}, {bid: 1})",
         "threw Error: 'object'/'array'/'function' is not a valid key type"},
        {"q.publish('k3', {bid: [1]})",
         "threw Error: 'object'/'array'/'function' is not a valid type"},
        {"dl.MoqTestModel({}, {modelName: 'x', fields: []})",
         "threw Error: Type Error: expected 'class mejmoq::MoqTestBrokerAdapter *', but "
         "received 'aggregate' from arguments[0]"},
        {"dl.MoqTestModel(b, {modelName: 'x'})",
         "threw Error: Expected: array but received: undefined from arguments[1].fields"},
        {"dl.MoqTestBroker(3)", "from arguments[0]"},
    };
    for (const auto &c : refusals) {
        EXPECT_NE(std::string::npos, run(c.source).find(c.expected)) << run(c.source);
    }
    EXPECT_EQ(1, slot.numRows()) << "a refused publication changes nothing";

    // Disconnecting through the same property empties the table, since the subscription asked for
    // that.
    EXPECT_EQ("false", run("q.connected = false; String(q.connected)"));
    EXPECT_EQ(0, slot.numRows()) << "a clearOnDisconnect subscription empties";
    // Ends the subscription while `slot` still exists; the script then counts none.
    EXPECT_EQ(0, subscriptions->unsubscribe(&slot));
    EXPECT_EQ("0", run("String(q.subscriptionCount)"));
}

TEST_F(DoublesTest, AModelOnADisposedTestBrokerIsRefused)
{
    a_moqme::BrokerOptions options;
    options.setMachineOverride("gone");
    // Made directly instead of through `dl.MoqTestBroker`, but over the same broker service of the
    // context.
    Made broker = ContextScriptClass::createObjectOrAbort(
        &d_engine,
        kyrma::ManagedPtrUtil::make<mejmoq::MoqTestBrokerAdapter>(
            nullptr, &d_engine, d_context, d_context->moqService(), options, nullptr),
        "mejmoq::MoqTestBrokerAdapter", &mejmoq::MoqTestBrokerAdapter::registerScriptMethods);
    // Binds the adapter to `dl` for one script, which keeps it as the global `gone`.
    run(broker.get(), "globalThis.gone = dl; 1");
    // Succeeds while the broker is live, so the refusal below can come only from the disposal.
    EXPECT_EQ("Native$MoqTestModel",
              run("dl.MoqTestModel(gone, {modelName: 'x', fields: ['a']}).constructor.name"));
    auto *adapter = dynamic_cast<mejmoq::MoqTestBrokerAdapter *>(broker->hostedObject());
    ASSERT_NE(nullptr, adapter);
    // Disposes the native side alone: the script's `gone` still converts to an adapter, but that
    // adapter has no broker any more.
    adapter->dispose();
    EXPECT_EQ(nullptr, adapter->testBroker());
    // The same call as before now fails with the maker's own message.
    EXPECT_EQ("threw Error: The MoqTestBroker object has been disposed",
              run("dl.MoqTestModel(gone, {modelName: 'x', fields: ['a']})"));
}

}  // close unnamed namespace
