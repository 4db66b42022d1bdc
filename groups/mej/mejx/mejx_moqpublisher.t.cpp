/*
 * Drives a MoqPublisher from both of its sides, with test doubles for the script engine, broker,
 * dispatcher, timers and table observers. Requests enter through the publisher's wrapper, wait in
 * the dispatcher's queue, and reach the script callbacks when the queue is run; the answers then
 * show up as observers, timers, broker stops, log lines or resolve completions, which the tests
 * check. A typical test sets its callback answers, calls make(), starts a model and inspects the
 * recorded calls. That order matters, because the callbacks are converted while the publisher is
 * constructed. RecapTest and ResolveTest add the steps particular to those two kinds of request.
 */
#include <mejx_moqpublisher.h>

#include <mejx_publishertestutil.h>

#include <moqat_modelrequests.h>
#include <moqat_resolvemodelcontext.h>
#include <moqmsg_headerutil.h>
#include <moqsdk_model.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>
#include <moxu_atomicvalidator.h>
#include <moxu_symbol.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukx_buffertabletransformer.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrs_assert.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mejx_moqpublisher_test {
namespace {

using mejx::MoqPublisher;
using mejx::PublisherTestEngine;
typedef PublisherTestEngine::Object Object;
typedef std::vector<std::string>    Names;

kemd::Datum obj(zukp::ScriptObject *object)
{
    return zuku::DatumUtil::createScriptObject(object);
}

const kemd::Datum &undefined()
{
    return zukt::ScriptValue::undefined();
}

// What a script callback saw.
struct Call {
    // Held as managed values because tests read them after the callback has returned, in some
    // cases several calls later.
    std::vector<kemd::ManagedDatum> arguments;
};

// Declaration order matters here. `logging` is built from `log`, and `publisher` stands after the
// doubles it is constructed with, so it is destroyed before them. `table` stands after `publisher`
// and would go first, which is one reason why TearDown() resets the publisher explicitly.
struct PublisherTest : ::testing::Test {
    kemma::LocalSequentialAllocator<65536>   arena;
    kivl_TestObserver                        log;
    kivl_LoggerManager                       logging{&log, levels()};
    kuwb::PooledBlobBufferFactory            blobs{8192};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqsdk::TestSubscriber                   subscriber{"S"};
    PublisherTestEngine                      engine;
    mejx::PublisherTestBroker                broker;
    mejx::PublisherTestObserverFactory       observers;
    mejx::PublisherTestDispatcher            dispatcher;
    mejx::PublisherTestTimers                timers;
    // Owns the texts made by str(). A deque keeps references to its elements valid when it grows
    // at the end, so a datum handed out earlier survives later str() calls; a vector would move
    // its elements.
    std::deque<kemd::ManagedDatum>           held;
    // The object whose properties are the script callbacks. Tests fill it through on() and
    // answerWith() before make() passes it to the constructor.
    Object                                  *callbacks = nullptr;
    std::unique_ptr<MoqPublisher>            publisher;
    // Script object that hosts the publisher, and the default receiver in method(). It is null
    // until make() has run.
    Object                                  *self = nullptr;
    // One entry for each invocation of a callback made by on(), in order and across all names.
    // After a start and a recap, calls[0] is the startModel call and calls[1] the recapModel call.
    std::vector<Call>                        calls;

    // The published table: 3 rows, 2 columns "id" and "px".
    std::shared_ptr<tukb::BasicTable>         native;
    std::unique_ptr<mejx::PublisherTestTable> table;
    // Script object hosting `table`. Tests compare it by address to see which table a record or a
    // callback argument refers to.
    Object                                   *tableObject = nullptr;

    // Trace thresholds let the informational messages and the warnings that countLogs() looks for
    // reach `log`. The function is static because it runs inside a member initializer, before the
    // fixture is complete.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    void SetUp() override
    {
        // The same broker is returned whatever the options say. The lambda captures this fixture,
        // so the provider has to be withdrawn before the fixture ends, which TearDown() does.
        mejx::PublisherSeams::setBrokerProvider(
            [this](const a_moqme::BrokerOptions &) { return &broker; });
        mejx::PublisherSeams::setObserverFactory(&observers);
        callbacks   = engine.makeObject();
        native      = std::make_shared<tukb::BasicTable>();
        const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
                                          tukp::ColumnInfo("px", tukp::ColumnType::e_UNKNOWN)};
        native->insertCols(0, infos, 2);
        native->appendRows(3);
        table       = std::make_unique<mejx::PublisherTestTable>(native);
        tableObject = engine.makeObject();
        // A raw pointer is handed over here; the fixture's unique_ptr remains a holder of the
        // table for the length of the test.
        tableObject->setHostedObject(table.get());
    }

    void TearDown() override
    {
        // Tests that loop over cases reset the publisher themselves, and a failed construction
        // leaves it null, hence the check. Others have already called dispose(), so dispose() has
        // to accept being called twice.
        if (publisher) {
            publisher->dispose();
            publisher.reset();
        }
        // Functors still queued run now, while engine, broker and timers exist. Clearing the seams
        // comes last, so that a functor run here still finds the test doubles in place.
        dispatcher.runAll();
        mejx::PublisherSeams::setBrokerProvider(nullptr);
        mejx::PublisherSeams::setObserverFactory(nullptr);
    }

    const kemd::Datum &str(std::string_view text)
    {
        // The element is added first and filled in place, because the copied text must come from
        // the allocator of the very ManagedDatum that adopts it. The returned reference points
        // into `held` and stays good for the whole test.
        held.emplace_back();
        held.back().adopt(kemd::Datum::copyString(text, held.back().allocator()));
        return held.back().datum();
    }

    // Builds a script object from name and value pairs. The values are passed on as they are, so
    // texts should come from str(), which keeps their storage alive.
    Object *object(std::initializer_list<std::pair<std::string_view, kemd::Datum>> fields)
    {
        Object *made = engine.makeObject();
        for (const auto &field : fields) {
            made->putField(field.first, field.second);
        }
        return made;
    }

    Object *array(std::initializer_list<kemd::Datum> elements)
    {
        Object *made = engine.makeArray();
        for (const kemd::Datum &element : elements) {
            made->pushElement(element);
        }
        return made;
    }

    // [{field, column}, ...]
    Object *pairs(std::initializer_list<std::pair<std::string_view, std::string_view>> list)
    {
        // The pairs keep their order and duplicates are not removed. Tests of the rule that the
        // last pair for a field wins depend on both.
        Object *made = engine.makeArray();
        for (const auto &pair : list) {
            made->pushElement(obj(object({{"field", str(pair.first)}, {"column", str(pair.second)}})));
        }
        return made;
    }

    // The smallest usable answer: table, record id column and field pairs. startModel and
    // recapModel answers share this shape, so both kinds of test use it, and optional properties
    // such as publishInterval are added to the returned object.
    Object *startAnswer(Object *fields)
    {
        return object({{"table", obj(tableObject)},
                       {"recordIdColumn", str("id")},
                       {"fields", obj(fields)}});
    }

    // A callback that records its arguments and answers `answer`.
    void on(std::string_view name, std::function<kemd::Datum(const zukt::CallArgs &)> answer)
    {
        // The function captures `answer` by value because it outlives this call: the engine's
        // object keeps it until a request runs the callback.
        Object *function = engine.function(
            [this, answer](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &args) {
                Call call;
                for (int i = 0; i < args.count(); ++i) {
                    call.arguments.emplace_back();
                    call.arguments.back().assign(args.data()[i]);
                }
                // The call is recorded before the answer is computed, so it counts even when the
                // answer disposes the publisher, as one test does.
                calls.push_back(std::move(call));
                return answer(args);
            });
        callbacks->putField(name, obj(function));
    }

    // The callback keeps its function object; a later call for the same
    // name only changes what it answers.
    std::map<std::string, Object *, std::less<>> answers;
    // Installs the recording function on the first use of a name and afterwards just swaps the
    // stored answer, which is looked up when the callback runs. That is how a test changes an
    // answer after make(). A null entry makes the callback answer null. Since a known name is not
    // installed again, on() and answerWith() for one name should be mixed with care.
    void answerWith(std::string_view name, Object *answer)
    {
        // Must be read before the next line, whose operator[] inserts the key; afterwards the
        // count would be 1 for a new name too, and its function would not be installed.
        const bool known = answers.count(name);
        answers[std::string(name)] = answer;
        if (!known) {
            // The key is copied into a string because the view passed in may refer to text that is
            // gone when the callback runs.
            on(name, [this, key = std::string(name)](const zukt::CallArgs &) {
                Object *answer = answers[key];
                return answer ? obj(answer) : kemd::Datum::createNull();
            });
        }
    }

    // Builds the publisher from whatever `callbacks` holds at this moment. If the constructor
    // throws, the assignment does not happen and `publisher` keeps its former value, null in the
    // test that provokes this.
    void make()
    {
        publisher = std::make_unique<MoqPublisher>(&engine, callbacks, a_moqme::BrokerOptions(),
                                                   &dispatcher, &timers, &blobs);
        // Publisher and script object must know each other: the object hosts the publisher so that
        // script methods find it, and the publisher is told its object so that it can report it
        // among its references.
        self = engine.makeObject();
        self->setHostedObject(publisher.get());
        publisher->setScriptObject(self);
    }

    // Makes a new model with its own validator, while subscriber and data pool are shared by all
    // models of the test. `fields` are the requested names; the model maps them to integer ids,
    // which tests look up with fieldMap() instead of assuming them.
    std::shared_ptr<moqsdk::Model> model(std::string_view name = "prices",
                                         Names fields = {"bid", "ask"})
    {
        moqsdk::ModelParameters p;
        // This id appears in the expected log texts, such as "startModel returned for modelId: 7".
        // Changing it means changing those texts as well.
        p.modelId           = 7;
        p.descriptor.name   = moxu::Symbol(name);
        p.descriptor.setTag("venue", "x");
        p.fields            = fields;
        p.blobBufferFactory = &blobs;
        p.dataPool          = &dataPool;
        // The model's liveness token. One test invalidates it before the start to play a model
        // that is being destroyed.
        p.validator         = std::make_shared<moxu::AtomicValidator>();
        auto made           = std::make_shared<moqsdk::Model>(std::move(p));
        made->setSubscriber(&subscriber);
        return made;
    }

    // The request names "prices" whatever model it is used with. A test that starts
    // model("pricesX") with it therefore shows that the publisher goes by the name of the model,
    // not by that of the request.
    static std::shared_ptr<moqat::StartModelRequest> startRequest(Names fields = {"bid", "ask"})
    {
        return std::make_shared<moqat::StartModelRequest>("prices", moqat::ModelTags(), fields,
                                                          Names());
    }

    // Performs a whole start: the wrapper queues the request, and running the dispatcher on this
    // thread invokes the callback and processes its answer. When it returns, a synchronous answer
    // has taken effect. `fields` goes into the request alone, not into the model.
    void start(const std::shared_ptr<moqsdk::Model> &m, Names fields = {"bid", "ask"})
    {
        publisher->wrapper()->startModel(m, startRequest(fields));
        dispatcher.runAll();
    }

    // Counts the messages that contain `text`, of any severity when the argument is negative. The
    // log is not cleared between the cases of a loop, so a caller that expects the same text twice
    // must compare with an earlier count.
    int countLogs(std::string_view text, int severity = -1) const
    {
        int n = 0;
        for (int i = 0; i < log.numPublications(); ++i) {
            const auto p = log.publication(i);
            if (p.message.find(text) != std::string::npos && (severity < 0 || p.severity == severity)) {
                ++n;
                // Each match is also checked for its category. EXPECT is used because the fatal
                // ASSERT macros return without a value and so do not compile in a function that
                // returns one.
                EXPECT_EQ("MEJX.MOQPUBLISHER", p.category);
            }
        }
        return n;
    }

    // Prints on one line, since the negative last argument suppresses the line breaks. An array of
    // two texts gives [ "bid" "ask" ], the form that the tests compare with.
    static std::string printed(const kemd::Datum &value)
    {
        std::ostringstream s;
        value.print(s, 0, -1);
        return s.str();
    }

    // Calls a script method of the class "MoqPublisher" on `receiver`.
    kemd::Datum method(std::string_view name, zukt::CallContext *context,
                       std::vector<kemd::Datum> arguments, zukp::ScriptObject *receiver = nullptr)
    {
        // The call goes through the registered adapter and not straight to the C++ method, so the
        // receiver and argument checks are exercised too. Their errors arrive in `context`, which
        // the caller has to inspect.
        zukt::Blueprint blueprint;
        MoqPublisher::blueprint(&blueprint);
        const zukt::Blueprint::Entry *entry = blueprint.find(name);
        EXPECT_TRUE(entry);
        // CallArgs is given a pointer into `arguments`. That vector is a by-value parameter and
        // lives until the adapter has returned.
        return entry->method()(receiver ? receiver : self, context,
                               zukt::CallArgs(arguments.data(), int(arguments.size())));
    }

    // The model-info object handed to the last call, at `index`.
    zukp::ScriptObject *argumentObject(int index) const
    {
        // Works for any script object among the arguments: 2 is the model info of a startModel
        // call, 1 the proxy of a resolveModel call, and 3 to 5 are info, context and request of a
        // recapModel call. It reads the latest call, so fetch the object before another callback
        // runs.
        return zuku::DatumUtil::scriptObject(calls.back().arguments[std::size_t(index)].datum());
    }
};

// ---------------------------------------------------------------------------
// Construction, registration, key-value data, disposal

TEST_F(PublisherTest, ConstructsWithoutCallbacksAndCountsSuppression)
{
    // The counter belongs to the process, not to this publisher, so other tests may have raised
    // it. Hence the comparison with the value before: construction adds one, and dispose() leaves
    // the count where it is.
    const int before = moqsdk::SdkUtil::warningSuppressionCount.load();
    make();
    EXPECT_EQ(before + 1, moqsdk::SdkUtil::warningSuppressionCount.load());
    EXPECT_EQ(publisher.get(), publisher->wrapper()->publisher());
    // A start with no startModel callback cannot be answered: the model is
    // stopped (flag clear) and forgotten.
    auto m = model();
    start(m);
    EXPECT_EQ(0u, publisher->numModels());
    ASSERT_EQ(1u, broker.stops.size());
    EXPECT_FALSE(broker.stops[0].flag);
    publisher->dispose();
    EXPECT_EQ(before + 1, moqsdk::SdkUtil::warningSuppressionCount.load());
}

TEST_F(PublisherTest, ACallbackThatIsNotAnObjectFailsTheConstruction)
{
    callbacks->putField("startModel", kemd::Datum::createInteger(3));
    // The same unsuitable value under a name that is no callback; the exception has to come from
    // startModel alone.
    callbacks->putField("somethingElse", kemd::Datum::createInteger(3));  // ignored
    try {
        make();
        FAIL() << "constructed";
    }
    catch (const zukt::ConversionException &error) {
        EXPECT_NE(std::string::npos, std::string(error.message()).find("object"))
            << error.message();
    }
}

TEST_F(PublisherTest, OnlyTheCallbackPropertiesAreRead)
{
    // A property of another name is never read, even one that cannot be.
    callbacks->putField("unrelated", kemd::Datum::createInteger(1));
    // Any read of this property now reports an error. That make() succeeds is therefore the
    // evidence that the publisher looks up its callbacks by name and does not walk over all
    // properties.
    callbacks->failField("unrelated", 1, "not to be read");
    on("stopModel", [](const zukt::CallArgs &) { return kemd::Datum::createNull(); });
    make();
    std::pmr::vector<zukp::ScriptObject *> references;
    publisher->getReferences(&references);
    EXPECT_EQ(2u, references.size());  // the publisher object and stopModel
}

TEST_F(PublisherTest, RegistrationKeepsOneNameAndTheLastPriority)
{
    make();
    publisher->registerAsPublisher("X", std::nullopt);
    EXPECT_EQ(0, broker.priorities["X"]);
    // Registering a name again replaces its priority without adding a second entry: 0 becomes 5,
    // and registeredNames() still has size 1.
    publisher->registerAsPublisher("X", 5);
    EXPECT_EQ(5, broker.priorities["X"]);
    EXPECT_EQ(1u, publisher->registeredNames().size());
    EXPECT_EQ(publisher->wrapper(), broker.wrappers["X"]);

    // Unknown names make no broker call.
    const std::size_t numCalls = broker.calls.size();
    publisher->unregisterAsPublisher("Y");
    EXPECT_EQ(numCalls, broker.calls.size());
}

TEST_F(PublisherTest, UnregistrationWithdrawsOnlyModelsOfThatExactName)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    publisher->registerAsPublisher("prices", std::nullopt);
    // "prices" is a prefix of "pricesX", so a comparison by prefix would withdraw both models
    // below.
    publisher->registerAsPublisher("pricesX", std::nullopt);
    auto a = model("prices");
    auto b = model("pricesX");
    start(a);
    start(b);
    ASSERT_EQ(2u, publisher->numModels());
    ASSERT_EQ(2, timers.numActive());

    publisher->unregisterAsPublisher("prices");
    EXPECT_EQ(1u, publisher->numModels());
    EXPECT_TRUE(publisher->findModel(b.get()));
    ASSERT_EQ(1u, broker.stops.size());
    EXPECT_EQ("prices", broker.stops[0].modelName);
    // The flag is true where the publisher withdraws a model, as here and on dispose, and false
    // where an answer of the script could not be used.
    EXPECT_TRUE(broker.stops[0].flag);
    // Each published model has its own timer and observer. Those of the withdrawn model must be
    // gone and those of "pricesX" untouched, so exactly one of each is left.
    EXPECT_EQ(1, timers.numActive());
    EXPECT_EQ(1, observers.alive.load());
    EXPECT_EQ(1u, publisher->registeredNames().size());
    EXPECT_EQ("unregister prices", broker.calls.back());
}

TEST_F(PublisherTest, KeyValueDataKeepsOnlySupportedKinds)
{
    // The start stays unanswered throughout this test, so the updates below also show that
    // key-value data does not need a table.
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    make();
    auto m = model();
    start(m);
    // The object created last is the model info made for the startModel call. Fetch it before
    // building `data`, because object() would put newer objects at the back of that list.
    auto *info = dynamic_cast<MoqPublisher::ModelInfoWrapper *>(
        engine.created().back()->hosted.get());
    ASSERT_TRUE(info);
    Object *data = object({{"alpha", kemd::Datum::createInteger(1)},
                           {"beta", str("text")},
                           {"gamma", obj(array({kemd::Datum::createInteger(1)}))}});
    zukt::CallContext context(&arena);
    // With replace set, the two supported pairs travel in a single update. The array under "gamma"
    // is left out and does not make the call fail.
    publisher->publishKeyValueData(&context, info, true, zuku::Reader(&arena, obj(data)));
    auto updates = subscriber.updates();
    ASSERT_EQ(1u, updates.size());
    std::ostringstream text;
    moqmsg::HeaderUtil::printMessage(text, updates[0].message, 2);
    EXPECT_NE(std::string::npos, text.str().find("alpha")) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("beta")) << text.str();
    EXPECT_EQ(std::string::npos, text.str().find("gamma")) << text.str();

    // Without replace: one update with the pairs as markers.
    publisher->publishKeyValueData(&context, info, false,
                                   zuku::Reader(&arena, obj(object({{"delta", str("d")}}))));
    updates = subscriber.updates();
    ASSERT_EQ(2u, updates.size());
    std::ostringstream second;
    moqmsg::HeaderUtil::printMessage(second, updates[1].message, 2);
    EXPECT_NE(std::string::npos, second.str().find("delta")) << second.str();
}

TEST_F(PublisherTest, DisposeEndsEveryService)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    publisher->registerAsPublisher("prices", 1);
    auto m = model();
    start(m);
    ASSERT_EQ(1u, publisher->numModels());
    auto wrapper = publisher->wrapper();
    // A request already handed over before the dispose.
    wrapper->stopModel(m, std::make_shared<moqat::StopModelRequest>("prices", moqat::ModelTags()));
    auto context = std::make_shared<moqat::ResolveModelContext>();
    std::vector<bool> resolved;
    context->setCompletion([&](moqat::ResolveModelContext &, bool r) { resolved.push_back(r); });
    wrapper->resolveModelAsync(context, nullptr);

    publisher->dispose();
    // The wrapper outlives its publisher because the broker side may still hold it. What makes it
    // harmless afterwards is that it no longer leads to the publisher.
    EXPECT_EQ(nullptr, wrapper->publisher());
    EXPECT_EQ(0u, publisher->numModels());
    EXPECT_TRUE(publisher->registeredNames().empty());
    EXPECT_EQ("remove prices", broker.calls.back());
    EXPECT_EQ(0, timers.numActive());
    EXPECT_EQ(0, observers.alive.load());
    ASSERT_EQ(1u, broker.stops.size());
    EXPECT_TRUE(broker.stops[0].flag);

    const std::size_t numCalls = calls.size();
    dispatcher.runAll();
    EXPECT_EQ(numCalls, calls.size());
    // The queued resolve must still be completed, with false and exactly once, or its requester
    // would wait forever. The stop has nothing left to do.
    ASSERT_EQ(1u, resolved.size());
    EXPECT_FALSE(resolved[0]);

    // New requests make no functor; a resolve is declined at once.
    wrapper->startModel(m, startRequest());
    auto late = std::make_shared<moqat::ResolveModelContext>();
    late->setCompletion([&](moqat::ResolveModelContext &, bool r) { resolved.push_back(r); });
    wrapper->resolveModelAsync(late, nullptr);
    EXPECT_EQ(0, dispatcher.numQueued());
    ASSERT_EQ(2u, resolved.size());
    EXPECT_FALSE(resolved[1]);
}

TEST_F(PublisherTest, ACallbackMayDisposeItsOwnPublisher)
{
    // Calls dispose() and not reset(): the publisher's own code is further up the stack and goes
    // on after the callback returns. It must then notice the dispose and not record the model
    // again.
    on("startModel", [this](const zukt::CallArgs &) {
        publisher->dispose();
        return kemd::Datum::createNull();
    });
    make();
    auto m = model();
    start(m);
    EXPECT_EQ(1u, calls.size());
    EXPECT_TRUE(publisher->isDisposed());
    EXPECT_EQ(0u, publisher->numModels());
}

TEST_F(PublisherTest, ReferencesReportCallbacksTablesAndPruneFinishedRecaps)
{
    Object *recapAnswer = startAnswer(pairs({{"bid", "px"}}));
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    answerWith("recapModel", recapAnswer);
    make();
    auto m = model();
    start(m);
    // The model has to know the request id before recapModel() is called, otherwise it refuses the
    // recap and the callback is not reached.
    m->addRecapRequest(9);
    publisher->wrapper()->recapModel(
        m, std::make_shared<moqat::RecapModelRequest>("prices", moqat::ModelTags(), Names{"bid"},
                                                      Names(), 0, ~0ull, 9));
    dispatcher.runAll();
    ASSERT_EQ(1u, publisher->findModel(m.get())->recaps.size());

    std::pmr::vector<zukp::ScriptObject *> references;
    publisher->getReferences(&references);
    // publisher object, two callbacks, live table, recap table.
    EXPECT_EQ(5u, references.size());
    EXPECT_EQ(callbacks, references[0]);

    // The observer made last belongs to the recap. Marking it finished has no effect by itself;
    // the record drops it during the next getReferences(), which brings the count from 5 to 4.
    observers.made.back()->finished = true;
    EXPECT_EQ(1u, publisher->findModel(m.get())->recaps.size());  // not before the visit
    references.clear();
    publisher->getReferences(&references);
    EXPECT_EQ(4u, references.size());
    EXPECT_TRUE(publisher->findModel(m.get())->recaps.empty());
    EXPECT_EQ(1, observers.alive.load());
}

// ---------------------------------------------------------------------------
// Wrapper

TEST_F(PublisherTest, WrapperHandsRequestsToTheScriptThread)
{
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    make();
    auto wrapper = publisher->wrapper();
    EXPECT_EQ(nullptr, wrapper->attachment());
    auto handle = std::make_shared<int>(4);
    wrapper->setAttachment(handle);
    EXPECT_EQ(handle, wrapper->attachment());

    auto m = model();
    // Plays a broker thread. The call returns 0 at once and merely queues a functor, so after the
    // join no callback has run; the script is called when this thread runs the dispatcher.
    std::thread broker([&] { EXPECT_EQ(0, wrapper->startModel(m, startRequest())); });
    broker.join();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(1, dispatcher.runAll());
    EXPECT_EQ(1u, calls.size());

    bool ran = false;
    wrapper->execute([&] { ran = true; });
    dispatcher.runAll();
    EXPECT_TRUE(ran);
    publisher->dispose();
    ran = false;
    wrapper->execute([&] { ran = true; });
    // After the dispose, execute() drops the functor instead of queueing it.
    EXPECT_EQ(0, dispatcher.numQueued());
}

// Global because the violation handler is a plain function pointer and cannot capture a local
// vector. Clear it before each use.
std::vector<std::string> g_wrapperViolations;

void recordWrapperViolation(const char *text, const char *, int)
{
    g_wrapperViolations.push_back(text);
}

TEST_F(PublisherTest, TheWrapperServesNoRequestOfItsOwn)
{
    make();
    auto m = model();
    const std::size_t numCalls = calls.size();
    g_wrapperViolations.clear();
    // The recording handler returns, so the test survives the violated assertion and can check
    // that nothing was queued. The previous handler is put back directly after the call, before
    // any expectation, so that later assertions are handled as usual.
    const auto previous = kyrs::Assert::setViolationHandler(&recordWrapperViolation);
    publisher->wrapper()->customRequest(m, std::make_shared<int>(1), std::make_shared<int>(2));
    kyrs::Assert::setViolationHandler(previous);
    // Compares the literal text of the asserted expression, so rewording that assertion also
    // changes this test.
    EXPECT_EQ(std::vector<std::string>{"false && \"NOT SUPPORTED\""}, g_wrapperViolations);
    EXPECT_EQ(0, dispatcher.numQueued());
    EXPECT_EQ(numCalls, calls.size());
}

TEST_F(PublisherTest, ARecapTheModelRefusesNeverReachesTheScript)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    answerWith("recapModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    auto m = model();
    start(m);
    const std::size_t numCalls = calls.size();
    // No recap request 5 was announced to the model.
    publisher->wrapper()->recapModel(
        m, std::make_shared<moqat::RecapModelRequest>("prices", moqat::ModelTags(), Names{"bid"},
                                                      Names(), 0, ~0ull, 5));
    dispatcher.runAll();
    EXPECT_EQ(numCalls, calls.size());
}

TEST_F(PublisherTest, BrokerThreadsRaceTheDispose)
{
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    make();
    auto wrapper = publisher->wrapper();
    auto m       = model();
    std::atomic<bool> stop{false};
    // Atomic because completions run on different threads: on this one while it runs queued
    // functors, and on the broker threads once a disposed publisher declines at once.
    std::atomic<int>  declined{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                wrapper->startModel(m, startRequest());
                auto context = std::make_shared<moqat::ResolveModelContext>();
                context->setCompletion([&](moqat::ResolveModelContext &, bool r) {
                    declined += r ? 0 : 1;
                });
                wrapper->resolveModelAsync(context, nullptr);
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        dispatcher.runOne(1);
    }
    // The threads are deliberately still posting at this point, so that requests fall before,
    // during and after the dispose.
    publisher->dispose();
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    // Runs after the joins, so nothing can be queued behind it. It must also come before the end
    // of the test, since queued completions refer to the local counter. How many resolves were
    // declined depends on scheduling, hence the check for more than zero.
    dispatcher.runAll();
    EXPECT_GT(declined.load(), 0);  // every resolve declined (no callback)
}

// ---------------------------------------------------------------------------
// Start, change, stop

TEST_F(PublisherTest, StartDefaultsBufferWithAHundredMillisecondTimer)
{
    // "other" is not among the requested fields "bid" and "ask" and is dropped. "bid" appears
    // twice and its later column replaces the earlier one, so of three pairs a single entry
    // remains: bid to "id".
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}, {"other", "id"}, {"bid", "id"}})));
    make();
    auto m = model();
    start(m);
    ASSERT_EQ(1u, calls.size());
    // model, fields, modelInfo
    ASSERT_EQ(3u, calls[0].arguments.size());
    EXPECT_EQ("[ [ modelName = \"prices\" ] [ tags = [ [ venue = \"x\" ] ] ] ]",
              printed(calls[0].arguments[0].datum()));
    EXPECT_EQ("[ \"bid\" \"ask\" ]", printed(calls[0].arguments[1].datum()));
    EXPECT_EQ(1, countLogs("Calling startModel on script publisher.  ModelId: 7, Model: ",
                           kivl_Severity::e_INFO));
    EXPECT_EQ(1, countLogs("startModel returned for modelId: 7"));

    auto record = publisher->findModel(m.get());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->live.buffer);
    EXPECT_TRUE(record->live.buffer->isBuffering());
    EXPECT_TRUE(record->live.buffer->smartUpdates());
    ASSERT_TRUE(record->live.timerId);
    // The answer names no publishInterval, so this period is the publisher's default.
    EXPECT_EQ(100, timers.period(*record->live.timerId));
    EXPECT_EQ(tableObject, record->live.table);
    ASSERT_EQ(1u, observers.made.size());
    // The observer watches the buffer and not the native table; otherwise changes would reach it
    // without waiting for the timer.
    EXPECT_EQ(record->live.buffer, observers.made[0]->table);
    EXPECT_EQ("id", observers.made[0]->recordIdColumn);
    // Only requested fields; the last pair for "bid" wins.
    std::map<std::string, std::int32_t> requested;
    // The observer's map is keyed by the integer ids that the model gave its fields, so the
    // expected key has to be looked up by name.
    m->fieldMap(&requested);
    const mejx::PublisherFieldMap expected{{requested.at("bid"), "id"}};
    EXPECT_EQ(expected, observers.made[0]->fieldMap);
}

TEST_F(PublisherTest, LongTextsOfAnAnswerAreReadAndReleased)
{
    // Texts beyond the inline length are copies that the reading frees.
    Object *answer = object({{"table", obj(tableObject)},
                             {"recordIdColumn", str("a record id column of some length")},
                             {"fields", obj(pairs({{"bid", "a price column of some length"}}))}});
    answerWith("startModel", answer);
    make();
    auto m = model();
    start(m);
    ASSERT_EQ(1u, observers.made.size());
    EXPECT_EQ("a record id column of some length", observers.made[0]->recordIdColumn);
    ASSERT_EQ(1u, observers.made[0]->fieldMap.size());
    EXPECT_EQ("a price column of some length", observers.made[0]->fieldMap.begin()->second);
}

TEST_F(PublisherTest, TheTickReleasesOneEventPerInterval)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    auto m = model();
    start(m);
    mejx::PublisherTestObserver *observer = observers.made.at(0);
    // Two changes to column "px" in different rows fall into one interval. The buffer holds them
    // back, and the tick releases them as a single event, after which it buffers again.
    native->setValue(0, 1, kemd::Datum::createInteger(1));
    native->setValue(1, 1, kemd::Datum::createInteger(2));
    EXPECT_EQ(0, observer->numEvents);
    timers.fireAll();
    EXPECT_EQ(0, observer->numEvents);  // the tick runs on the script thread
    dispatcher.runAll();
    EXPECT_EQ(1, observer->numEvents);
    EXPECT_TRUE(publisher->findModel(m.get())->live.buffer->isBuffering());
}

TEST_F(PublisherTest, TheTickFromAnotherThreadNeverMeetsTheScript)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    auto m = model();
    start(m);
    std::atomic<bool> stop{false};
    // Fires the timer without pause from a foreign thread, while this thread alone changes the
    // table and runs the dispatcher. A tick that touched buffer or observer directly, instead of
    // being posted, would race with those changes.
    std::thread       timerThread([&] {
        while (!stop.load()) {
            timers.fireAll();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) {
        native->setValue(i % 3, 1, kemd::Datum::createInteger(i));
        dispatcher.runOne(0);
    }
    // The stop invalidates the token while ticks may still be posted.
    publisher->wrapper()->stopModel(
        m, std::make_shared<moqat::StopModelRequest>("prices", moqat::ModelTags()));
    // The stop waits behind an unknown number of posted ticks, so functors are run one at a time
    // until the model is gone, with an upper limit that keeps a failure from looping endlessly.
    for (int i = 0; i < 50 && publisher->numModels(); ++i) {
        dispatcher.runOne(1);
    }
    stop = true;
    timerThread.join();
    // Ticks posted before the join may refer to a model that is already stopped. They are run here
    // and must find their token invalid.
    dispatcher.runAll();
    EXPECT_EQ(0u, publisher->numModels());
    EXPECT_EQ(0, timers.numActive());
}

TEST_F(PublisherTest, StartAnswerOptionsAndFailures)
{
    struct Case {
        const char *name;
        bool        zeroInterval;
        bool        textInterval;
        bool        smartOff;
        bool        started;
    } const cases[] = {
        {"interval 0", true, false, false, true},
        {"interval text", false, true, false, false},
        {"smart off", false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object *answer = startAnswer(pairs({{"bid", "px"}}));
        if (c.zeroInterval) {
            // Zero is a valid interval and means no buffering: the buffer object still exists, but
            // it passes changes through and no timer is started.
            answer->putField("publishInterval", kemd::Datum::createInteger(0));
        }
        if (c.textInterval) {
            // The text "100" is not converted to a number. The whole answer is refused, so the
            // model is stopped and forgotten.
            answer->putField("publishInterval", str("100"));
        }
        if (c.smartOff) {
            answer->putField("smartUpdates", kemd::Datum::createBoolean(false));
        }
        answerWith("startModel", answer);
        make();
        // Disposing the previous case's publisher may have added a stop of its own, which would
        // spoil the counts below.
        broker.stops.clear();
        auto m = model();
        start(m);
        auto record = publisher->findModel(m.get());
        EXPECT_EQ(c.started, bool(record));
        if (record) {
            EXPECT_EQ(!c.zeroInterval, record->live.buffer->isBuffering());
            EXPECT_EQ(!c.zeroInterval, bool(record->live.timerId));
            EXPECT_EQ(!c.smartOff, record->live.buffer->smartUpdates());
        }
        else {
            EXPECT_EQ(1, countLogs("Couldn't process startModel return value.",
                                   kivl_Severity::e_WARN));
            EXPECT_NE(0, countLogs("integer"));
            ASSERT_EQ(1u, broker.stops.size());
            EXPECT_FALSE(broker.stops[0].flag);
        }
        // Each case gets a publisher of its own, and this one is disposed before it is destroyed,
        // as in TearDown().
        publisher->dispose();
        publisher.reset();
    }
}

TEST_F(PublisherTest, UnusableStartAnswersStopTheModel)
{
    struct Case {
        const char *name;
        bool        undefinedAnswer;
        bool        zeroMarker;
        bool        modelTokenGone;
    } const cases[] = {
        {"undefined", true, false, false},
        {"falsy marker", false, true, false},
        {"model being destroyed", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that is present but 0 does not count as asynchronous. The object is then read
        // as an ordinary answer, and because it has no table the start fails.
        if (c.undefinedAnswer) {
            on("startModel", [](const zukt::CallArgs &) { return undefined(); });
        }
        else {
            answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createInteger(0)}}));
        }
        make();
        broker.stops.clear();
        auto m = model();
        if (c.modelTokenGone) {
            // With the token invalid the model is still forgotten, but the broker is not asked to
            // stop it, since a model being destroyed must not be used for that call.
            m->validator()->invalidate();
        }
        start(m);
        EXPECT_EQ(0u, publisher->numModels());
        EXPECT_EQ(c.modelTokenGone ? 0u : 1u, broker.stops.size());
        // A later finish for the forgotten model does nothing.
        auto *info = dynamic_cast<MoqPublisher::ModelInfoWrapper *>(
            engine.created().back()->hosted.get());
        ASSERT_TRUE(info);
        zukt::CallContext context(&arena);
        // The answer itself would be usable. It is ignored because the publisher no longer has an
        // entry for this model, and the script sees no error for being late.
        publisher->finishStartModel(&context, info,
                                    zuku::Reader(&arena, obj(startAnswer(pairs({})))));
        EXPECT_EQ(0u, publisher->numModels());
        EXPECT_FALSE(context.hasError());
        publisher->dispose();
        publisher.reset();
    }
}

TEST_F(PublisherTest, AsynchronousStartAndSecondAnswers)
{
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    make();
    auto m = model();
    start(m);
    EXPECT_EQ(1, countLogs("startModel returned async for modelId: 7"));
    auto record = publisher->findModel(m.get());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->live.table);
    zukp::ScriptObject *info = argumentObject(2);
    zukt::CallContext   context(&arena);
    // Completes the waiting start through the script method. From here the record has its table
    // and timer, just as after a synchronous answer.
    method("finishStartModel", &context, {obj(info), obj(startAnswer(pairs({{"ask", "px"}})))});
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(1, countLogs("async startModel completed for modelId: 7"));
    EXPECT_EQ(tableObject, record->live.table);
    EXPECT_EQ(1, timers.numActive());

    // A second answer is refused and changes nothing.
    method("finishStartModel", &context, {obj(info), obj(startAnswer(pairs({{"bid", "px"}})))});
    EXPECT_EQ(1, countLogs("Ignoring a second startModel answer", kivl_Severity::e_WARN));
    EXPECT_EQ(1u, observers.made.size());
    EXPECT_EQ(1, timers.numActive());

    // A new start of the same model withdraws the earlier publication.
    start(m);
    EXPECT_EQ(0, timers.numActive());
    EXPECT_EQ(0, observers.alive.load());
    // `record` still holds the earlier record alive, so the two addresses are sure to differ if a
    // new one was made.
    EXPECT_NE(record, publisher->findModel(m.get()));
}

TEST_F(PublisherTest, AChangeBeforeTheStartAnswerWaits)
{
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    // This field map is answered while no observer exists. The record keeps it as pending, and it
    // later takes the place of the map in the start answer.
    answerWith("changeModel", object({{"fields", obj(pairs({{"ask", "px"}}))}}));
    make();
    auto m = model();
    start(m);
    zukp::ScriptObject *info = argumentObject(2);
    publisher->wrapper()->changeModel(
        m, std::make_shared<moqat::ChangeModelRequest>("prices", moqat::ModelTags(), Names{"x"},
                                                       Names{"y"}, Names(), Names()));
    dispatcher.runAll();
    ASSERT_EQ(2u, calls.size());
    ASSERT_EQ(5u, calls[1].arguments.size());
    EXPECT_EQ(kemd::Datum::e_NIL, calls[1].arguments[1].datum().type());  // no table yet
    EXPECT_EQ("[ \"x\" ]", printed(calls[1].arguments[2].datum()));
    EXPECT_EQ("[ \"y\" ]", printed(calls[1].arguments[3].datum()));
    EXPECT_EQ(1, countLogs("changeModel returned for modelId: 7"));

    zukt::CallContext context(&arena);
    method("finishStartModel", &context, {obj(info), obj(startAnswer(pairs({{"bid", "px"}})))});
    std::map<std::string, std::int32_t> requested;
    m->fieldMap(&requested);
    // The start answer said bid to "px", but the pending change said ask to "px" and is the newer
    // word, so the observer is created with ask alone. The pending map is then cleared.
    const mejx::PublisherFieldMap expected{{requested.at("ask"), "px"}};
    ASSERT_EQ(1u, observers.made.size());
    EXPECT_EQ(expected, observers.made[0]->fieldMap);
    EXPECT_FALSE(publisher->findModel(m.get())->live.pendingFieldMap);

    // Later changes go to the observer; an unusable one stops the model
    // but keeps the entry.
    answerWith("changeModel", object({{"fields", obj(pairs({{"bid", "id"}}))}}));
    publisher->wrapper()->changeModel(
        m, std::make_shared<moqat::ChangeModelRequest>("prices", moqat::ModelTags(), Names(),
                                                       Names(), Names(), Names()));
    dispatcher.runAll();
    const mejx::PublisherFieldMap changed{{requested.at("bid"), "id"}};
    EXPECT_EQ(changed, observers.made[0]->fieldMap);
    answers["changeModel"] = nullptr;  // answers null
    publisher->wrapper()->changeModel(
        m, std::make_shared<moqat::ChangeModelRequest>("prices", moqat::ModelTags(), Names(),
                                                       Names(), Names(), Names()));
    dispatcher.runAll();
    EXPECT_EQ(1, countLogs("Couldn't process changeModel return value.", kivl_Severity::e_WARN));
    ASSERT_EQ(1u, broker.stops.size());
    EXPECT_FALSE(broker.stops[0].flag);
    // Unlike a failed start, a failed change leaves the entry in place; the model is to be removed
    // by the stop request that follows from the broker.
    EXPECT_TRUE(publisher->findModel(m.get()));
}

TEST_F(PublisherTest, StopCallsTheScriptWithZeroAndRemovesTheModel)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    // The value returned by stopModel has no influence: the model is removed in any case, and 99
    // turns up nowhere below.
    on("stopModel", [](const zukt::CallArgs &) { return kemd::Datum::createInteger(99); });
    make();
    auto m = model();
    start(m);
    publisher->wrapper()->stopModel(
        m, std::make_shared<moqat::StopModelRequest>("prices", moqat::ModelTags()));
    dispatcher.runAll();
    ASSERT_EQ(2u, calls.size());
    ASSERT_EQ(3u, calls[1].arguments.size());
    EXPECT_EQ(tableObject, zuku::DatumUtil::scriptObject(calls[1].arguments[1].datum()));
    EXPECT_EQ(0, calls[1].arguments[2].datum().theInteger());
    EXPECT_EQ(1, countLogs("Calling stopModel on script publisher.  Model: "));
    EXPECT_EQ(1, countLogs("stopModel returned"));
    EXPECT_EQ(0u, publisher->numModels());
    EXPECT_EQ(0, timers.numActive());
    EXPECT_TRUE(broker.stops.empty());  // the SDK asked for the stop
}

TEST_F(PublisherTest, StopWithoutCallbackStillRemovesTheModel)
{
    // No stopModel callback is installed here, so the cleanup of timer, observer and entry must
    // not depend on there being a script function to call.
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    auto m = model();
    start(m);
    publisher->wrapper()->stopModel(
        m, std::make_shared<moqat::StopModelRequest>("prices", moqat::ModelTags()));
    dispatcher.runAll();
    EXPECT_EQ(0u, publisher->numModels());
    EXPECT_EQ(0, timers.numActive());
    EXPECT_EQ(0, observers.alive.load());
}

// ---------------------------------------------------------------------------
// Recap

struct RecapTest : PublisherTest {
    std::shared_ptr<moqsdk::Model> m;

    // Just sets the answer; the test still has to call make() and start().
    void startAsync()
    {
        answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    }

    // Announces the request to the model, sends it for the sequence range 3 to 8 and runs the
    // queue. `m` must be set and started first. Without the announcement the model would refuse
    // the recap before the script hears of it.
    void recap(std::uint32_t id)
    {
        m->addRecapRequest(id);
        publisher->wrapper()->recapModel(
            m, std::make_shared<moqat::RecapModelRequest>("prices", moqat::ModelTags(),
                                                          Names{"bid"}, Names(), 3, 8, id));
        dispatcher.runAll();
    }
};

TEST_F(RecapTest, ARecapBeforeTheStartAnswerIsIgnored)
{
    startAsync();
    answerWith("recapModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    m = model();
    start(m);
    recap(4);
    // The one recorded call is startModel. The recap was dropped although its callback is
    // installed, because the record has no live table yet.
    EXPECT_EQ(1u, calls.size());
    EXPECT_EQ(1, countLogs("Called recapModel before startModel completed.  Ignoring recap.  "
                           "Model: ",
                           kivl_Severity::e_INFO));
}

TEST_F(RecapTest, ALiveTableIsReadThroughTheBufferAnotherDirectly)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    answerWith("recapModel", startAnswer(pairs({{"bid", "px"}})));
    make();
    m = model();
    start(m);
    recap(4);
    ASSERT_EQ(2u, calls.size());
    ASSERT_EQ(6u, calls[1].arguments.size());
    EXPECT_EQ(1, countLogs("Calling recapModel on script publisher.  ModelId: 7, RequestId: 4"));
    EXPECT_EQ(1, countLogs("recapModel returned for modelId: 7, requestId: 4"));
    auto record = publisher->findModel(m.get());
    ASSERT_EQ(2u, observers.made.size());
    // The recap names the same table as the live publication, so it reads that publication's
    // buffer. The second recap below names a different table and reads it without a buffer, which
    // is why its observer holds `other` itself.
    EXPECT_EQ(record->live.buffer, observers.made[1]->table);
    EXPECT_TRUE(observers.made[1]->recap);
    EXPECT_EQ(3u, observers.made[1]->range.beginSeqId);
    EXPECT_EQ(8u, observers.made[1]->range.endSeqId);
    EXPECT_EQ(4u, observers.made[1]->range.requestId);
    EXPECT_FALSE(observers.made[1]->shouldContinue());  // no continue callback

    // Another table, answered asynchronously.
    auto other        = std::make_shared<tukb::BasicTable>();
    auto otherTable   = std::make_unique<mejx::PublisherTestTable>(other);
    Object *otherObj  = engine.makeObject();
    otherObj->setHostedObject(otherTable.get());
    answerWith("recapModel", object({{"asyncRecapModel", kemd::Datum::createBoolean(true)}}));
    recap(5);
    EXPECT_EQ(1, countLogs("recapModel returned async for modelId: 7, requestId: 5"));
    // These three objects are read from the recap(5) call and must be passed back in this order:
    // info, context, request.
    zukp::ScriptObject *info    = argumentObject(3);
    zukp::ScriptObject *context = argumentObject(4);
    zukp::ScriptObject *request = argumentObject(5);
    bool                asked   = false;
    Object *cont = engine.function([&](zukp::ScriptObject *, zukt::CallContext *,
                                       const zukt::CallArgs &args) {
        asked = true;
        EXPECT_EQ(1, args.count());
        return kemd::Datum::createBoolean(true);
    });
    Object *answer = object({{"table", obj(otherObj)},
                             {"recordIdColumn", str("id")},
                             {"fields", obj(pairs({{"bid", "px"}}))},
                             {"continueRecapCallback", obj(cont)}});
    // The failing call gets a context of its own because its error stays there; the correct call
    // below needs one that starts without an error.
    zukt::CallContext call(&arena);
    // Swapped wrappers fail at argument 1 and reach nothing.
    method("finishRecapModel", &call, {obj(info), obj(request), obj(context), obj(answer)});
    EXPECT_TRUE(call.hasError());
    EXPECT_EQ(2u, observers.made.size());
    zukt::CallContext good(&arena);
    method("finishRecapModel", &good, {obj(info), obj(context), obj(request), obj(answer)});
    EXPECT_FALSE(good.hasError());
    ASSERT_EQ(3u, observers.made.size());
    EXPECT_EQ(other, observers.made[2]->table);
    EXPECT_TRUE(observers.made[2]->shouldContinue());
    EXPECT_TRUE(asked);
    // The recaps with ids 4 and 5 are both still listed, since neither observer has been marked
    // finished.
    EXPECT_EQ(2u, record->recaps.size());
}

TEST_F(RecapTest, TwoRecapsGiveTwoObjectsOverOneRecord)
{
    answerWith("startModel", startAnswer(pairs({{"bid", "px"}})));
    // A null answer ends each recap without an observer. The wrapper objects are still made for
    // each call, and they are all this test needs.
    on("recapModel", [](const zukt::CallArgs &) { return kemd::Datum::createNull(); });
    make();
    m = model();
    start(m);
    recap(4);
    recap(5);
    ASSERT_EQ(3u, calls.size());
    zukp::ScriptObject *first  = zuku::DatumUtil::scriptObject(calls[1].arguments[3].datum());
    zukp::ScriptObject *second = zuku::DatumUtil::scriptObject(calls[2].arguments[3].datum());
    EXPECT_NE(first, second);
    auto *a = dynamic_cast<MoqPublisher::ModelInfoWrapper *>(first->hostedObject());
    auto *b = dynamic_cast<MoqPublisher::ModelInfoWrapper *>(second->hostedObject());
    ASSERT_TRUE(a && b);
    // Two different script objects wrap one shared record. Something stored in the record through
    // one of them is therefore visible through the other.
    EXPECT_EQ(a->object(), b->object());
    EXPECT_EQ(publisher->findModel(m.get()), a->object());
    for (zukp::ScriptObject *made : {first, second,
                                     zuku::DatumUtil::scriptObject(calls[1].arguments[4].datum()),
                                     zuku::DatumUtil::scriptObject(calls[1].arguments[5].datum())}) {
        const std::string name = static_cast<Object *>(made)->className;
        EXPECT_EQ(0u, name.find("ObjectWrapper<")) << name;
        EXPECT_EQ('>', name.back());
    }
    // The record outlives the model's entry while a wrapper holds it.
    publisher->wrapper()->stopModel(
        m, std::make_shared<moqat::StopModelRequest>("prices", moqat::ModelTags()));
    dispatcher.runAll();
    EXPECT_EQ(0u, publisher->numModels());
    // The wrapper shares ownership, so script code that holds a model info may still use it after
    // the stop, although the publisher has forgotten the model.
    EXPECT_EQ(m, a->object()->model);
}

TEST(ContinueRecap, OnlyTheBooleanTrueContinues)
{
    PublisherTestEngine engine;
    struct Case {
        const char *name;
        // In the "throws" case the answer is true on purpose: the error set in the context must
        // outweigh it. The number 1 shows that a value which is merely truthy does not continue
        // the recap either.
        kemd::Datum answer;
        bool        throws;
        bool        expected;
    } const cases[] = {
        {"true", kemd::Datum::createBoolean(true), false, true},
        {"false", kemd::Datum::createBoolean(false), false, false},
        {"null", kemd::Datum::createNull(), false, false},
        {"undefined", zukt::ScriptValue::undefined(), false, false},
        {"number", kemd::Datum::createInteger(1), false, false},
        {"throws", kemd::Datum::createBoolean(true), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object *function = engine.function(
            [&c](zukp::ScriptObject *self, zukt::CallContext *context, const zukt::CallArgs &args) {
                // The function is called without a receiver and with exactly one argument, which
                // arrives as null because continueRecap() is given a null pointer for it.
                EXPECT_EQ(nullptr, self);
                EXPECT_EQ(1, args.count());
                EXPECT_EQ(kemd::Datum::e_NIL, args.data()[0].type());
                if (c.throws) {
                    context->setError(1, "boom");
                }
                return c.answer;
            });
        EXPECT_EQ(c.expected, MoqPublisher::continueRecap(function, nullptr));
    }
    // Without a function the result is false, in agreement with the recap observer above whose
    // answer had no continue callback.
    EXPECT_FALSE(MoqPublisher::continueRecap(nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Resolve

struct ResolveTest : PublisherTest {
    // Each resolve must add exactly one entry, true for accepted and false for declined. Tests
    // check the size as well as the value, so a missing or repeated completion is noticed.
    std::vector<bool>                           completions;
    // Kept after resolve() returns, so that tests can see the name and tags the answer wrote into
    // it.
    std::shared_ptr<moqat::ResolveModelContext> context;

    void resolve()
    {
        context = std::make_shared<moqat::ResolveModelContext>();
        context->setModelName("asked");
        // An earlier tag that the answer does not mention; it shows whether the tags are replaced
        // or merged.
        context->tags()["old"] = "1";
        context->setCompletion(
            [this](moqat::ResolveModelContext &, bool r) { completions.push_back(r); });
        publisher->wrapper()->resolveModelAsync(context, nullptr);
        dispatcher.runAll();
    }
};

TEST_F(ResolveTest, AnImmediateAnswerRenamesAndReplacesTheTags)
{
    answerWith("resolveModel",
               object({{"modelName", str("A")}, {"tags", obj(object({{"x", str("1")}}))}}));
    make();
    resolve();
    ASSERT_EQ(1u, completions.size());
    EXPECT_TRUE(completions[0]);
    EXPECT_EQ("A", context->modelName());
    // The context had the tag "old" and the answer gave "x". Only "x" remains, so the new tags
    // replace the old set.
    const moqat::ResolveModelContext::Tags expected{{"x", "1"}};
    EXPECT_EQ(expected, context->tags());
    ASSERT_EQ(2u, calls[0].arguments.size());
    EXPECT_EQ("[ [ modelName = \"asked\" ] [ tags = [ [ old = \"1\" ] ] ] ]",
              printed(calls[0].arguments[0].datum()));
    EXPECT_EQ(1, countLogs("Calling resolveModel on script publisher.  Model: "));
    EXPECT_EQ(1, countLogs("resolveModel returned for model: "));
    // The proxy is empty: collecting its object completes nothing more.
    engine.collect(argumentObject(1));
    EXPECT_EQ(1u, completions.size());
    EXPECT_EQ(0, countLogs("Resolve context is destroyed"));
}

TEST_F(ResolveTest, UnusableAnswersDecline)
{
    struct Case {
        const char *name;
        // A tag that is not a text makes the answer unreadable and is worth a warning. Null is an
        // ordinary way to decline and is not logged.
        bool        numberTag;
        int         warnings;
    } const cases[] = {{"number tag", true, 1}, {"null", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        completions.clear();
        if (c.numberTag) {
            answerWith("resolveModel",
                       object({{"modelName", str("A")},
                               {"tags", obj(object({{"x", kemd::Datum::createInteger(1)}}))}}));
        }
        else {
            on("resolveModel", [](const zukt::CallArgs &) { return kemd::Datum::createNull(); });
        }
        make();
        // The log goes on from case to case. In the second case `before` is already 1 and no
        // warning is added, so 1 is expected again.
        const int before = countLogs("Couldn't parse resolveModel result:", kivl_Severity::e_WARN);
        resolve();
        ASSERT_EQ(1u, completions.size());
        EXPECT_FALSE(completions[0]);
        EXPECT_EQ(before + c.warnings,
                  countLogs("Couldn't parse resolveModel result:", kivl_Severity::e_WARN));
        publisher->dispose();
        publisher.reset();
    }
}

TEST_F(ResolveTest, WithoutCallbackEveryResolveIsDeclined)
{
    make();
    resolve();
    ASSERT_EQ(1u, completions.size());
    EXPECT_FALSE(completions[0]);
}

TEST_F(ResolveTest, AnAsynchronousResolveCompletesOnce)
{
    answerWith("resolveModel", object({{"asyncResolve", kemd::Datum::createBoolean(true)}}));
    make();
    resolve();
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(1, countLogs("resolveModel returned async for model: "));
    zukp::ScriptObject *proxy = argumentObject(1);
    zukt::CallContext   first(&arena);
    // The empty tags object is a complete answer: it removes the tag "old" and is not the same as
    // leaving the tags out.
    method("finishResolve", &first,
           {obj(proxy), obj(object({{"modelName", str("B")}, {"tags", obj(object({}))}}))});
    EXPECT_FALSE(first.hasError());
    ASSERT_EQ(1u, completions.size());
    EXPECT_TRUE(completions[0]);
    EXPECT_TRUE(context->tags().empty());
    // The message carries the name that was asked for, although the context itself is called "B"
    // by now.
    EXPECT_EQ(1, countLogs("async resolveModel completed for model: asked "));

    // A second finish finds the proxy empty: a script error, nothing else.
    zukt::CallContext second(&arena);
    method("finishResolve", &second,
           {obj(proxy), obj(object({{"modelName", str("C")}, {"tags", obj(object({}))}}))});
    EXPECT_TRUE(second.hasError());
    EXPECT_EQ(1u, completions.size());
    EXPECT_EQ("B", context->modelName());
}

TEST_F(ResolveTest, AFinishThatFailsDeclinesAndReportsTheError)
{
    answerWith("resolveModel", object({{"asyncResolve", kemd::Datum::createBoolean(true)}}));
    make();
    resolve();
    zukt::CallContext call(&arena);
    // The answer has a model name but no tags. The error goes back to the script through `call`,
    // and the resolve is still completed with false so that its requester is not left waiting.
    method("finishResolve", &call, {obj(argumentObject(1)), obj(object({{"modelName", str("B")}}))});
    EXPECT_TRUE(call.hasError());
    ASSERT_EQ(1u, completions.size());
    EXPECT_FALSE(completions[0]);
}

TEST_F(ResolveTest, AForgottenResolveIsDeclinedWhenCollected)
{
    answerWith("resolveModel", object({{"asyncResolve", kemd::Datum::createBoolean(true)}}));
    make();
    resolve();
    EXPECT_TRUE(completions.empty());
    // Stands in for the garbage collector taking a proxy that the script dropped without
    // answering. Destroying it is the last chance to complete the resolve, so it declines and logs
    // a warning.
    engine.collect(argumentObject(1));
    ASSERT_EQ(1u, completions.size());
    EXPECT_FALSE(completions[0]);
    EXPECT_EQ(1, countLogs("Resolve context is destroyed without completing the resolve."
                           "  ModelName: asked, Tags: ",
                           kivl_Severity::e_WARN));
}

// ---------------------------------------------------------------------------
// Call adapters

TEST_F(PublisherTest, MethodArgumentsAreConvertedStrictly)
{
    answerWith("startModel", object({{"asyncStartModel", kemd::Datum::createBoolean(true)}}));
    answerWith("resolveModel", object({{"asyncResolve", kemd::Datum::createBoolean(true)}}));
    make();
    auto m = model();
    start(m);
    zukp::ScriptObject *info = argumentObject(2);
    auto context = std::make_shared<moqat::ResolveModelContext>();
    // A completion that does nothing: this resolve is started just to obtain a genuine resolve
    // object, which the table below passes to the wrong method.
    context->setCompletion([](moqat::ResolveModelContext &, bool) {});
    publisher->wrapper()->resolveModelAsync(context, nullptr);
    dispatcher.runAll();
    zukp::ScriptObject *resolveObject = argumentObject(1);

    struct Case {
        const char              *name;
        std::string_view         method;
        std::vector<kemd::Datum> arguments;
        const char              *error;  // null: succeeds
    };
    // An int parameter accepts a double with a whole value in range, so 3.0 arrives as 3. The
    // values 2.5 and 1e12 are refused, the latter because it exceeds what an int can hold, and
    // texts are not parsed. A missing argument is reported as undefined, and a wrong wrapper is
    // reported with the index of its argument.
    const std::vector<Case> cases = {
        {"name only", "registerAsPublisher", {str("A")}, nullptr},
        {"null priority", "registerAsPublisher", {str("B"), kemd::Datum::createNull()}, nullptr},
        {"undefined priority", "registerAsPublisher", {str("C"), undefined()}, nullptr},
        {"priority 2", "registerAsPublisher", {str("D"), kemd::Datum::createInteger(2)}, nullptr},
        {"whole double", "registerAsPublisher", {str("E"), kemd::Datum::createDouble(3.0)},
         nullptr},
        {"fraction", "registerAsPublisher", {str("F"), kemd::Datum::createDouble(2.5)},
         "expected 'int'"},
        {"too big", "registerAsPublisher", {str("G"), kemd::Datum::createDouble(1e12)},
         "expected 'int'"},
        {"text priority", "registerAsPublisher", {str("H"), str("2")}, "expected 'int'"},
        {"number name", "registerAsPublisher", {kemd::Datum::createInteger(1)}, "'string'"},
        {"no name", "unregisterAsPublisher", {}, "expected 'string', but received 'undefined'"},
        {"number flag", "publishKeyValueData",
         {obj(info), kemd::Datum::createInteger(1), obj(object({}))}, "'bool'"},
        {"resolve object as info", "finishStartModel", {obj(resolveObject), obj(object({}))},
         "[0]"},
        {"info as resolve object", "finishResolve", {obj(info), obj(object({}))}, "[0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zukt::CallContext call(&arena);
        const kemd::Datum result = method(c.method, &call, c.arguments);
        // The result is null whether the call succeeds or fails, so the context is the only place
        // where a caller can tell the two apart.
        EXPECT_EQ(kemd::Datum::e_NIL, result.type());
        EXPECT_EQ(bool(c.error), call.hasError());
        // The error may be read only when there is one; otherwise the check above has already
        // failed and there is no message to compare.
        if (c.error && call.hasError()) {
            const std::string message(call.error().theError().message());
            EXPECT_NE(std::string::npos, message.find(c.error)) << message;
        }
    }
    EXPECT_EQ(0, broker.priorities["A"]);
    EXPECT_EQ(2, broker.priorities["D"]);
    EXPECT_EQ(3, broker.priorities["E"]);
    // The refused name must be absent altogether and not just have priority 0, which is what a
    // successful registration without a priority gives.
    EXPECT_EQ(0u, broker.priorities.count("F"));
    EXPECT_TRUE(publisher->findModel(m.get()));  // the wrong wrapper reached nothing
    EXPECT_FALSE(publisher->findModel(m.get())->live.table);

    // A receiver that is not a publisher.
    zukt::CallContext call(&arena);
    // The receiver is an object that hosts no publisher. The arguments are valid, so the error can
    // come from the receiver check alone.
    method("registerAsPublisher", &call, {str("Z")}, engine.makeObject());
    EXPECT_TRUE(call.hasError());
    EXPECT_EQ(0u, broker.priorities.count("Z"));
}

TEST_F(PublisherTest, AsTableNamesTheExpectedType)
{
    Object *plain = engine.makeObject();
    try {
        // The object hosts nothing, so the conversion throws. The text has the form "Expected: ...
        // but received: ...", which tells a script author both types.
        MoqPublisher::asTable(zuku::Reader(&arena, obj(plain)));
        FAIL();
    }
    catch (const zukt::ConversionException &error) {
        const std::string message(error.message());
        EXPECT_EQ(0u, message.find("Expected: ")) << message;
        EXPECT_NE(std::string::npos, message.find(" but received: ")) << message;
    }
    EXPECT_EQ(table.get(), MoqPublisher::asTable(zuku::Reader(&arena, obj(tableObject))));
}

// wrapForScript() has no failure result for its callers to handle: if the engine refuses to make
// the object, the process ends with a message that names the type.
TEST(WrapForScript, AWrapperTheEngineCannotMakeStopsTheProcess)
{
    // The statement runs in a child process, so engine and record are created inside it and the
    // test process goes on. The text is a regular expression matched against the child's error
    // output.
    EXPECT_DEATH(
        {
            PublisherTestEngine engine;
            engine.setRefuseObjects(true);
            auto record = std::make_shared<MoqPublisher::ModelInfo>();
            MoqPublisher::wrapForScript(kyrma::ManagedPtrUtil::share(record), &engine, nullptr);
        },
        "Failed to construct object of type '.*ObjectWrapper");
}

}  // namespace
}  // namespace mejx_moqpublisher_test
