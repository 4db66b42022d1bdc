#include <gaxa_resolveutiladapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_resolveutiladapter_test {
namespace {

// No test here reaches the network: numeric texts, the hosts file's
// "localhost", and an IPv6 literal that resolves without any IPv4 address.

const char k_FAILED[] = "error 1: Uncaught Error: Failed to resolve host.\n";

bool startsWith(const std::string &text, const std::string &start)
{
    return text.rfind(start, 0) == 0;
}

TEST(ResolveUtilAdapterTest, IsValidAddress)
{
    struct Case {
        std::string d_text;
        bool        d_valid;
    } cases[] = {
        {"10.0.0.1", true},
        {"255.255.255.255", true},
        {"0xffffffff", true},
        {"0XFFFFFFFF", true},
        {"255.0xffffff", true},
        {"255.255.65535", true},
        {"0377.0377.0377.0377", true},
        {"4294967295", true},
        {"127.1", true},
        {"0", true},
        {"0x7f.1", true},
        {"1.2.3.4", true},
        {"localhost", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"256.1.1.1", false},
        {"1.2.3.256", false},
        {"4294967296", false},
        {"255.255.255.256", false},
        {"255.16777216", false},
        {"1..2", false},
        {".1.2.3", false},
        {"0x", false},
        {"08", false},
        {"1.2.3.4 ", true},  // the system reader stops at white space
        {" 1.2.3.4", false},
        {std::string("1.2.3.4\0", 8), false},
        {std::string("255.255.255.255\0x", 17), false},
        {"::1", false},
        {"-1", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_valid, gaxa::ResolveUtilAdapter::isValidAddress(c.d_text))
            << '"' << c.d_text << '"';
    }
}

TEST(ResolveUtilAdapterTest, ScriptCalls)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        const char *d_source;
        std::string d_expected;
    } cases[] = {
        {"JSON.stringify(kernel.ResolveUtil.getAddress('127.0.0.1'))",
         "{\"ipAddress\":16777343,\"portNumber\":0}"},
        // The first octet is the least significant byte; a high last octet
        // makes the number negative.
        {"kernel.ResolveUtil.getAddress('10.0.0.200').ipAddress",
         std::to_string(int(0xC800000Au))},
        {"kernel.ResolveUtil.getAddress('1.2.3.4').ipAddress",
         std::to_string(0x04030201)},
        {"kernel.ResolveUtil.getAddress('255.255.255.255').ipAddress", "-1"},
        {"kernel.ResolveUtil.getAddress('localhost').ipAddress", "16777343"},
        {"kernel.ResolveUtil.getAddress('::1')", k_FAILED},
        {"kernel.ResolveUtil.getAddress('')", k_FAILED},
        {"kernel.ResolveUtil.getAddress('127.0.0.1\\u0000.example')", k_FAILED},
        {"kernel.ResolveUtil.getAddress(new Array(300).join('a'))", k_FAILED},
        {"[kernel.ResolveUtil.isValidAddress('10.0.0.1'),"
         " kernel.ResolveUtil.isValidAddress('0xffffffff'),"
         " kernel.ResolveUtil.isValidAddress('255.0xffffff'),"
         " kernel.ResolveUtil.isValidAddress('localhost'),"
         " kernel.ResolveUtil.isValidAddress('1.2.3.4.5'),"
         " kernel.ResolveUtil.isValidAddress('1.2.3.4\\u0000')].join()",
         "true,true,true,false,false,false"},
        {"Object.getPrototypeOf(kernel.ResolveUtil).constructor.name",
         "Native$ResolveUtilAdapter"},
    };
    for (const Case &c : cases) {
        const std::string result = env.evaluate(c.d_source);
        if (c.d_expected == k_FAILED) {
            EXPECT_TRUE(startsWith(result, k_FAILED)) << c.d_source << result;
        }
        else {
            EXPECT_EQ(c.d_expected, result) << c.d_source;
        }
    }
    for (const char *bad :
         {"kernel.ResolveUtil.getAddress()", "kernel.ResolveUtil.getAddress(1)",
          "kernel.ResolveUtil.isValidAddress()",
          "kernel.ResolveUtil.isValidAddress(['1.2.3.4'])"}) {
        EXPECT_TRUE(startsWith(env.evaluate(bad),
                               "error 1: Uncaught Error: Type Error"))
            << bad;
    }
}

TEST(ResolveUtilAdapterTest, RefusedNamesAreLogged)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager              manager(&observer, configuration);
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("kernel.ResolveUtil.getAddress(new Array(300).join('a'))");
    env.evaluate("kernel.ResolveUtil.getAddress('a\\u0000b')");
    env.evaluate("kernel.ResolveUtil.getAddress('::1')");
    std::vector<std::string> warnings;
    for (const auto &p : observer.publications()) {
        if (p.category == "GAXA.RESOLVEUTILADAPTER") {
            EXPECT_EQ(kivl_Severity::e_WARN, p.severity);
            warnings.push_back(p.message);
        }
    }
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ("Refusing host name of 299 bytes: not a name the resolver can "
              "look up",
              warnings[0]);
    EXPECT_EQ("Refusing host name of 3 bytes: not a name the resolver can "
              "look up",
              warnings[1]);
}

}  // close unnamed namespace
}  // close namespace gaxa_resolveutiladapter_test
