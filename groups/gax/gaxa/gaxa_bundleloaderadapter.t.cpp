/*
 * Drives the adapter's script object over loaders that answer inside the call, from another
 * thread, on demand, or by refusing. The fixture publishes the object to scripts as "loader", and
 * the script function "record" collects what callbacks receive in the array "calls". Completions
 * go through the environment's dispatcher, so a typical test makes a request, lets the loader
 * answer, pumps, and then reads "calls". The test loader's lists of cancelled and outstanding
 * requests show the native side of the same exchange.
 */
#include <gaxa_bundleloaderadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hlzi_directbundleloader.h>
#include <hlzi_memorybundle.h>
#include <hlzi_testbundleloader.h>
#include <hlzt_bundledescriptor.h>
#include <zu3i_engine.h>
#include <zukp_scriptobject.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_bundleloaderadapter_test {
namespace {

const std::chrono::seconds k_LIMIT(20);

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Evaluates one expression and gives its text, or "threw " and the exception's message. The script
// lands inside String(...), so it must be an expression without a closing semicolon: a statement
// there would be a syntax error of the whole text, which the inner try cannot catch.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// A script global "loader" over `loader`, and the callback recorder
// "record", which appends "status|bundle class|descriptor|message".
struct Fixture {
    // Takes over the pointer and hands it on to the adapter. Tests that pass `loader.lend()`
    // declare the real loader before the fixture, so that it still exists when the fixture is
    // destroyed.
    explicit Fixture(kyrma::ManagedPtr<hlzp::BundleLoader> loader)
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BundleLoaderAdapter::create(
                &d_env.engine(), nullptr, std::move(loader), &d_env.dispatcher(),
                &d_env.objectFactory(), &d_env.application().disposablesRegistry());
        d_adapter =
            dynamic_cast<gaxa::BundleLoaderAdapter *>(object->hostedObject());
        d_env.setGlobal("loader", object.get());
        // join() writes null and undefined as empty text, so a missing bundle goes through
        // String() to show as "null", while an empty message leaves just the last '|'. The
        // constructor's name tells a wrapped native bundle from a plain object.
        d_env.evaluate(
            "var calls = [];"
            "var record = function (status, bundle, descriptor, message) {"
            "  calls.push([status,"
            "    bundle ? Object.getPrototypeOf(bundle).constructor.name"
            "           : String(bundle),"
            "    JSON.stringify(descriptor), message].join('|'));"
            "}");
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    gaxa::BundleLoaderAdapter      *d_adapter = nullptr;
};

const char k_APP_DESCRIPTOR[] =
    "{\"name\":\"app\",\"version\":\"1.0\",\"origin\":\"test\","
    "\"uri\":\"app-1.0\",\"display\":\"[test] app-1.0\"}";

TEST(BundleLoaderAdapterTest, CompletionInsideTheLoaderCallRunsLaterOnce)
{
    kivl_TestObserver        observer;
    kivl_LoggerManager       manager(&observer, everyRecord());
    hlzi::TestBundleLoader   loader(hlzi::TestBundleLoader::e_WITHIN_CALL);
    Fixture                  f(loader.lend());
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    EXPECT_EQ("Native$BundleLoaderAdapter",
              env.evaluate("Object.getPrototypeOf(loader).constructor.name"));
    // The sum is evaluated from left to right, so calls.length is read after loadBundle has
    // returned: the 0 shows that the completion has not called back yet.
    EXPECT_EQ("null 0",
              attempt(env, "loader.loadBundle('app', '1.0', record) + ' ' + "
                           "calls.length"));
    EXPECT_EQ(1, f.d_adapter->numRequests());  // until the script thread
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ(std::string("0|Native$BundleAdapter|") + k_APP_DESCRIPTOR + "|",
              env.evaluate("calls.join('\\n')"));
    EXPECT_EQ(0, f.d_adapter->numRequests());
    EXPECT_EQ(0, env.pump());

    // The two DEBUG records, verbatim.
    std::ostringstream descriptor;
    descriptor << hlzt::BundleDescriptor("app", "1.0", "test");
    const std::vector<std::string> messages = observer.messages();
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(),
                            "BundleLoaderAdapter got request to load bundle. "
                            "Name: 'app' Version: '1.0'"));
    int completions = 0;
    for (const std::string &message : messages) {
        // Searching backwards from position 0 can match just at the beginning, which makes this a
        // prefix test. The request id that follows is not fixed, so the check resumes at its
        // closing quote.
        if (message.rfind("BundleLoaderAdapter got bundle load callback. "
                          "Request Id: '", 0) == 0) {
            ++completions;
            EXPECT_NE(std::string::npos,
                      message.find("' Status: '0' Error Message: '' "
                                   "Descriptor: '"
                                   + descriptor.str() + "' "))
                << message;
            EXPECT_EQ(' ', message.back());
        }
    }
    EXPECT_EQ(1, completions);
}

TEST(BundleLoaderAdapterTest, CompletionFromAnotherThread)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_OWN_THREAD);
    Fixture                f(loader.lend());
    f.d_env.evaluate("loader.loadBundle('app', '1.0', record)");
    // Pumping straight away could find the queue still empty and return 0. The wait settles that,
    // and the limit makes a lost completion fail the test instead of hanging it.
    ASSERT_TRUE(f.d_env.dispatcher().waitForEvent(k_LIMIT));
    loader.joinThreads();
    EXPECT_EQ(1, f.d_env.pump());
    EXPECT_EQ(std::string("0|Native$BundleAdapter|") + k_APP_DESCRIPTOR + "|",
              f.d_env.evaluate("calls.join('\\n')"));
}

// A failed load still calls the function, with the loader's status and text, a null bundle and an
// empty descriptor. With name and version empty the uri is "" + "-" + "" = "-", and display
// becomes "[] -".
TEST(BundleLoaderAdapterTest, FailedLoadPassesStatusDescriptorAndText)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_WITHIN_CALL);
    loader.setAnswer(-2, "broken");
    Fixture f(loader.lend());
    f.d_env.evaluate("loader.loadBundle('app', '1.0', record)");
    EXPECT_EQ(1, f.d_env.pump());
    EXPECT_EQ("-2|null|{\"name\":\"\",\"version\":\"\",\"origin\":\"\","
              "\"uri\":\"-\",\"display\":\"[] -\"}|broken",
              f.d_env.evaluate("calls.join('\\n')"));
}

// A refusal makes loadBundle throw instead of calling back later. Both rounds pass the same
// function, since a request left behind by the first would block the second.
TEST(BundleLoaderAdapterTest, RefusedRequestIsWithdrawn)
{
    kivl_TestObserver      observer;
    kivl_LoggerManager     manager(&observer, everyRecord());
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_REFUSE);
    loader.setAnswer(-1);
    Fixture f(loader.lend());
    for (int attemptNumber = 0; attemptNumber < 2; ++attemptNumber) {
        // Not "Cannot reuse existing callback" the second time.
        EXPECT_EQ("threw Failed to request bundle",
                  attempt(f.d_env, "loader.loadBundle('app', '1.0', record)"))
            << attemptNumber;
    }
    EXPECT_EQ(0, f.d_adapter->numRequests());
    const std::vector<std::string> messages = observer.messages();
    EXPECT_EQ(2, std::count(messages.begin(), messages.end(),
                            "Failed to load requested bundle: app-1.0"));
    f.d_adapter->dispose();
    EXPECT_TRUE(loader.cancelled().empty());  // never an id 0
}

// Requests are told apart by their function, not by the bundle: asking for 2.0 with a function
// that still waits for 1.0 is refused. The loader holds its answers until completeAll().
TEST(BundleLoaderAdapterTest, OneRequestPerFunction)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
    Fixture                f(loader.lend());
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    EXPECT_EQ("null", attempt(env, "loader.loadBundle('app', '1.0', record)"));
    EXPECT_EQ("threw Cannot reuse existing callback",
              attempt(env, "loader.loadBundle('app', '2.0', record)"));
    // Asking again from inside its own callback is allowed.
    env.evaluate("var again = function (s) {"
                 "  calls.push('again ' + s);"
                 "  if (calls.length < 3) loader.loadBundle('app', '1.0', again);"
                 "};"
                 "loader.loadBundle('app', '1.0', again)");
    // Two requests wait here, one of `record` and one of `again`. Pumping them leaves two entries
    // in calls, and as 2 < 3 `again` asks once more from inside its callback. Completing and
    // pumping that request brings calls to 3, which ends the chain.
    EXPECT_EQ(2, loader.completeAll());
    EXPECT_EQ(2, env.pump());
    EXPECT_EQ(1, loader.completeAll());
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ(std::string("0|Native$BundleAdapter|") + k_APP_DESCRIPTOR
                  + "|,again 0,again 0",
              env.evaluate("calls.join()"));
    EXPECT_EQ(0, f.d_adapter->numRequests());
}

TEST(BundleLoaderAdapterTest, CancelWithTheCompletionAlreadyQueued)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
    loader.setIgnoreCancel(true);  // the loader answers all the same
    Fixture f(loader.lend());
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("loader.loadBundle('app', '1.0', record)");
    EXPECT_EQ(1, loader.completeAll());
    EXPECT_EQ(1, env.dispatcher().numQueued());
    EXPECT_EQ("null", attempt(env, "loader.cancelRequest(record)"));
    ASSERT_EQ(1u, loader.cancelled().size());
    EXPECT_NE(0, loader.cancelled()[0]);
    // The queued event is still taken off and counted, but its request is gone, so `record` is not
    // called.
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("0", env.evaluate("calls.length"));
    // No request: nothing happens.
    EXPECT_EQ("null", attempt(env, "loader.cancelRequest(record)"));
    EXPECT_EQ("null", attempt(env, "loader.cancelRequest(function () {})"));
    EXPECT_EQ(1u, loader.cancelled().size());
    // The function is free again.
    EXPECT_EQ("null", attempt(env, "loader.loadBundle('app', '1.0', record)"));
}

// In the callback's place, an object or array passes the check for 'object' and is then refused
// for not being a function, with a text that names no argument. A string already fails the first
// check, whose text ends in the argument's place, counted from 0.
TEST(BundleLoaderAdapterTest, ArgumentErrors)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
    Fixture                f(loader.lend());
    const struct {
        const char *d_script;
        const char *d_expected;
    } cases[] = {
        {"loader.loadBundle('a', '1', {})",
         "threw Type Error: expected 'function', but received 'aggregate'"},
        {"loader.loadBundle('a', '1', [])",
         "threw Type Error: expected 'function', but received 'array'"},
        {"loader.loadBundle('a', '1', 'f')",
         "threw Type Error: expected 'object', but received 'string' from "
         "arguments[2]"},
        {"loader.loadBundle('a', 1, record)",
         "threw Type Error: expected 'string', but received 'integer' from "
         "arguments[1]"},
        {"loader.cancelRequest(5)",
         "threw Type Error: expected 'object', but received 'integer' from "
         "arguments[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, attempt(f.d_env, c.d_script)) << c.d_script;
    }
    EXPECT_EQ(0, loader.numOutstanding());
}

TEST(BundleLoaderAdapterTest, DisposeWithRequestsOutstanding)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
    loader.setIgnoreCancel(true);
    Fixture f(loader.lend());
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("loader.loadBundle('app', '1.0', record);"
                 "loader.loadBundle('lib', '2.0', function () {"
                 "  calls.push('lib'); })");
    EXPECT_EQ(2, f.d_adapter->numRequests());
    f.d_adapter->dispose();
    // Disposing again must change nothing: the loader still has two cancelled ids, one per
    // request.
    f.d_adapter->dispose();
    EXPECT_EQ(2u, loader.cancelled().size());
    EXPECT_EQ(0, f.d_adapter->numRequests());
    EXPECT_EQ(2, loader.completeAll());
    env.pump();
    EXPECT_EQ("0", env.evaluate("calls.length"));
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "loader.loadBundle('app', '1.0', record)"));
}

// A real loader answers without completeAll(), so one pump is enough. The descriptor repeats the
// name and version asked for, and its origin comes from the loader's name: "memory" gives
// "direct[memory]", which display shows as "[direct[memory]]".
TEST(BundleLoaderAdapterTest, DirectLoaderOverAMemoryBundle)
{
    kuwb::PooledBlobBufferFactory factory(256);  // outlives the bundle
    // Held by pointer so that it can be filled inside the block below and still be destroyed
    // before `factory`, which is declared first.
    std::unique_ptr<Fixture>      f;
    {
        kyrma::ManagedPtr<hlzi::MemoryBundle> bundle =
            kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(nullptr);
        kuwb::Blob item(&factory);
        kuwb::BlobUtil::appendBytes(&item, "var x = 1;", 10);
        bundle->addItem("main.js", item);
        f = std::make_unique<Fixture>(
            kyrma::ManagedPtrUtil::make<hlzi::DirectBundleLoader>(
                nullptr, kyrma::ManagedPtr<hlzp::Bundle>(std::move(bundle)),
                "memory"));
    }
    gaxm::ScriptEnvironmentTestUtil &env = f->d_env;
    env.evaluate("var text = null;"
                 "loader.loadBundle('app', '3.1', function (s, b, d, e) {"
                 "  record(s, b, d, e);"
                 "  text = b.loadResource('main.js').peekAllText();"
                 "})");
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("0|Native$BundleAdapter|{\"name\":\"app\",\"version\":\"3.1\","
              "\"origin\":\"direct[memory]\",\"uri\":\"app-3.1\","
              "\"display\":\"[direct[memory]] app-3.1\"}|",
              env.evaluate("calls.join()"));
    EXPECT_EQ("var x = 1;", env.evaluate("text"));
}

// No script variable holds the function literal, so until the completion has run the pending
// request must keep it alive. Otherwise the collection could take it away and `ran` would stay 0.
TEST(BundleLoaderAdapterTest, WaitingCallbacksSurviveCollection)
{
    hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
    Fixture                f(loader.lend());
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("var ran = 0;"
                 "loader.loadBundle('app', '1.0', function () { ++ran; })");
    env.collectGarbage();
    EXPECT_EQ(1, loader.completeAll());
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("1", env.evaluate("ran"));
}

}  // namespace
}  // close namespace gaxa_bundleloaderadapter_test
