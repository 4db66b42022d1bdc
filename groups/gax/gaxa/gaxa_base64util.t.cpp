#include <gaxa_base64util.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_base64util_test {
namespace {

// The outcome's first line (an error's stack left out).
std::string eval(gaxm::ScriptEnvironmentTestUtil *env, const std::string &s)
{
    const std::string text = env->evaluate(s);
    return text.substr(0, text.find('\n'));
}

const std::string k_DECODING = "error 1: Uncaught Error: Base64 Decoding error";

TEST(Base64UtilTest, EncodeThroughTheKernel)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const struct {
        const char *d_source;  // a script expression: the text to encode
        const char *d_expected;
    } cases[] = {
        {"''", ""},
        {"'M'", "TQ=="},
        {"'Ma'", "TWE="},
        {"'Man'", "TWFu"},
        {"'\\u00ff'", "w78="},              // the UTF-8 bytes C3 BF
        {"'\\u20ac!'", "4oKsIQ=="},
        {"'any carnal pleasure.'", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected,
                  eval(&env, std::string("kernel.base64Encode(") + c.d_source
                                 + ")"))
            << c.d_source;
    }
    // No line break however long the text.
    EXPECT_EQ("400 false",
              eval(&env, "var e = kernel.base64Encode('x'.repeat(300));"
                         "e.length + ' ' + /[\\r\\n]/.test(e)"));
    // A round trip through both functions keeps every byte value.
    EXPECT_EQ("true",
              eval(&env, "var s = ''; for (var i = 1; i < 128; ++i) "
                         "s += String.fromCharCode(i);"
                         "kernel.base64Decode(kernel.base64Encode(s)).join() =="
                         "Array.from(s, c => c.charCodeAt(0)).join()"));
}

TEST(Base64UtilTest, DecodeThroughTheKernel)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const struct {
        const char *d_text;
        std::string d_expected;  // the array joined, or the error
    } cases[] = {
        {"", ""},
        {"TWFu", "77,97,110"},
        {"TWE=", "77,97"},
        {"TQ==", "77"},
        {"/w==", "-1"},                                  // signed bytes
        {"gH9/", "-128,127,127"},
        {" T W\\r\\nF\\tu ", "77,97,110"},               // blanks skipped
        {"TW-F_u", "77,97,110"},                         // URL-safe skipped
        {"\\u00e9TWFu", "77,97,110"},                    // above 127 skipped
        {"TQ", k_DECODING},                              // unpadded pair
        {"TWE", k_DECODING},
        {"T===", k_DECODING},                            // one, then padding
        {"TQ==A", k_DECODING},                           // letter after it
        {"TR==", k_DECODING},                            // left-over bits
        {"TQ=", k_DECODING},                             // second '=' missing
        {"-_8=", k_DECODING},                            // leaves "8="
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected,
                  eval(&env, std::string("kernel.base64Decode('") + c.d_text
                                 + "').join()"))
            << c.d_text;
    }
    EXPECT_EQ("true 0",
              eval(&env, "var a = kernel.base64Decode('');"
                         "Array.isArray(a) + ' ' + a.length"));
}

TEST(Base64UtilTest, ArgumentsMustBeStrings)
{
    gaxm::ScriptEnvironmentTestUtil env;
    for (const char *call : {"kernel.base64Encode(12)",
                             "kernel.base64Encode()",
                             "kernel.base64Decode(null)",
                             "kernel.base64Decode({})"}) {
        const std::string text = eval(&env, call);
        EXPECT_EQ(0u, text.find("error ")) << call << ": " << text;
        EXPECT_NE(std::string::npos, text.find("string")) << call << ": " << text;
    }
}

TEST(Base64UtilTest, EncodedLengthStopsWhereStringsEnd)
{
    EXPECT_EQ(0, gaxa::Base64Util::encodedLength(0));
    EXPECT_EQ(4, gaxa::Base64Util::encodedLength(1));
    EXPECT_EQ(4, gaxa::Base64Util::encodedLength(3));
    EXPECT_EQ(8, gaxa::Base64Util::encodedLength(4));
    // 536870911 groups give 2147483644 characters, one more group too many.
    EXPECT_EQ(2147483644, gaxa::Base64Util::encodedLength(1610612733));
    EXPECT_EQ(-1, gaxa::Base64Util::encodedLength(1610612734));
    EXPECT_EQ(-1, gaxa::Base64Util::encodedLength(~0ull));
}

TEST(Base64UtilTest, CategoryRegisteredOnFirstCallWithoutRecords)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    gaxm::ScriptEnvironmentTestUtil env;
    EXPECT_EQ("TWE=", eval(&env, "kernel.base64Encode('Ma')"));
    EXPECT_EQ(k_DECODING, eval(&env, "kernel.base64Decode('TQ')"));
    EXPECT_NE(nullptr, manager.lookupCategory("gaxa.base64util"));
    for (const auto &p : observer.publications()) {
        EXPECT_NE("gaxa.base64util", p.category) << p.message;
    }
}

}  // namespace
}  // close namespace gaxa_base64util_test
