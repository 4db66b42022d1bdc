/*
 * Drives the adapter from real scripts on a V8 engine, with a fake application on the native side.
 * The fixture publishes the adapter as the global `app`, and run() returns a script's result as
 * text, with an exception shown as "threw Error: ...". Script globals such as `seen` and `loop`
 * carry over from one run() to the next within a test. FakeApplication calls its observers
 * synchronously from setStatus(), so a script's records can be checked right after a status
 * change.
 */
#include <gaxa_applicationadapter.h>

#include <gaxp_application.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <map>
#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// An application whose status the test sets; it records its calls.
class FakeApplication : public gaxp::Application {
  public:
    // The counter lives outside the object, so a test can still read it after the application is
    // gone. Null means that nobody counts.
    explicit FakeApplication(int *destroyed = nullptr)
    : d_destroyed(destroyed)
    {
    }
    ~FakeApplication() override
    {
        if (d_destroyed) {
            ++*d_destroyed;
        }
    }

    int run(std::string_view mode, const kemd::Datum &options,
            std::string_view name, std::string_view version,
            std::string_view entry, const kemd::Datum &arguments) override
    {
        ++d_runs;
        // Records the two datums by type number only, as the adapter's copies end with the call.
        // The strings are joined with bars, as in "normal|b|1.0|main.js|" followed by the two
        // numbers.
        d_lastRun = std::string(mode) + "|" + std::string(name) + "|"
                    + std::string(version) + "|" + std::string(entry) + "|"
                    + std::to_string(options.type()) + "|"
                    + std::to_string(arguments.type());
        // A fixed value that differs from the adapter's -1, so a test can tell a forwarded result
        // from a failed copy.
        return 7;
    }
    int terminate(std::int64_t code, std::string_view message) override
    {
        d_terminations.push_back(std::to_string(code) + ":"
                                 + std::string(message));
        // Reports TERMINATING (2) and then TERMINATED (1), each to the observers. Code and message
        // are stored between the two, so an observer called with 1 already finds the new exit
        // values.
        setStatus(e_TERMINATING);
        d_code    = code;
        d_message = std::string(message);
        setStatus(e_TERMINATED);
        return 0;
    }
    int registerObserver(const Observer &observer) override
    {
        // Handles start at 1, so the adapter's initial 0 never matches a registered observer.
        d_observers[++d_lastId] = observer;
        return d_lastId;
    }
    void unregisterObserver(int id) override { d_observers.erase(id); }
    int  status() const override { return d_status; }
    std::int64_t exitCode() const override { return d_code; }
    void exitMessage(std::pmr::string *result) const override
    {
        result->assign(d_message);
    }
    // The adapter's own methods use none of the members from here to weakSelf(), so nulls and
    // empty values are enough.
    gaxt::AppMetadata *metadata() override { return nullptr; }
    const std::pmr::string &bundleName() const override { return d_empty; }
    const std::pmr::string &bundleVersion() const override { return d_empty; }
    const std::pmr::string &entryPoint() const override { return d_empty; }
    zukp::DisposablesRegistry *disposablesRegistry() override
    {
        return nullptr;
    }
    gaxp::ErrorReporter *errorReporter() override { return nullptr; }
    zukp::ScriptObject  *scriptObject() override { return nullptr; }
    std::weak_ptr<Application> weakSelf() const override { return {}; }

    void setStatus(int status)
    {
        d_status = status;
        // Loops over a copy, so an observer may register or unregister during its call without
        // disturbing the iteration.
        auto copy = d_observers;
        for (auto &entry : copy) {
            entry.second(this, status);
        }
    }

    // Public on purpose for the tests: assigning d_status changes the state silently, while
    // setStatus() also notifies.
    int                            d_status = e_CREATED;
    int                            d_runs   = 0;
    std::string                    d_lastRun;
    std::vector<std::string>       d_terminations;
    std::map<int, Observer>        d_observers;
    std::int64_t                   d_code = 0;
    std::string                    d_message;

  private:
    int             *d_destroyed;
    int              d_lastId = 0;
    std::pmr::string d_empty;
};

class ApplicationAdapterTest : public ::testing::Test {
  protected:
    ApplicationAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // An owning adapter of a new fake application, as the global `app`.
    void makeOwning()
    {
        kyrma::ManagedPtr<gaxp::Application> application(
            kyrma::ManagedPtrUtil::make<FakeApplication>(nullptr,
                                                         &d_destroyed));
        // Keeps a plain pointer before ownership moves into the adapter. It dangles once the
        // adapter is disposed, so tests read d_app before that and d_destroyed afterwards.
        d_app    = static_cast<FakeApplication *>(application.get());
        d_object = zuki::FactoryUtil::create(
            &d_engine, kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
                           nullptr, &d_engine, &d_registry,
                           std::move(application), nullptr));
    }

    std::string run(const std::string &source)
    {
        // A scope of its own frees the handles of one script run at its end, not at the end of the
        // test.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "app",
                                     d_object.get(), source);
    }

    gaxa::ApplicationAdapter *adapter() const
    {
        return dynamic_cast<gaxa::ApplicationAdapter *>(
            d_object->hostedObject());
    }

    v8::Isolate                    *d_isolate;
    // Initialized from d_isolate, so it has to be declared after it.
    v8::HandleScope                 d_scope;
    zu3i::Engine                    d_engine;
    zuki::SimpleDisposablesRegistry d_registry;
    int                             d_destroyed = 0;
    FakeApplication                *d_app       = nullptr;
    // Declared last and so destroyed first, while the engine and registry it uses, and the
    // d_destroyed counter that ~FakeApplication() increments, still exist.
    ObjectPtr                       d_object;
};

TEST_F(ApplicationAdapterTest, MethodsOfTheClass)
{
    makeOwning();
    // Sorting the names makes the check independent of the order in which blueprint() adds the
    // methods; `constructor` comes from the language and is filtered out.
    EXPECT_EQ("dispose,exitCode,exitMessage,registerObserver,run,status,"
              "terminate,unregisterObserver",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(app))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(ApplicationAdapterTest, RunCopiesArgumentsAndOptions)
{
    makeOwning();
    EXPECT_EQ("7", run("app.run('normal', {a: 1}, 'b', '1.0', 'main.js', "
                       "[1, 'x'])"));
    ASSERT_EQ(1, d_app->d_runs);
    EXPECT_EQ("normal|b|1.0|main.js|" + std::to_string(kemd::Datum::e_MAP)
                  + "|" + std::to_string(kemd::Datum::e_ARRAY),
              d_app->d_lastRun);

    // `loop` contains itself and cannot be copied. It is passed in both places, and the message
    // names 'arguments' because that copy is made first.
    const std::string failed =
        run("var loop = []; loop.push(loop);"
            "app.run('normal', loop, 'b', '1', 'm', loop)");
    EXPECT_EQ(0u, failed.find("threw Error: Failed to copy 'arguments': "))
        << failed;
    // With a good `arguments` value the copy of `options` is reached and fails in its turn.
    const std::string options =
        run("app.run('normal', loop, 'b', '1', 'm', [])");
    EXPECT_EQ(0u, options.find("threw Error: Failed to copy 'options': "))
        << options;
    EXPECT_NE(std::string::npos, options.find("Value contains itself"))
        << options;
    EXPECT_EQ(1, d_app->d_runs) << "no run after a failed copy";
}

TEST_F(ApplicationAdapterTest, ExitValuesOnlyAfterTermination)
{
    makeOwning();
    // Set directly, so no observer is called; the fake starts as CREATED.
    d_app->d_status = gaxp::Application::e_RUNNING;
    EXPECT_EQ("threw Error: Application has not terminated.",
              run("app.exitCode()"));
    EXPECT_EQ("threw Error: Application has not terminated.",
              run("app.exitMessage()"));
    // The code 123456789012 does not fit in 32 bits, so it comes back intact only if the whole
    // path is 64 bits wide.
    EXPECT_EQ("1", run("app.terminate(123456789012, 'bye'); app.status()"));
    EXPECT_EQ("123456789012 bye",
              run("app.exitCode() + ' ' + app.exitMessage()"));
    // Steps back to TERMINATING to show that exit values are readable in that status too.
    d_app->d_status = gaxp::Application::e_TERMINATING;
    EXPECT_EQ("bye", run("app.exitMessage()"));
}

TEST_F(ApplicationAdapterTest, ObserversInIdOrder)
{
    makeOwning();
    EXPECT_EQ("1,2", run("var seen = [];"
                         "[app.registerObserver(function (a, s) { "
                         "seen.push('one:' + (a === app) + ':' + s); }),"
                         " app.registerObserver(function (a, s) { "
                         "seen.push('two:' + s); })].join()"));
    // Each status reaches observer 1 before observer 2, giving one:3, two:3, one:0, two:0; `true`
    // shows that the first argument is the very object `app`.
    d_app->setStatus(3);
    d_app->setStatus(0);
    EXPECT_EQ("one:true:3,two:3,one:true:0,two:0", run("seen.join()"));

    // Wrong arguments; a failed registration keeps ids unused by it.
    EXPECT_EQ("threw Error: Expected: function but received: int from "
              "arguments[0]",
              run("app.registerObserver(5)"));
    EXPECT_EQ("3", run("app.registerObserver(function () {})"));
    // Id 99 was never handed out and is ignored, so three registrations less one leave two.
    run("app.unregisterObserver(3); app.unregisterObserver(99); 0");
    EXPECT_EQ(2, adapter()->numObservers());
}

TEST_F(ApplicationAdapterTest, RemovalDuringANotification)
{
    makeOwning();
    run("var seen = [];"
        "var first = app.registerObserver(function (a, s) {"
        "  seen.push('first'); app.unregisterObserver(first);"
        "  app.unregisterObserver(third); });"
        "app.registerObserver(function (a, s) { seen.push('second');"
        "  if (s === 3) app.registerObserver(function () {"
        "      seen.push('added'); }); });"
        "var third = app.registerObserver(function () {"
        "  seen.push('third'); }); 0");
    // Ids are first 1, second 2, third 3. Observer 1 empties entries 1 and 3, observer 2 registers
    // id 4, entry 3 is skipped, and 4 is still reached in the same visit. The sweep then leaves 2
    // and 4.
    d_app->setStatus(3);
    EXPECT_EQ("first,second,added", run("seen.join()"));
    EXPECT_EQ(2, adapter()->numObservers()) << "removed entries erased";
    // Status 0 does not satisfy `s === 3`, so no further observer is added and just ids 2 and 4
    // add to `seen`.
    d_app->setStatus(0);
    EXPECT_EQ("first,second,added,second,added", run("seen.join()"));
}

TEST_F(ApplicationAdapterTest, DisposeTerminatesALiveApplicationOnce)
{
    makeOwning();
    d_app->d_status = gaxp::Application::e_RUNNING;
    run("var seen = []; app.registerObserver(function (a, s) {"
        " seen.push(s); }); 0");
    EXPECT_EQ("null", run("String(app.dispose())"));
    EXPECT_EQ(1, d_destroyed) << "the owning adapter destroys it";
    EXPECT_EQ(0, d_registry.numRegistered());
    // The observer heard both steps of the termination that dispose() caused, as its function is
    // dropped only afterwards.
    EXPECT_EQ("2,1", run("seen.join()"));
    // The second call returns early at isDisposed(), so the application is not destroyed twice.
    EXPECT_EQ("null", run("String(app.dispose())"));
    EXPECT_EQ(1, d_destroyed);
    EXPECT_EQ("threw Error: The object has already been garbage collected.",
              run("app.status()"));
}

TEST_F(ApplicationAdapterTest, NonOwningAdapter)
{
    int             destroyed = 0;
    // A local object, which an adapter must not delete. `destroyed` is declared first because the
    // destructor writes to it.
    FakeApplication application(&destroyed);
    application.d_status = gaxp::Application::e_RUNNING;
    d_object = zuki::FactoryUtil::create(
        &d_engine, kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
                       nullptr, &d_engine, &d_registry, &application,
                       nullptr));
    EXPECT_FALSE(adapter()->isOwning());
    run("var seen = []; app.registerObserver(function (a, s) {"
        " seen.push(s); }); 0");
    application.terminate(4, "done");
    EXPECT_EQ("2", run("seen.join()")) << "silent at status 1";
    // Disposal has to happen within the test body: d_object belongs to the fixture and outlives
    // the local `application`.
    adapter()->dispose();
    EXPECT_EQ(1u, application.d_terminations.size())
        << "no second termination after termination";
    EXPECT_EQ(0, destroyed);
    EXPECT_TRUE(application.d_observers.empty());

    // A live application is terminated by the disposal of a non-owning
    // adapter too; a destroyed, undisposed adapter leaves the observers.
    FakeApplication live;
    live.d_status = gaxp::Application::e_RUNNING;
    {
        gaxa::ApplicationAdapter plain(&d_engine, nullptr, &live, nullptr);
        // The constructor registered one observer, and leaving the block removes it through the
        // destructor, without terminating `live`.
        EXPECT_EQ(1u, live.d_observers.size());
    }
    EXPECT_TRUE(live.d_observers.empty());
    gaxa::ApplicationAdapter other(&d_engine, nullptr, &live, nullptr);
    other.dispose();
    // A single entry proves both halves: destroying `plain` added no termination, and disposing
    // `other` added one with code 1.
    EXPECT_EQ(std::vector<std::string>{"1:disposed"}, live.d_terminations);
}

TEST_F(ApplicationAdapterTest, AsApplicationAdapter)
{
    makeOwning();
    kemma::LocalSequentialAllocator<1024> arena;
    EXPECT_EQ(adapter(), gaxa::ApplicationAdapter::asApplicationAdapter(
                             zuku::Reader(&arena, d_object.get())));
    std::string message;
    try {
        gaxa::ApplicationAdapter::asApplicationAdapter(
            zuku::Reader(&arena, kemd::Datum::createInteger(1)));
    }
    catch (const zukt::ConversionException &e) {
        message = std::string(e.message());
    }
    // rfind() with position 0 tests for a prefix. Had nothing been thrown, `message` would be
    // empty and this check would fail.
    EXPECT_EQ(0u, message.rfind("Expected: ", 0)) << message;
    EXPECT_NE(std::string::npos, message.find("ApplicationAdapter")) << message;
}

}  // namespace
