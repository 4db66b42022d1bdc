#include <vusa_scriptasyncurlloader.h>

#include <vusa_urlloadingtest.t.h>

#include <vust_urlrequest.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kitcom_asyncurlloader.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using vusa_test::HeldFunction;
using vusa_test::Log;
using vusa_test::RecordingLoadHandler;

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

class ScriptAsyncUrlLoaderTest : public ::testing::Test {
  protected:
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager{&d_observer, passEverything()};
    Log                             d_log;
    HeldFunction                    d_function;
    gaxm::ScriptEnvironmentTestUtil d_env;

    std::unique_ptr<vusa::ScriptAsyncUrlLoader> makeLoader(const char *source)
    {
        return std::make_unique<vusa::ScriptAsyncUrlLoader>(
            &d_env.engine(), d_function.make(&d_env, source), &d_env.objectFactory(), nullptr);
    }

    void load(vusa::ScriptAsyncUrlLoader *loader, const vust::URLRequest &request)
    {
        loader->load(kyrma::ManagedPtrUtil::make<RecordingLoadHandler>(nullptr, &d_log), request);
    }

    // The records of `category` at `severity`.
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

TEST_F(ScriptAsyncUrlLoaderTest, TheFunctionGetsTheRequestAndAnswersThroughTheHandler)
{
    auto loader = makeLoader(
        "var seen = {};\n"
        "(function (request, handler) {\n"
        "  gc();\n"   // the body stays while the call uses it
        "  seen.args = arguments.length;\n"
        "  seen.shape = Object.keys(request).map(function (k) {\n"
        "    var v = request[k];\n"
        "    return k + ':' + (k === 'body' ? v.numBytes() : typeof v);\n"
        "  }).join(',');\n"
        "  seen.values = [request.url, request.httpMethod, request.cachePolicy,\n"
        "                 request.allowCookies, request.priority].join('|');\n"
        "  seen.headers = JSON.stringify(request.headers);\n"
        "  handler.start('text/plain', 201, 'Created', {'X-Echo': request.url});\n"
        "  handler.addData(request.body);\n"
        "  handler.complete();\n"
        "  return 'ignored';\n"
        "})");
    const KitUrlHeader    headers[] = {{"Accept", "*/*"}};
    const KitUrlBodyPiece pieces[]  = {{"name=value", 10}};
    KitUrlRequest         record{};
    record.url            = "http://app/form";
    record.httpMethod     = "POST";
    record.cachePolicy    = 2;
    record.allowCookies   = true;
    record.priority       = 5;
    record.headers        = headers;
    record.headerCount    = 1;
    record.bodyPieces     = pieces;
    record.bodyPieceCount = 1;
    vust::URLRequest request;
    request.assignFrom(record);
    load(loader.get(), request);

    EXPECT_EQ((Log{"start text/plain 201 Created {X-Echo=http://app/form;}", "addData name=value",
                   "complete"}),
              d_log);
    EXPECT_EQ("2", d_env.evaluate("seen.args"));
    EXPECT_EQ("url:string,firstPartyForCookies:string,allowCookies:boolean,"
              "allowStoredCredentials:boolean,cachePolicy:number,httpMethod:string,"
              "headers:object,body:10,reportUploadProgress:boolean,reportLoadTiming:boolean,"
              "reportRawHeaders:boolean,targetType:number,hasUserGesture:boolean,"
              "requestorID:number,requestorProcessID:number,appCacheHostID:number,"
              "downloadToFile:boolean,priority:number",
              d_env.evaluate("seen.shape"));
    EXPECT_EQ("http://app/form|POST|2|true|5", d_env.evaluate("seen.values"));
    EXPECT_EQ("{\"Accept\":\"*/*\"}", d_env.evaluate("seen.headers"));
    EXPECT_EQ(Log{"Invoking registered loader"},
              records("VUSA.SCRIPTASYNCURLLOADER", kivl_Severity::e_TRACE));

    // The script kept no reference: the handler goes at the next collection.
    d_env.collectGarbage();
    EXPECT_EQ("destroyed", d_log.back());
}

TEST_F(ScriptAsyncUrlLoaderTest, AKeptHandlerAnswersLater)
{
    auto loader = makeLoader("var kept = [];\n"
                             "(function (request, handler) { kept.push([request, handler]); })");
    vust::URLRequest first;
    first.url = "http://app/one";
    vust::URLRequest second;
    second.url = "http://app/two";
    load(loader.get(), first);
    load(loader.get(), second);
    EXPECT_TRUE(d_log.empty());

    d_env.collectGarbage();
    EXPECT_TRUE(d_log.empty());
    EXPECT_EQ("[nil]", d_env.evaluate("kept[1][1].failed(); kept[0][1].complete(); null"));
    EXPECT_EQ((Log{"failed", "complete"}), d_log);
    // The kept request's body is still there.
    EXPECT_EQ("0", d_env.evaluate("kept[0][0].body.numBytes()"));

    EXPECT_EQ("1", d_env.evaluate("kept = null; 1"));
    d_env.collectGarbage();
    EXPECT_EQ((Log{"failed", "complete", "destroyed", "destroyed"}), d_log);
}

TEST_F(ScriptAsyncUrlLoaderTest, AThrowingFunctionLeavesTheLoadUnanswered)
{
    auto loader = makeLoader("(function (request, handler) { throw new Error('broken loader'); })");
    vust::URLRequest request;
    request.url = "http://app/x";
    load(loader.get(), request);
    EXPECT_TRUE(d_log.empty());
    EXPECT_TRUE(records("VUSA.SCRIPTASYNCURLLOADER", kivl_Severity::e_ERROR).empty());

    // Nobody holds the handler: it goes without an answer.
    d_env.collectGarbage();
    EXPECT_EQ(Log{"destroyed"}, d_log);
}

TEST_F(ScriptAsyncUrlLoaderTest, TheReleaseOperationRunsAtDestruction)
{
    auto loader = makeLoader("(function () {})");
    vust::URLRequest request;
    load(loader.get(), request);
    load(loader.get(), request);
    EXPECT_EQ(0, d_function.d_releases);
    loader.reset();
    EXPECT_EQ(1, d_function.d_releases);
    EXPECT_FALSE(d_function.d_strong);
}

TEST_F(ScriptAsyncUrlLoaderTest, AnUnansweredHandlerGoesAtEngineShutdown)
{
    Log log;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        HeldFunction                    function;
        vusa::ScriptAsyncUrlLoader      loader(
            &env.engine(),
            function.make(&env, "var kept; (function (r, h) { kept = h; })"),
            &env.objectFactory(), nullptr);
        vust::URLRequest request;
        loader.load(kyrma::ManagedPtrUtil::make<RecordingLoadHandler>(nullptr, &log), request);
        env.collectGarbage();
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(Log{"destroyed"}, log);
}

}  // namespace
