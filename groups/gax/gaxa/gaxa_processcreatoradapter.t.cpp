#include <gaxa_processcreatoradapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefp_processcreator.h>
#include <vibm_processcreator.h>
#include <vibm_processhandlefactory.h>

#include <kemd_datum.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_processcreatoradapter_test {
namespace {

std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// Records the options of every start, then starts it for real.
class RecordingCreator : public vibm::ProcessCreator {
  public:
    using vibm::ProcessCreator::create;
    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               kyrma::Allocator                       *allocator,
               const Arguments                        &arguments,
               const mefp::ProcessCreatorOptions      &options) override
    {
        std::string flags;
        flags += options.redirectStandardError ? 'E' : '-';
        flags += options.redirectStandardInput ? 'I' : '-';
        flags += options.redirectStandardOutput ? 'O' : '-';
        d_flags.push_back(flags);
        d_platformOptionTypes.push_back(options.platformOptions.datum().type());
        return vibm::ProcessCreator::create(result, allocator, arguments,
                                            options);
    }

    std::vector<std::string> d_flags;
    std::vector<int>         d_platformOptionTypes;
};

struct RealProcesses {
    RealProcesses()
    : d_env(options())
    {
    }

    gaxm::ScriptEnvironmentTestUtil::Options options()
    {
        gaxm::ScriptEnvironmentTestUtil::Options options;
        options.d_processCreator       = &d_creator;
        options.d_processHandleFactory = &d_factory;
        return options;
    }

    RecordingCreator                d_creator;
    vibm::ProcessHandleFactory      d_factory;
    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST(ProcessCreatorAdapterTest, ClassAndPlatform)
{
    RealProcesses real;
    EXPECT_EQ("Native$gaxa::ProcessCreatorAdapter windows",
              real.d_env.evaluate(
                  "Object.getPrototypeOf(application.processCreator)"
                  ".constructor.name + ' ' + application.processCreator.platform"));
}

TEST(ProcessCreatorAdapterTest, RedirectionOptions)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    const struct {
        const char *d_options;
        const char *d_flags;
        const char *d_streams;  // error, input, output present
    } cases[] = {
        {"undefined", "---", "000"},
        {"null", "---", "000"},
        {"3", "---", "000"},
        {"'text'", "---", "000"},
        {"[1]", "---", "000"},
        {"{}", "---", "000"},
        {"{enableIoRedirection: true, redirectStandardInput: false}", "EIO",
         "111"},
        {"{enableIoRedirection: false, redirectStandardError: 1}", "E--",
         "100"},
        {"{redirectStandardOutput: 'x', redirectStandardInput: 0}", "--O",
         "001"},
        {"{redirectStandardInput: {}, redirectStandardError: ''}", "-I-",
         "010"},
    };
    for (const auto &c : cases) {
        const std::size_t before = real.d_creator.d_flags.size();
        EXPECT_EQ(c.d_streams,
                  env.evaluate(std::string("var h = application.processCreator"
                                           ".createProcess(['/bin/true'], ")
                               + c.d_options
                               + "); [h.standardError, h.standardInput, "
                                 "h.standardOutput].map(function (s) {"
                                 "  return s ? 1 : 0; }).join('')"))
            << c.d_options;
        ASSERT_EQ(before + 1, real.d_creator.d_flags.size()) << c.d_options;
        EXPECT_EQ(c.d_flags, real.d_creator.d_flags.back()) << c.d_options;
        env.evaluate("h.dispose()");
    }
}

TEST(ProcessCreatorAdapterTest, PlatformOptions)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    const struct {
        const char *d_value;
        int         d_type;
    } cases[] = {
        {"0", kemd::Datum::e_NIL},
        {"''", kemd::Datum::e_NIL},
        {"{currentDirectory: '/'}", kemd::Datum::e_MAP},
        {"5", kemd::Datum::e_INTEGER},
    };
    for (const auto &c : cases) {
        EXPECT_EQ("1", env.evaluate(std::string("var h = application"
                                                ".processCreator.createProcess("
                                                "['/bin/true'], "
                                                "{platformOptions: ")
                                    + c.d_value + "}); h.dispose(); 1"))
            << c.d_value;
        EXPECT_EQ(c.d_type, real.d_creator.d_platformOptionTypes.back())
            << c.d_value;
    }
    // A value that cannot be copied fails the call; nothing starts.
    const std::size_t before = real.d_creator.d_flags.size();
    EXPECT_EQ("threw While cloning value reached from <root>.self: Value "
              "contains itself",
              attempt(env, "(function () { var o = {}; o.self = o;"
                           " return application.processCreator.createProcess("
                           "['/bin/true'], {platformOptions: o}); })()"));
    EXPECT_EQ(before, real.d_creator.d_flags.size());
}

TEST(ProcessCreatorAdapterTest, OutputWrittenLaterIsWaitedFor)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    // The child answers only after a while: the read must wait for it
    // rather than take the empty pipe for its end.
    EXPECT_EQ("late|",
              env.evaluate("var h = application.processCreator.createProcess("
                           "  ['/bin/sh', '-c', '\"sleep 0.3; echo late\"'],"
                           "  {redirectStandardOutput: true});"
                           "var out = h.standardOutput;"
                           "out.readLine() + '|' + out.readLine()"));
}

TEST(ProcessCreatorAdapterTest, RefusalsAndDispose)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    EXPECT_EQ("null",
              attempt(env, "application.processCreator.createProcess("
                           "['/no/such/program'])"));
    EXPECT_EQ("threw Type Error: expected 'array', but received 'string' "
              "from arguments[0]",
              attempt(env, "application.processCreator.createProcess('x')"));
    EXPECT_EQ("threw Type Error: expected 'string', but received 'integer' "
              "from arguments[0][1]",
              attempt(env, "application.processCreator.createProcess("
                           "['/bin/true', 1])"));
    EXPECT_EQ("threw Type Error: expected 'gaxa::ProcessCreatorAdapter', but "
              "received 'bad 'this' argument' from thisArgument",
              attempt(env, "application.processCreator.createProcess.call("
                           "{}, ['/bin/true'])"));

    // Handles made before dispose live on.
    gaxa::ProcessCreatorAdapter *adapter = nullptr;
    for (const auto &entry : env.application().interfaces()) {
        if (entry.d_name == "processCreator") {
            adapter = dynamic_cast<gaxa::ProcessCreatorAdapter *>(
                zuku::DatumUtil::scriptObject(entry.d_value.datum())
                    ->hostedObject());
        }
    }
    ASSERT_NE(nullptr, adapter);
    env.evaluate("var h = application.processCreator.createProcess("
                 "['/bin/sleep', '60'])");
    adapter->dispose();
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "application.processCreator.createProcess("
                           "['/bin/true'])"));
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "application.processCreator.platform"));
    EXPECT_EQ("1", env.evaluate("h.state"));
    env.evaluate("h.terminate()");
}

}  // namespace
}  // close namespace gaxa_processcreatoradapter_test
