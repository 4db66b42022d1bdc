#include <gaxa_bundledownloaderadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefbt_btarwriter.h>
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
#include <thread>
#include <utility>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_bundledownloaderadapter_test {
namespace {

typedef hlzp::BundleDownloader::DownloadCallback DownloadCallback;

const std::chrono::seconds k_LIMIT(20);

// `script`'s value as text, or "threw " and the exception's message.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// A `.btar` archive of the items (name, text), as bytes.
std::string archive(const std::vector<std::pair<std::string, std::string>> &items)
{
    std::stringbuf           bytes;
    kuwb::PooledBlobBufferFactory factory(64);
    {
        mefbt::BtarWriter writer(&bytes);
        for (const auto &item : items) {
            kuwb::Blob content(&factory);
            kuwb::BlobUtil::appendBytes(&content, item.second.data(),
                                        int(item.second.size()));
            EXPECT_EQ(0, writer.appendFile(item.first, content));
        }
        EXPECT_EQ(0, writer.finish());
    }
    return bytes.str();
}

// An input stream over `bytes`, already read `skipped` bytes into.
kyrma::ManagedPtr<std::istream> streamOver(const std::string &bytes,
                                           int                skipped = 0)
{
    kyrma::ManagedPtr<std::istream> stream =
        kyrma::ManagedPtrUtil::make<std::istringstream>(nullptr, bytes);
    stream->ignore(skipped);
    return stream;
}

// Runs `callback` on a thread of its own with `stream` (null: no stream),
// as a downloader would.
void answerFromThread(const DownloadCallback         &callback,
                      kyrma::ManagedPtr<std::istream> stream)
{
    std::thread worker([&callback, &stream] {
        callback(stream ? &stream : nullptr);
    });
    worker.join();
}

// A script global "downloader" over the environment's fake downloader,
// and the recorder "record", which appends its arguments described.
struct Fixture {
    Fixture()
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BundleDownloaderAdapter::create(
                &d_env.engine(), nullptr,
                &d_env.application().disposablesRegistry(),
                &d_env.blobBufferFactory(), &d_env.dispatcher(),
                &d_env.bundleDownloader(), &d_env.objectFactory());
        d_adapter = dynamic_cast<gaxa::BundleDownloaderAdapter *>(
                                                      object->hostedObject());
        d_env.setGlobal("downloader", object.get());
        d_env.evaluate(
            "var calls = [];"
            "var record = function () {"
            "  var parts = [arguments.length];"
            "  for (var i = 0; i < arguments.length; ++i) {"
            "    var a = arguments[i];"
            "    parts.push(a && typeof a === 'object'"
            "      ? Object.getPrototypeOf(a).constructor.name : String(a));"
            "  }"
            "  calls.push(parts.join(' '));"
            "  if (arguments[1]) {"
            "    calls.push(arguments[1].loadResource('main.js').peekAllText());"
            "  }"
            "}");
    }

    std::vector<gaxm::TestBundleDownloader::Request> &requests()
    {
        return d_env.bundleDownloader().requests();
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    gaxa::BundleDownloaderAdapter  *d_adapter = nullptr;
};

TEST(BundleDownloaderAdapterTest, DownloadAnsweredFromAnotherThread)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    EXPECT_EQ("Native$BundleDownloaderAdapter",
              env.evaluate("Object.getPrototypeOf(downloader)"
                           ".constructor.name"));
    EXPECT_EQ("null", attempt(env, "downloader.download('app', '1.2.0', "
                                   "'c0ffee', record)"));
    ASSERT_EQ(1u, f.requests().size());
    EXPECT_EQ("app", f.requests()[0].d_name);
    EXPECT_EQ("1.2.0", f.requests()[0].d_version);
    EXPECT_EQ("c0ffee", f.requests()[0].d_hash);
    EXPECT_EQ(1, f.d_adapter->numPending());

    // The downloader read some of the stream already: the adapter rewinds.
    const std::string bytes = archive({{"main.js", "hello"}, {"b.js", "b"}});
    answerFromThread(f.requests()[0].d_callback, streamOver(bytes, 7));
    ASSERT_TRUE(env.dispatcher().waitForEvent(k_LIMIT));
    EXPECT_EQ("", env.evaluate("calls.join('|')"));  // script thread only
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("2 undefined Native$BundleAdapter|hello",
              env.evaluate("calls.join('|')"));
    EXPECT_EQ(0, f.d_adapter->numPending());
}

TEST(BundleDownloaderAdapterTest, FailuresCallBackWithOneText)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_ERROR, 0, 0);
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);

    struct Case {
        const char *d_name;
        bool        d_stream;
        std::string d_bytes;
    } cases[] = {
        {"no stream", false, ""},
        {"empty stream", true, ""},
        {"not an archive", true, "this is not a btar archive at all......."},
        {"cut short", true, archive({{"main.js", "hello"}}).substr(0, 40)},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.d_env.evaluate("downloader.download('app', '1.0.0', 'h', record)");
        ASSERT_EQ(1u, f.requests().size()) << c.d_name;
        answerFromThread(f.requests()[0].d_callback,
                         c.d_stream ? streamOver(c.d_bytes) : nullptr);
        EXPECT_EQ(1, f.d_env.pump()) << c.d_name;
        EXPECT_EQ("1 download failed", f.d_env.evaluate("calls.join('|')"))
            << c.d_name;
        EXPECT_EQ(0, f.d_adapter->numPending()) << c.d_name;
    }
    // Each unreadable archive left its reader's text at ERROR.
    const std::vector<std::string> messages = observer.messages();
    EXPECT_EQ(3, std::count_if(messages.begin(), messages.end(),
                               [](const std::string &m) {
                                   return m.rfind("Downloaded bundle archive "
                                                  "does not read: ", 0) == 0
                                       && m.size() > 40;
                               }));
}

TEST(BundleDownloaderAdapterTest, OneFunctionForTwoDownloads)
{
    Fixture f;
    f.d_env.evaluate("downloader.download('a', '1.0.0', 'h1', record);"
                     "downloader.download('b', '1.0.0', 'h2', record);");
    ASSERT_EQ(2u, f.requests().size());
    EXPECT_EQ(2, f.d_adapter->numPending());
    answerFromThread(f.requests()[1].d_callback, nullptr);
    EXPECT_EQ(1, f.d_env.pump());
    EXPECT_EQ(1, f.d_adapter->numPending());  // one entry per download
    answerFromThread(f.requests()[0].d_callback,
                     streamOver(archive({{"main.js", "A"}})));
    EXPECT_EQ(1, f.d_env.pump());
    EXPECT_EQ("1 download failed|2 undefined Native$BundleAdapter|A",
              f.d_env.evaluate("calls.join('|')"));
    EXPECT_EQ(0, f.d_adapter->numPending());
}

TEST(BundleDownloaderAdapterTest, BadArgumentsRequestNothing)
{
    Fixture f;
    struct Case {
        const char *d_call;
        const char *d_error;
    } cases[] = {
        {"downloader.download('a', '1', 'h', 'text')",
         "threw Expected: function but received: string"},
        {"downloader.download('a', '1', 'h', {})",
         "threw Expected: function but received: Map"},
        {"downloader.download('a', '1', 'h')",
         "threw Expected: function but received: undefined"},
        {"downloader.download(1, '1', 'h', record)",
         "threw Type Error: expected 'string', but received 'integer' from "
         "arguments[0]"},
        {"downloader.download.call({}, 'a', '1', 'h', record)",
         "threw Type Error: expected 'gaxa::BundleDownloaderAdapter', but "
         "received 'bad 'this' argument' from thisArgument"},
    };
    for (const Case &c : cases) {
        const std::string outcome = attempt(f.d_env, c.d_call);
        EXPECT_EQ(0u, outcome.find(c.d_error)) << c.d_call << ": " << outcome;
    }
    EXPECT_TRUE(f.requests().empty());
    EXPECT_EQ(0, f.d_adapter->numPending());
}

TEST(BundleDownloaderAdapterTest, NothingArrivesAfterDispose)
{
    Fixture f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("downloader.download('a', '1.0.0', 'h1', record);"
                 "downloader.download('b', '1.0.0', 'h2', record);");
    ASSERT_EQ(2u, f.requests().size());
    // One answer queued before dispose, one arriving after it.
    answerFromThread(f.requests()[0].d_callback,
                     streamOver(archive({{"main.js", "A"}})));
    EXPECT_EQ(1, env.dispatcher().numQueued());
    env.application().disposablesRegistry().remove(f.d_adapter);
    f.d_adapter->dispose();
    EXPECT_EQ(0, f.d_adapter->numPending());
    EXPECT_FALSE(f.d_adapter->downloader());
    answerFromThread(f.requests()[1].d_callback, nullptr);
    env.pump();
    EXPECT_EQ("", env.evaluate("calls.join('|')"));
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "downloader.download('c', '1', 'h', record)"));
    EXPECT_EQ(2u, f.requests().size());
}

TEST(BundleDownloaderAdapterTest, CallbackMayDisposeAndDropTheAdapter)
{
    Fixture f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("var seen = 0;"
                 "downloader.download('a', '1.0.0', 'h', function (e) {"
                 "  ++seen; downloader = undefined;"
                 "});");
    ASSERT_EQ(1u, f.requests().size());
    answerFromThread(f.requests()[0].d_callback, nullptr);
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("1", env.evaluate("String(seen)"));
    EXPECT_EQ(0, f.d_adapter->numPending());
    env.collectGarbage();
}

}  // close unnamed namespace
}  // close namespace gaxa_bundledownloaderadapter_test
