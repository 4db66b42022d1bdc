#include <gaxa_capabilities.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxa_scriptcontext.h>
#include <gaxt_capabilities.h>
#include <gaxt_testengine.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CapabilitiesTest, ExistsAndRetrieve)
{
    gaxm::ScriptEnvironmentTestUtil env;
    env.capabilities().addCapability("LATE_ONE", "tests", kemt::Date(2020, 2, 29));
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"kernel.Capabilities.exists('BLOB_CACHE')", "true"},
        {"kernel.Capabilities.exists('blob_cache')", "false"},
        {"kernel.Capabilities.exists('LATE_ONE', 'ignored')", "true"},
        {"Object.keys(kernel.Capabilities.retrieve('NEW_BOOTSTRAP')).join()",
         "name,owner,deprecationDate"},
        {"var r = kernel.Capabilities.retrieve('NEW_BOOTSTRAP');"
         "[r.name, Object.prototype.toString.call(r.deprecationDate),"
         " r.deprecationDate.getFullYear(), r.deprecationDate.getMonth() + 1,"
         " r.deprecationDate.getDate(), typeof r.owner].join()",
         "NEW_BOOTSTRAP,[object Date],2014,1,1,string"},
        {"kernel.Capabilities.retrieve('LATE_ONE').owner", "tests"},
        {"Object.getPrototypeOf(kernel.Capabilities).constructor.name",
         "Native$Capabilities"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
}

TEST(CapabilitiesTest, Failures)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const std::string badThis =
        "expected 'gaxa::Capabilities', but received 'bad 'this' argument'";
    struct Case {
        const char *d_source;
        std::string d_inError;
    } cases[] = {
        {"kernel.Capabilities.retrieve('NEVER_ADDED')",
         "Capability 'NEVER_ADDED' does not exist"},
        {"kernel.Capabilities.exists(5)", "Type Error"},
        {"kernel.Capabilities.retrieve()", "Type Error"},
        {"kernel.Capabilities.exists.call({}, 'x')", badThis},
        {"kernel.Capabilities.exists.call(kernel.SharedScriptContext(), 'x')",
         badThis},
    };
    for (const Case &c : cases) {
        const std::string text = env.evaluate(c.d_source);
        EXPECT_EQ(0u, text.find("error ")) << c.d_source << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError))
            << c.d_source << ": " << text;
    }
}

TEST(CapabilitiesTest, CollectedAdapterLeavesTheListAndRegistersOnce)
{
    gaxm::ScriptEnvironmentTestUtil env;
    for (int i = 0; i < 2; ++i) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::Capabilities::create(&env.engine(), nullptr,
                                       &env.capabilities());
        ASSERT_TRUE(object);
    }
    const int prototypes = env.engine().numPrototypes();
    kyrma::ManagedPtr<zukp::ScriptObject> another = gaxa::Capabilities::create(
                               &env.engine(), nullptr, &env.capabilities());
    EXPECT_EQ(prototypes, env.engine().numPrototypes());
    another.reset();
    env.collectGarbage();
    EXPECT_TRUE(env.capabilities().hasCapability("BLOB_CACHE"));
    EXPECT_EQ("true", env.evaluate("kernel.Capabilities.exists('NEW_BOOTSTRAP')"));
}

TEST(CapabilitiesDeathTest, RefusedWrapEndsTheProcess)
{
    // The child runs alone; without a logger manager the FATAL record goes
    // to standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            gaxt::TestEngine   engine;  // wraps nothing
            gaxt::Capabilities list;
            gaxa::Capabilities::create(&engine, nullptr, &list);
        },
        "FATAL.*Failed to construct object of type 'gaxa::Capabilities'");
    EXPECT_DEATH(
        {
            gaxt::TestEngine engine;
            gaxa::ScriptContext::create(&engine, nullptr,
                                        kyrma::ManagedPtr<zukp::Context>(),
                                        nullptr);
        },
        "FATAL.*Failed to construct object of type 'gaxa::ScriptContext'");
}

}  // namespace
