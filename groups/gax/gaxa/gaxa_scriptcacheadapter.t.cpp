#include <gaxa_scriptcacheadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxa_scriptcontext.h>
#include <gaxi_scriptcache.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_scriptcacheadapter_test {
namespace {

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// The kernel's "scriptCache" over a cache of the environment's engine,
// with "blob(text)" making a Blob of the text.
struct Fixture {
    Fixture()
    {
        gaxm::ScriptEnvironmentTestUtil::Options options;
        options.d_defineKernelGlobals = false;
        d_env   = std::make_unique<gaxm::ScriptEnvironmentTestUtil>(options);
        d_cache = std::make_unique<gaxi::ScriptCache>(&d_env->engine());
        gaxm::GlobalsUtil::defineKernelGlobals(
            nullptr, &d_env->kernel(), nullptr, &d_env->objectFactory(),
            gaxm::GlobalsUtil::HeapStatisticsFunction(), nullptr, nullptr,
            d_cache.get());
        d_env->evaluate("var cache = kernel.scriptCache;"
                        "var blob = function (text) {"
                        "  var b = kernel.Blob(); b.setFromText(text);"
                        "  return b; };"
                        "var one = application.ScriptContext(),"
                        "    two = application.ScriptContext()");
    }
    ~Fixture() { d_env.reset(); }

    std::unique_ptr<gaxi::ScriptCache>               d_cache;
    std::unique_ptr<gaxm::ScriptEnvironmentTestUtil> d_env;
};

int count(const kivl_TestObserver &observer, const std::string &message)
{
    const std::vector<std::string> messages = observer.messages();
    return int(std::count(messages.begin(), messages.end(), message));
}

TEST(ScriptCacheAdapterTest, CachedScriptsRunStrictInAnyContext)
{
    kivl_TestObserver observer;
    kivl_LoggerManager manager(&observer, everyRecord());
    Fixture           f;
    gaxm::ScriptEnvironmentTestUtil &env = *f.d_env;
    EXPECT_EQ("Native$ScriptCacheAdapter false",
              env.evaluate("Object.getPrototypeOf(cache).constructor.name + "
                           "' ' + cache.isCached('k')"));
    // Counts its runs per context, and tells whether it runs strict.
    const std::string source = "var n = (typeof n === \"number\" ? n : 0) + 1;"
                               " [n, (function () { return !this; })()].join()";
    EXPECT_EQ("null",
              attempt(env, "cache.cacheScript('k', blob('" + source + "'))"));
    EXPECT_EQ("true", env.evaluate("cache.isCached('k')"));
    // One key, two contexts: each has its own globals; strict mode on.
    EXPECT_EQ("1,true", env.evaluate("cache.executeScript(one, 'k')"));
    EXPECT_EQ("2,true", env.evaluate("cache.executeScript(one, 'k')"));
    EXPECT_EQ("1,true", env.evaluate("cache.executeScript(two, 'k')"));
    EXPECT_EQ(1, count(observer, "Caching script with key: k, size: "
                                     + std::to_string(source.size())));
    EXPECT_EQ(3, count(observer, "Executing script for key: k"));

    // Replaced under the same key; an empty source is the prefix alone.
    env.evaluate("cache.cacheScript('k', blob('40 + 2'))");
    EXPECT_EQ("42", env.evaluate("cache.executeScript(two, 'k')"));
    // The directive's own value is the completion value.
    EXPECT_EQ("use strict",
              attempt(env, "(cache.cacheScript('e', blob('')),"
                           " cache.executeScript(one, 'e'))"));
    EXPECT_EQ(1, count(observer, "Caching script with key: e, size: 0"));
}

TEST(ScriptCacheAdapterTest, CompileErrorsAndMissingKeys)
{
    kivl_TestObserver observer;
    kivl_LoggerManager manager(&observer, everyRecord());
    Fixture           f;
    gaxm::ScriptEnvironmentTestUtil &env = *f.d_env;
    env.evaluate("cache.cacheScript('w', blob('1'))");
    // Valid only outside strict mode: the compiler's text, and the
    // earlier script stays.
    const std::string failed =
        attempt(env, "cache.cacheScript('w', blob('with (Math) { max(1, 2); }'))");
    EXPECT_EQ(0u, failed.find("threw ")) << failed;
    EXPECT_NE(std::string::npos, failed.find("Strict mode code may not "
                                             "include a with statement"))
        << failed;
    EXPECT_EQ("1", env.evaluate("cache.executeScript(one, 'w')"));
    int errors = 0;
    for (const auto &p : observer.publications()) {
        if (p.message.rfind("Failed to cache for key: w, error: ", 0) == 0) {
            ++errors;
            EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
        }
    }
    EXPECT_EQ(1, errors);

    EXPECT_EQ("threw never is not cached.",
              attempt(env, "cache.executeScript(one, 'never')"));
    EXPECT_EQ(1, count(observer, "never is not cached."));
    env.evaluate("cache.clear()");
    EXPECT_EQ("threw w is not cached.",
              attempt(env, "cache.executeScript(one, 'w')"));
    EXPECT_EQ(0u, f.d_cache->size());
}

TEST(ScriptCacheAdapterTest, ThrowingScriptStaysCached)
{
    Fixture f;
    gaxm::ScriptEnvironmentTestUtil &env = *f.d_env;
    env.evaluate("cache.cacheScript('t', blob('throw new Error(\"inside\")'))");
    for (int i = 0; i < 2; ++i) {
        const std::string result = attempt(env, "cache.executeScript(one, 't')");
        EXPECT_EQ(0u, result.find("threw ")) << result;
        EXPECT_NE(std::string::npos, result.find("inside")) << result;
    }
    EXPECT_EQ("true", env.evaluate("cache.isCached('t')"));
}

TEST(ScriptCacheAdapterTest, ArgumentsAndDispose)
{
    Fixture f;
    gaxm::ScriptEnvironmentTestUtil &env = *f.d_env;
    const struct {
        const char *d_script;
        const char *d_expected;
    } cases[] = {
        {"cache.cacheScript('k', 'text')",
         "threw Type Error: expected 'gaxa::Blob', but received 'string' "
         "from arguments[1]"},
        {"cache.cacheScript(1, blob(''))",
         "threw Type Error: expected 'string', but received 'integer' from "
         "arguments[0]"},
        {"cache.executeScript({}, 'k')",
         "threw Type Error: expected 'gaxa::ScriptContext', but received "
         "'aggregate' from arguments[0]"},
        {"cache.isCached()",
         "threw Type Error: expected 'string', but received 'undefined' from "
         "arguments[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, attempt(env, c.d_script)) << c.d_script;
    }
    // A disposed context has nothing to run in.
    env.evaluate("cache.cacheScript('k', blob('1'))");
    kyrma::ManagedPtr<zukp::ScriptObject> gone =
        gaxa::ScriptContext::createNew(&env.engine(), nullptr, nullptr);
    dynamic_cast<gaxa::ScriptContext *>(gone->hostedObject())->dispose();
    env.setGlobal("gone", gone.get());
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "cache.executeScript(gone, 'k')"));
    EXPECT_EQ("1", env.evaluate("cache.executeScript(one, 'k')"));
}

}  // namespace
}  // close namespace gaxa_scriptcacheadapter_test
