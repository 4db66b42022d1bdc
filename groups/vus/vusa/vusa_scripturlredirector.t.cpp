#include <vusa_scripturlredirector.h>

#include <vusa_scriptasyncurlloader.h>
#include <vusa_urlloadingtest.t.h>

#include <vusm_urlloader.h>
#include <vusm_urlloaderregistry.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kitcom_asyncurlloader.h>
#include <vibm_comptr.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using vusa_test::HeldFunction;
using vusa_test::Log;
using vusa_test::RecordingRedirectHandler;

kivl_LoggerManagerConfiguration passAllRecords()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

class ScriptUrlRedirectorTest : public ::testing::Test {
  protected:
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager{&d_observer, passAllRecords()};
    Log                             d_log;
    HeldFunction                    d_function;
    gaxm::ScriptEnvironmentTestUtil d_env;

    std::unique_ptr<vusa::ScriptUrlRedirector> makeRedirector(const char *source)
    {
        return std::make_unique<vusa::ScriptUrlRedirector>(
            &d_env.engine(), d_function.make(&d_env, source), nullptr);
    }

    void redirect(vusa::ScriptUrlRedirector *redirector, const std::string &url)
    {
        redirector->redirect(kyrma::ManagedPtrUtil::make<RecordingRedirectHandler>(nullptr, &d_log),
                             url);
    }

    Log records(const std::string &category, int severity) const
    {
        Log found;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == category && p.severity == severity) {
                found.push_back(p.message);
            }
        }
        return found;
    }
};

TEST_F(ScriptUrlRedirectorTest, TheFunctionGetsTheUrlAndAnswersThroughTheHandler)
{
    auto redirector = makeRedirector(
        "var seen;\n"
        "(function (url, handler) {\n"
        "  seen = arguments.length + ' ' + typeof url;\n"
        "  handler.redirectTo(url.replace('old', 'new'));\n"
        "  return 'ignored';\n"
        "})");
    redirect(redirector.get(), "http://old/page");
    EXPECT_EQ(Log{"redirectTo http://new/page"}, d_log);
    EXPECT_EQ("2 string", d_env.evaluate("seen"));
    EXPECT_EQ(Log{"Invoking registered loader for url: http://old/page"},
              records("VUSA.SCRIPTURLREDIRECTOR", kivl_Severity::e_DEBUG));
    EXPECT_TRUE(records("VUSA.SCRIPTURLREDIRECTOR", kivl_Severity::e_ERROR).empty());

    // The host's handler lives as long as the handler object: answered, it
    // goes without another answer.
    d_env.collectGarbage();
    EXPECT_EQ((Log{"redirectTo http://new/page", "destroyed"}), d_log);
}

TEST_F(ScriptUrlRedirectorTest, AThrowingFunctionRefusesAtOnce)
{
    struct Case {
        const char *body;
        Log         atOnce;      // when `redirect` returns
        Log         collected;   // after the collection
    };
    const Case cases[] = {
        // Unanswered: the dispose hook refuses once more.
        {"throw new Error('no way');", {"fail"}, {"fail", "fail", "destroyed"}},
        // Answered first: the throw still refuses; the hook does nothing.
        {"handler.redirectTo('http://x/'); throw new Error('no way');",
         {"redirectTo http://x/", "fail"},
         {"redirectTo http://x/", "fail", "destroyed"}},
    };
    for (const Case &c : cases) {
        d_log.clear();
        const int before = int(records("VUSA.SCRIPTURLREDIRECTOR", kivl_Severity::e_ERROR).size());
        auto      redirector = makeRedirector(
            (std::string("(function (url, handler) { ") + c.body + " })").c_str());
        redirect(redirector.get(), "http://old/");
        EXPECT_EQ(c.atOnce, d_log) << c.body;
        const Log errors = records("VUSA.SCRIPTURLREDIRECTOR", kivl_Severity::e_ERROR);
        ASSERT_EQ(before + 1, int(errors.size())) << c.body;
        const std::string &error = errors.back();
        EXPECT_EQ(0u, error.find("Error invoking script URL redirector: error(1,'"))
            << error;
        EXPECT_NE(std::string::npos, error.find("no way")) << error;
        EXPECT_EQ(')', error.back()) << error;   // no line end after the value
        d_env.collectGarbage();
        EXPECT_EQ(c.collected, d_log) << c.body;
    }
}

TEST_F(ScriptUrlRedirectorTest, AKeptHandlerAnswersLaterAndShutdownRefusesTheRest)
{
    Log log;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        HeldFunction                    function;
        vusa::ScriptUrlRedirector       redirector(
            &env.engine(), function.make(&env, "var kept = []; (function (u, h) { kept.push(h); })"),
            nullptr);
        for (const char *url : {"http://a/", "http://b/"}) {
            redirector.redirect(kyrma::ManagedPtrUtil::make<RecordingRedirectHandler>(nullptr, &log),
                                url);
        }
        EXPECT_TRUE(log.empty());
        env.collectGarbage();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ("[nil]", env.evaluate("kept[0].redirectTo('http://later/'); null"));
        EXPECT_EQ(Log{"redirectTo http://later/"}, log);
    }
    // The unanswered one is refused when the engine shuts down.
    EXPECT_EQ((Log{"redirectTo http://later/", "fail", "destroyed", "destroyed"}), log);
}

TEST_F(ScriptUrlRedirectorTest, TheReleaseOperationRunsAtDestruction)
{
    auto redirector = makeRedirector("(function (u, h) { h.fail(); })");
    redirect(redirector.get(), "http://a/");
    EXPECT_EQ(0, d_function.d_releases);
    redirector.reset();
    EXPECT_EQ(1, d_function.d_releases);
    EXPECT_FALSE(d_function.d_strong);
}

// ---- through the host's URL loader, registry and handlers

// The toolkit's client: every call as a line, the data gathered.
struct RecordingClient : kitcom::IAsyncUrlLoaderClient {
    int         count = 1;
    Log         calls;
    std::string data;

    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return ULONG(++count); }
    ULONG   Release() override { return ULONG(--count); }
    HRESULT loadFailed(int id) override
    {
        calls.push_back("failed " + std::to_string(id));
        return S_OK;
    }
    HRESULT responseStarted(int id, const char *mime, int, const KitUrlResponse *response) override
    {
        calls.push_back("started " + std::to_string(id) + " " + (mime ? mime : "(null)") + " "
                        + std::to_string(response ? response->httpStatusCode : -1));
        return S_OK;
    }
    HRESULT dataReceived(int, const char *bytes, int length) override
    {
        data.append(bytes, std::size_t(length));
        return S_OK;
    }
    HRESULT loadFinished(int id) override
    {
        calls.push_back("finished " + std::to_string(id));
        return S_OK;
    }
};

TEST_F(ScriptUrlRedirectorTest, EndToEndThroughTheRegistryAndTheHostsHandlers)
{
    kuwb::PooledBlobBufferFactory factory(256);
    vusm::UrlLoaderRegistry       registry;
    RecordingClient               client;
    const int                     owner = 0;
    HeldFunction                  loaderFunction;

    // The redirector sends old URLs to the script loader, refuses "bad"
    // ones by throwing, and keeps "later" ones for the test to answer.
    registry.registerScriptRedirector(
        kyrma::ManagedPtrUtil::make<vusa::ScriptUrlRedirector>(
            nullptr, &d_env.engine(),
            d_function.make(&d_env,
                            "var later;\n"
                            "(function (url, h) {\n"
                            "  if (url.indexOf('bad') >= 0) throw new Error('bad url');\n"
                            "  if (url.indexOf('later') >= 0) { later = h; return; }\n"
                            "  h.redirectTo(url.replace('http://old/', 'http://app/'));\n"
                            "})"),
            nullptr),
        "^http://old/", &owner);
    registry.registerScriptLoader(
        kyrma::ManagedPtrUtil::make<vusa::ScriptAsyncUrlLoader>(
            nullptr, &d_env.engine(),
            loaderFunction.make(&d_env,
                                "(function (request, h) {\n"
                                "  h.start('text/html', 200, 'OK', {'X-Url': request.url});\n"
                                "  var b = request.body; b.setFromText('<html>' + request.url);\n"
                                "  h.addData(b); h.addData(b);\n"
                                "  h.complete();\n"
                                "})"),
            &d_env.objectFactory(), nullptr),
        "^http://app/", &owner);

    vibm::ComPtr<vusm::UrlLoader> loader(vibm::ComObjectUtil::create<vusm::UrlLoader>(
        nullptr, nullptr, &d_env.dispatcher(), &registry, &factory));
    int started = -1;
    ASSERT_EQ(S_OK, loader->loadUrl("http://old/index", &client, 1, 0, &started));
    EXPECT_EQ(1, started);
    EXPECT_EQ((Log{"started 1 text/html 200", "finished 1"}), client.calls);
    EXPECT_EQ("<html>http://app/index<html>http://app/index", client.data);

    client.calls.clear();
    ASSERT_EQ(S_OK, loader->loadUrl("http://old/bad", &client, 2, 0, &started));
    EXPECT_EQ(Log{"failed 2"}, client.calls);

    client.calls.clear();
    ASSERT_EQ(S_OK, loader->loadUrl("http://old/later", &client, 3, 0, &started));
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ("[nil]", d_env.evaluate("later.fail(); later = null; null"));
    EXPECT_EQ(Log{"failed 3"}, client.calls);

    // Every handler object goes; the host's handlers carry out the
    // refusal of the unanswered one once more ("Redirect FAILED!").
    loader.reset();
    client.calls.clear();
    d_env.collectGarbage();
    EXPECT_EQ(Log{"failed 2"}, client.calls);
    registry.unregisterOwner(&owner);
    EXPECT_EQ(1, d_function.d_releases);
    EXPECT_EQ(1, loaderFunction.d_releases);
    EXPECT_EQ(1, client.count);
}

}  // namespace
