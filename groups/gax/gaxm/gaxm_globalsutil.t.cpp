/*
 * Checks what the GlobalsUtil functions put on a script environment's `kernel` and `application`
 * objects: the names and their order, the values behind them, and how they act when a service is
 * absent. Most tests build a ScriptEnvironmentTestUtil, run script source through `evaluate`, and
 * compare the text that comes back, where a failed script yields text starting with "error ".
 * Tests that need other services switch off the environment's own kernel definition and call
 * `defineKernelGlobals` or `defineKernelModule` themselves. A few work without scripts, on a
 * TestEngine or on plain datums, and use a test allocator to prove that all memory is returned.
 */
#include <gaxm_globalsutil.h>
#include <gaxi_scriptcache.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3a_scriptprofiler.h>
#include <gaxt_applicationcontext.h>
#include <gaxt_module.h>
#include <gaxt_testengine.h>

#include <hlzi_memorybundle.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>
#include <zu3u_v8testenvironment.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_currenttime.h>
#include <kyrma_testallocator.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Follows one child module through creation, start, stop and disposal, driving only the parent
// after creation. The child is seen from three sides: the engine's object list, the parent's
// interface list and the parent's container.
TEST(GlobalsUtilTest, ChildModuleLivesStartsAndEndsWithItsParent)
{
    // Declared ahead of the inner scope so that it outlives the modules; the block count at the
    // end means something only once they are destroyed.
    kyrma::TestAllocator ta;
    gaxt::TestEngine     engine;
    {
        gaxt::Module  parent(&engine, &ta);
        gaxt::Module *hud = gaxm::GlobalsUtil::createChildModule(&parent,
                                                                 "hud");
        // An ASSERT, because the lines below dereference the pointer; an EXPECT would go on and
        // crash on null.
        ASSERT_NE(nullptr, hud);
        EXPECT_EQ(&engine, hud->engine());
        // The engine numbers script objects in order of creation: the parent's is 0 and the
        // child's is 1. The later `read(0, ...)` and `read(1, ...)` calls rely on this.
        EXPECT_EQ(2, engine.numObjects());
        EXPECT_EQ(engine.object(1), hud->scriptObject());

        // Scripts reach the child as the parent's property.
        EXPECT_EQ("object", engine.read(0, "hud"));
        ASSERT_EQ(1u, parent.interfaces().size());
        EXPECT_EQ("hud", parent.interfaces()[0].d_name);

        // Held by the parent's container under its name.
        EXPECT_EQ(hud, parent.container().findByName<gaxt::Module>("hud").get());
        // Being an ordered entry is what ties the child to the parent's start and stop; the count
        // is 1 because nothing else was added.
        EXPECT_EQ(1, parent.container().numOrdered());

        // Started and stopped with the parent.
        ASSERT_EQ(0, hud->addStringValue("version", "1"));
        EXPECT_EQ(0, parent.start());
        EXPECT_EQ(gaxt::Module::e_STARTED, hud->state());
        parent.stop();
        EXPECT_EQ(gaxt::Module::e_STOPPED, hud->state());

        // Disposed with the parent: both objects lose their values.
        parent.dispose();
        // The two reads look at different objects: index 0 lost its "hud" property, and index 1,
        // the child's own object, lost the "version" set before the start. So disposal reaches
        // into the child and does not merely unlink it.
        EXPECT_EQ("undefined", engine.read(0, "hud"));
        EXPECT_EQ("undefined", engine.read(1, "version"));
        EXPECT_EQ(2, engine.numReleased());
        EXPECT_FALSE(parent.container().findByName<gaxt::Module>("hud"));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// A start failure inside a child has to travel up through the parent's container and leave the
// parent unusable, not half started.
TEST(GlobalsUtilTest, ChildFailingToStartFailsTheParent)
{
    gaxt::TestEngine engine;
    gaxt::Module     parent(&engine);
    gaxt::Module *channel = gaxm::GlobalsUtil::createChildModule(&parent,
                                                                 "channel");
    // The int is a dummy; only the start function matters. Its 5 does not reach the caller, since
    // each level replaces the code it gets with its own.
    channel->container()
        .addObject<int>("bad", std::make_shared<int>(0))
        .setStartFunction([] { return 5; });
    // The child returns -11, the parent's container -1, the parent -11.
    EXPECT_EQ(-11, parent.start());
    // After a failed start the parent is disposed, not stopped, so a caller cannot simply try
    // `start` again on the same module.
    EXPECT_EQ(gaxt::Module::e_DISPOSED, parent.state());
}


// What the kernel table defines, in order.
const char k_KERNEL_NAMES[] =
    "base64Encode,base64Decode,BSON,Blob,blobCache,Capabilities,Calendar,chaos,CodecUtil,"
    "TranslationUtil,createDateTz,createUtcDateTz,createRawGuid,"
    "createHexGuid,createBase64Guid,createBase64UrlGuid,createGuid,"
    "getCurrentApplication,setCurrentApplication,"
    "EncryptionUtil,FileSystem,getenv,"
    "getScriptHeapStatistics,Log,Logger,logToFile,memoryBundle,"
    "nanosecondsFromOffset,"
    "platform,print,processId,ResolveUtil,SharedScriptContext,Stopwatch,"
    "setLoggerVerbosityForCategories,sharedGlobals,"
    "processGlobals,streamBuffer_eof,TimeUtil,TimezoneConverter,xmlDecoder,"
    "zlib";

// Compares the same list from two sources: the keys scripts see on `kernel` and the interfaces
// recorded by the module. A name added to one alone, or in another place, fails here.
TEST(GlobalsUtilTest, KernelNamesInOrder)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // `Object.keys` returns string keys in the order they were added, so this pins the order of
    // definition as well as the set of names. A new kernel global needs its entry in
    // k_KERNEL_NAMES at the matching position.
    EXPECT_EQ(k_KERNEL_NAMES, env.evaluate("Object.keys(kernel).join()"));
    std::string recorded;
    for (const gaxt::Module::Interface &entry : env.kernel().interfaces()) {
        // The separator is added only once something has been recorded, so the text has no leading
        // comma and can match the joined script keys exactly.
        recorded += (recorded.empty() ? "" : ",") + std::string(entry.d_name);
    }
    EXPECT_EQ(k_KERNEL_NAMES, recorded);
    // A second name on one object, not a second object.
    EXPECT_EQ("true Native$CodecUtil",
              env.evaluate("(kernel.TranslationUtil === kernel.CodecUtil) + ' '"
                           " + kernel.CodecUtil.constructor.name"));
    // The application list under default options: it includes "processCreator" but no
    // "scriptProfiler", which appears only when a profiler is supplied.
    EXPECT_EQ("BtarWriter,BtarReader,bundleDownloader,createBundleLoader,"
              "createBundleLoaderConfiguration,dispatcher,ObjectContainer,"
              "processCreator,ProcessHandle,ScriptContext,timerService,"
              "persistentCache,reliableTimerService,WeakReference,ZoneinfoCache",
              env.evaluate("Object.keys(application).join()"));
}

TEST(GlobalsUtilTest, ScriptCacheOnlyWhenGiven)
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    // Leaves the kernel without its globals, so that the call below is the only definition and can
    // be given a script cache.
    options.d_defineKernelGlobals = false;
    gaxm::ScriptEnvironmentTestUtil env(options);
    gaxi::ScriptCache               cache(&env.engine());
    EXPECT_EQ(0, gaxm::GlobalsUtil::defineKernelGlobals(
                     nullptr, &env.kernel(), &env.capabilities(),
                     &env.objectFactory(),
                     gaxm::GlobalsUtil::HeapStatisticsFunction(), nullptr,
                     &env.blobCache(), &cache, env.memoryBundle()));
    std::string expected(k_KERNEL_NAMES);
    // `sizeof "Stopwatch"` counts the terminating NUL: 9 letters plus 1 makes 10, the length of
    // "Stopwatch,". The insertion point is therefore just past that comma, and the expected text
    // reads "Stopwatch,scriptCache,setLoggerVerbosityForCategories".
    expected.insert(expected.find("Stopwatch,") + sizeof "Stopwatch",
                    "scriptCache,");
    EXPECT_EQ(expected, env.evaluate("Object.keys(kernel).join()"));
    EXPECT_EQ("ScriptCacheAdapter false",
              env.evaluate("kernel.scriptCache.constructor.name.replace("
                           "'Native$', '') + ' ' + "
                           "kernel.scriptCache.isCached('k')"));
}

// With null for the capabilities and the trailing arguments left at their defaults, three names
// drop out and the rest keep their order.
TEST(GlobalsUtilTest, KernelWithoutCapabilityList)
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals = false;
    gaxm::ScriptEnvironmentTestUtil env(options);
    EXPECT_EQ(0, gaxm::GlobalsUtil::defineKernelGlobals(
                     nullptr, &env.kernel(), nullptr, &env.objectFactory(),
                     gaxm::GlobalsUtil::HeapStatisticsFunction()));
    std::string expected(k_KERNEL_NAMES);
    // The sizes again include the NUL, which stands in for the comma: 12 letters plus 1 gives 13
    // characters for "Capabilities,". Each erase thus removes a name with its separator and leaves
    // no double comma.
    expected.erase(expected.find("Capabilities,"), sizeof "Capabilities");
    expected.erase(expected.find("blobCache,"), sizeof "blobCache");
    expected.erase(expected.find("memoryBundle,"), sizeof "memoryBundle");
    EXPECT_EQ(expected, env.evaluate("Object.keys(kernel).join()"));
}

// The same kernel, but with the services taken from an ApplicationContext instead of a long
// argument list. No script cache is set in the context, so the plain name list is expected.
TEST(GlobalsUtilTest, KernelModuleFromTheApplicationContext)
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals = false;
    gaxm::ScriptEnvironmentTestUtil env(options);
    gaxt::ApplicationContext        context;
    context.capabilities      = &env.capabilities();
    context.objectFactory     = &env.objectFactory();
    context.blobCache         = &env.blobCache();
    context.memoryBundle      = env.memoryBundle();
    // Returns a fixed number so that the "7" read back below can only come from this function,
    // which shows that the context's pointer was passed on.
    context.heapStatsFunction = [](zukp::ScriptObject *, zukt::CallContext *,
                                   const zukt::CallArgs &) {
        return kemd::Datum::createInteger(7);
    };
    EXPECT_EQ(0, gaxm::GlobalsUtil::defineKernelModule(&env.kernel(), context));
    EXPECT_EQ(k_KERNEL_NAMES, env.evaluate("Object.keys(kernel).join()"));
    EXPECT_EQ("7", env.evaluate("kernel.getScriptHeapStatistics()"));
    EXPECT_EQ("true",
              env.evaluate("kernel.Capabilities.exists('BLOB_CACHE')"));
    // The kernel's memory bundle is the context's.
    env.evaluate("var b = kernel.Blob(); b.setFromText('x');"
                 "kernel.memoryBundle.set('m.js', b);");
    // The script stored the item through `kernel.memoryBundle`; finding it through the context
    // proves that both refer to one bundle and not to a copy.
    EXPECT_TRUE(context.memoryBundle->hasItem("m.js"));
}

// Runs three setups in turn: a full factory, no factory at all, and a factory that exists but has
// no creators. Absence is decided when the kernel is defined, a missing creator only when a script
// calls the name.
TEST(GlobalsUtilTest, FactoryNamesMakeObjectsThroughTheObjectFactory)
{
    // Two blobs are made and only the second is filled, so "0 3" also shows that each call returns
    // a separate object.
    gaxm::ScriptEnvironmentTestUtil env;
    // The creators the host registers make each kind.
    EXPECT_EQ("0 3", env.evaluate("var b = kernel.Blob(), c = kernel.Blob(); "
                                  "c.setFromText('abc'); "
                                  "b.numBytes() + ' ' + c.numBytes()"));
    EXPECT_EQ("true", env.evaluate("typeof kernel.Stopwatch().start === "
                                   "'function'"));
    EXPECT_EQ("2024", env.evaluate("kernel.createUtcDateTz(2024, 0, 2)"
                                   ".getUTCFullYear()"));
    // The text ends in Z and the year is read in UTC, so the result does not depend on the time
    // zone of the machine.
    EXPECT_EQ("2024", env.evaluate("kernel.createDateTz("
                                   "'2024-05-06T07:08:09Z').getUTCFullYear()"));

    // Without a factory the four names are left out.
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals = false;
    gaxm::ScriptEnvironmentTestUtil bare(options);
    gaxm::GlobalsUtil::defineKernelGlobals(
        nullptr, &bare.kernel(), nullptr, nullptr,
        gaxm::GlobalsUtil::HeapStatisticsFunction());
    // `typeof` on a property that was never defined gives "undefined" without throwing, so all
    // four names can be checked in one expression.
    EXPECT_EQ("undefined,undefined,undefined,undefined",
              bare.evaluate("[typeof kernel.Blob, typeof kernel.Stopwatch, "
                            "typeof kernel.createDateTz, "
                            "typeof kernel.createUtcDateTz].join()"));

    // A factory without the creator fails the call, not the process.
    gaxm::ScriptEnvironmentTestUtil::Options unregistered;
    unregistered.d_defineKernelGlobals = false;
    gaxm::ScriptEnvironmentTestUtil noCreators(unregistered);
    // Bound to the same engine as the environment, but with nothing registered, so the kernel
    // names exist and the lookup of a creator fails later, during the call.
    zuki::ObjectFactory             empty(&noCreators.engine());
    gaxm::GlobalsUtil::defineKernelGlobals(
        nullptr, &noCreators.kernel(), nullptr, &empty,
        gaxm::GlobalsUtil::HeapStatisticsFunction());
    // The script catches the exception itself and returns its text. Had the call succeeded, the
    // result would be 'made', and the search for the message would fail and print it.
    const std::string failed = noCreators.evaluate(
        "try { kernel.Stopwatch(); 'made' } catch (e) { String(e) }");
    EXPECT_NE(std::string::npos, failed.find("No creator is registered for"))
        << failed;
}

// Each entry pairs a source with the text it must evaluate to. The expressions cover fixed values,
// objects shared under two names and functions that can be checked without a special setup.
TEST(GlobalsUtilTest, KernelValues)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        const char *d_source;
        std::string d_expected;
    } cases[] = {
        {"JSON.stringify(kernel.platform)",
         "{\"OS\":{\"WINDOWS\":true,\"WINXP\":true,\"VER_MAJOR\":6,"
         "\"VER_MINOR\":0},\"CPU\":{\"X86\":true,\"32_BIT\":true,"
         "\"VER_MAJOR\":600,\"VER_MINOR\":0},\"CMP\":{\"MSVC\":true,"
         "\"VER_MAJOR\":1800,\"VER_MINOR\":0}}"},
        {"Number.isInteger(kernel.platform.OS.VER_MAJOR)", "true"},
        {"String(kernel.processId)", std::to_string(::getpid())},
        {"kernel.sharedGlobals === kernel.processGlobals && "
         "typeof kernel.sharedGlobals === 'object'",
         "true"},
        {"kernel.sharedGlobals.put = 4; kernel.processGlobals.put", "4"},
        {"kernel.streamBuffer_eof()", "-1"},
        {"var a = kernel.nanosecondsFromOffset();"
         "var b = kernel.nanosecondsFromOffset();"
         "typeof a === 'number' && a > 0 && b >= a",
         "true"},
        {"typeof kernel.getScriptHeapStatistics", "function"},
    };
    // All cases run in one environment in table order, so a value left by one, such as `put` on
    // the shared globals, is still there for those after it.
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
}

TEST(GlobalsUtilTest, PlatformValueTypes)
{
    kyrma::TestAllocator ta;
    {
        // The managed datum takes over the map that `platform` allocates from `ta` and frees it at
        // the end of this scope; the block count after the scope would otherwise not be zero.
        kemd::ManagedDatum value(&ta);
        value.adopt(gaxm::GlobalsUtil::platform(&ta));
        std::ostringstream text;
        text << value.datum();
        // Integers print without a fraction, flags as booleans.
        EXPECT_NE(std::string::npos, text.str().find("1800")) << text.str();
        EXPECT_EQ(kemd::Datum::e_MAP, value.datum().type());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Separates three outcomes: a set variable, one set to empty text, and none at all, which gives
// null. A name containing '=' or a NUL gives null too, even though the part before it,
// GAXM_TEST_SET, is set: the lookup must not cut the name short and return "value".
TEST(GlobalsUtilTest, Getenv)
{
    ::setenv("GAXM_TEST_SET", "value", 1);
    ::setenv("GAXM_TEST_EMPTY", "", 1);
    ::unsetenv("GAXM_TEST_UNSET");
    gaxm::ScriptEnvironmentTestUtil env;
    EXPECT_EQ("[\"value\",\"\",null]",
              env.evaluate("JSON.stringify([kernel.getenv('GAXM_TEST_SET'),"
                           " kernel.getenv('GAXM_TEST_EMPTY'),"
                           " kernel.getenv('GAXM_TEST_UNSET')])"));
    // Tested again with `===` because JSON.stringify writes an undefined array element as null as
    // well, so the comparison above cannot tell the two apart.
    EXPECT_EQ("true", env.evaluate("kernel.getenv('GAXM_TEST_UNSET') === null"));
    // Names no variable can have.
    EXPECT_EQ("[null,null,null]",
              env.evaluate("JSON.stringify([kernel.getenv(''),"
                           " kernel.getenv('GAXM_TEST_SET=value'),"
                           " kernel.getenv('GAXM_TEST_SET\\u0000x')])"));
    // A number is not turned into a name: the call fails, and the error text must stand at
    // position 0 of the result.
    EXPECT_EQ(0u, env.evaluate("kernel.getenv(5)").find("error "));
}

// What the scripts print, with descriptor 1 on a pipe.
std::string captureStandardOutput(gaxm::ScriptEnvironmentTestUtil *env,
                                  const char                      *source,
                                  std::string                     *completion)
{
    // Empties the C buffer while descriptor 1 still leads to the real output; text already waiting
    // there would otherwise end up in the pipe and in the captured result.
    std::fflush(stdout);
    int pipeEnds[2];
    // ASSERT cannot be used here, since it returns without a value and this function returns a
    // string.
    EXPECT_EQ(0, ::pipe(pipeEnds));
    // Keeps a second descriptor for the real standard output, so that it can be put back after the
    // script has run.
    const int saved = ::dup(1);
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[1]);
    *completion = env->evaluate(source);
    // Has to come before descriptor 1 is restored: what the script printed may still sit in the
    // buffer and would then go to the real output, leaving the capture empty.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    char        buffer[256];
    ssize_t     n;
    // Ends when `read` returns 0, which happens only when no write end is open. One was closed
    // after the first `dup2`, and the other, descriptor 1, was replaced by the second. Reading
    // starts only after the script is done, so its output must fit in the pipe's buffer.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, std::size_t(n));
    }
    ::close(pipeEnds[0]);
    return text;
}

// The second argument replaces the newline: none gives "a\n", '' gives "a" and '!' gives "a!". An
// undefined first argument prints a bare newline and ignores the second. Text goes out as UTF-8,
// two bytes for each accented letter.
TEST(GlobalsUtilTest, Print)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        const char *d_source;
        const char *d_output;
    } cases[] = {
        {"kernel.print()", "\n"},
        {"kernel.print('a')", "a\n"},
        {"kernel.print('a', '')", "a"},
        {"kernel.print('a', '!')", "a!"},
        {"kernel.print(undefined, '!')", "\n"},
        {"kernel.print('\u00e9t\u00e9')", "\xC3\xA9t\xC3\xA9\n"},
        {"kernel.print('x'); kernel.print('y', ' '); kernel.print('z')",
         "x\ny z\n"},
    };
    for (const Case &c : cases) {
        std::string completion;
        EXPECT_EQ(c.d_output, captureStandardOutput(&env, c.d_source,
                                                    &completion))
            << c.d_source;
        // The output alone could match by chance after a failure, so the completion text is
        // checked for an error too.
        EXPECT_EQ(std::string::npos, completion.find("error")) << completion;
    }
    // A number is refused, not converted: nothing is printed and the call ends in an error.
    std::string completion;
    EXPECT_EQ("", captureStandardOutput(&env, "kernel.print(5)", &completion));
    EXPECT_EQ(0u, completion.find("error ")) << completion;
}

// Stands in for the clock so that the log lines have a known time. The seconds are a whole number
// of days plus 18367, which is 5 * 3600 + 6 * 60 + 7, and the 89000000 nanoseconds give the
// ".089".
kyrs::TimeInterval fixedTime()
{
    // 2026-03-04 05:06:07.089 UTC
    return kyrs::TimeInterval(1772600767, 89000000);
}

TEST(GlobalsUtilTest, LogToFileAppendsLines)
{
    // A writable array, because `mkdtemp` replaces the six X characters in place with the name it
    // picked.
    char directory[] = "/tmp/gaxmlogXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(directory));
    const std::string path = std::string(directory) + "/script.log";
    // The callback is global to the process; the old one is kept and put back after the
    // environment is gone, so that other tests see the real time.
    kemt::CurrentTime::CurrentTimeCallback previous =
                        kemt::CurrentTime::setCurrentTimeCallback(&fixedTime);
    {
        gaxm::ScriptEnvironmentTestUtil env;
        const std::string call = "kernel.logToFile('" + path + "', ";
        // The call returns null when it writes and also when the file cannot be opened, so only
        // the content read at the end shows which calls wrote.
        EXPECT_EQ("true", env.evaluate(call + "'first line') === null"));
        EXPECT_EQ("true", env.evaluate(call + "'second \\u00e9') === null"));
        // A file that cannot be opened: nothing, no error.
        for (const std::string &unopenable :
             {std::string(directory), std::string(directory) + "/no/f.log"}) {
            EXPECT_EQ("true", env.evaluate("kernel.logToFile('" + unopenable
                                           + "', 'x') === null"));
        }
        // Leaving out the message is an error in the call itself, unlike a path that cannot be
        // opened, which is passed over in silence.
        EXPECT_EQ(0u, env.evaluate("kernel.logToFile('" + path + "')")
                          .find("error "));
        // A NUL would cut the path short: nothing is written anywhere.
        EXPECT_EQ("true", env.evaluate("kernel.logToFile('" + path
                                       + "\\u0000.other', 'cut') === null"));
    }
    kemt::CurrentTime::setCurrentTimeCallback(previous);
    std::ifstream     in(path);
    std::stringstream content;
    content << in.rdbuf();
    // Comparing the whole content proves two things: the second call appended instead of replacing
    // the first line, and none of the failing calls added anything.
    EXPECT_EQ("2026/03/04 05:06:07.089     0     0 [     ] () : FROM_SCRIPT "
              "first line\n"
              "2026/03/04 05:06:07.089     0     0 [     ] () : FROM_SCRIPT "
              "second \xC3\xA9\n",
              content.str());
    // The file goes first, since `rmdir` removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(directory);
}

// The name is defined with or without a function behind it. Without one, calling it gives an error
// that says so; with one, the script's arguments reach it.
TEST(GlobalsUtilTest, HeapStatisticsFunction)
{
    {
        gaxm::ScriptEnvironmentTestUtil env;
        const std::string text =
                           env.evaluate("kernel.getScriptHeapStatistics()");
        EXPECT_EQ(0u, text.find("error ")) << text;
        EXPECT_NE(std::string::npos,
                  text.find("No heap statistics function is set"))
            << text;
    }
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_heapStatistics = [](zukp::ScriptObject *,
                                  zukt::CallContext    *context,
                                  const zukt::CallArgs &arguments) {
        // The text is copied into memory from the call's allocator because the temporary string is
        // destroyed before the result is used. Two arguments from the script give "args 2".
        return kemd::Datum::copyString(
            "args " + std::to_string(arguments.count()), context->allocator());
    };
    gaxm::ScriptEnvironmentTestUtil env(options);
    EXPECT_EQ("args 2", env.evaluate("kernel.getScriptHeapStatistics(1, 2)"));
}

TEST(GlobalsUtilTest, ApplicationServices)
{
    // With and without the optional services.
    for (int variant = 0; variant < 4; ++variant) {
        // The loop counter serves as two switches: bit 0 adds the process creator, bit 1 the
        // reliable timer service. Variant 2, for example, has the reliable timers but no process
        // creator.
        gaxm::ScriptEnvironmentTestUtil::Options options;
        options.d_withProcessCreator       = variant & 1;
        options.d_withReliableTimerService = variant & 2;
        gaxm::ScriptEnvironmentTestUtil env(options);
        // Only "processCreator" comes and goes with its service; "reliableTimerService" is listed
        // in every variant, as it falls back to the ordinary service.
        EXPECT_EQ(std::string("BtarWriter,BtarReader,bundleDownloader,"
                              "createBundleLoader,"
                              "createBundleLoaderConfiguration,dispatcher,"
                              "ObjectContainer,")
                      + (variant & 1 ? "processCreator," : "")
                      + "ProcessHandle,ScriptContext,timerService,"
                        "persistentCache,reliableTimerService,WeakReference,"
                        "ZoneinfoCache",
                  env.evaluate("Object.keys(application).join()"))
            << variant;
        EXPECT_EQ("7", env.evaluate("application.ScriptContext()"
                                    ".executeScript('s.js', '3 + 4')"));
        // Two adapters; the reliable one over the reliable service when
        // there is one, else over the same service.
        EXPECT_EQ("[nil]",
                  env.evaluate("application.timerService !== "
                               "application.reliableTimerService ? "
                               "application.reliableTimerService.setTimeout("
                               "function () {}, 5) : 'same'"));
        // Exactly one timer was set, through the reliable adapter. With bit 1 set it must be found
        // in the reliable service and the ordinary one stays empty; in variants 0 and 1 it is the
        // other way round.
        EXPECT_EQ(variant & 2 ? 0u : 1u, env.timerService().timers().size())
            << variant;
        EXPECT_EQ(variant & 2 ? 1u : 0u,
                  env.reliableTimerService().timers().size())
            << variant;
    }
}

TEST(GlobalsUtilTest, ScriptProfilerAndWeakReference)
{
    // Declared before the environment, which is given only its address, so that it is destroyed
    // after it.
    zu3a::ScriptProfiler profiler;
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_scriptProfiler = &profiler;
    gaxm::ScriptEnvironmentTestUtil env(options);
    // The profiler's name sits after "ScriptContext" only when one is
    // registered; the keys it hands out are the profiler's own.
    EXPECT_EQ("BtarWriter,BtarReader,bundleDownloader,createBundleLoader,"
              "createBundleLoaderConfiguration,dispatcher,ObjectContainer,"
              "processCreator,ProcessHandle,ScriptContext,scriptProfiler,"
              "timerService,persistentCache,reliableTimerService,"
              "WeakReference,ZoneinfoCache",
              env.evaluate("Object.keys(application).join()"));
    EXPECT_EQ("true",
              env.evaluate("var p = application.scriptProfiler;"
                           "var k = p.start({tag: 1}); p.stop(k);"
                           "typeof k === 'number'"));
    // No key with this number was handed out, and the failure must arrive as an exception that the
    // script can catch, message included.
    EXPECT_EQ("Profile key 12345 is not valid",
              env.evaluate("try { application.scriptProfiler.stop(12345) }"
                           " catch (e) { e.message }"));
    // "WeakReference" is a class: each construction a new, empty reference
    // that hands back a live target.
    EXPECT_EQ("true false true",
              env.evaluate("var W = application.WeakReference;"
                           "var a = new W(), b = new W(), o = {};"
                           "a.set(o);"
                           "(a.get() === o) + ' ' + (a === b) + ' ' +"
                           "(b.get() === undefined)"));
}

TEST(GlobalsUtilDeathTest, MissingRequiredServiceAborts)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters when the parent may have other threads. It is set before the death test
    // because that is when it is read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            gaxt::TestEngine engine;
            gaxt::Module     module(&engine);
            gaxm::GlobalsUtil::defineApplicationGlobals(&module);
        },
        "Object not found");
}

// Memory is booked under the name of the global it serves. "ScriptContext" stays at 0 until a
// script makes a context, while "getenv" has no bytes booked even afterwards.
TEST(GlobalsUtilTest, TagsPerGlobal)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    if (mefma::TaggedAllocatorUtil::verbosity() < 1) {
        GTEST_SKIP() << "tagging is off at this verbosity";
    }
    // Has to outlive the environment, which allocates through it until it is destroyed.
    mefp::CountingTaggedAllocatorStore store;
    {
        gaxm::ScriptEnvironmentTestUtil env(&store);
        EXPECT_GT(store.numBytesTotal("Capabilities"), 0);
        EXPECT_GT(store.numBytesTotal("blobCache"), 0);
        EXPECT_GT(store.numBytesTotal("FileSystem"), 0);
        EXPECT_EQ(0, store.numBytesTotal("ScriptContext"));
        EXPECT_EQ("3", env.evaluate("kernel.SharedScriptContext()"
                                    ".executeScript('a.js', '1 + 2')"));
        EXPECT_GT(store.numBytesTotal("ScriptContext"), 0);
        EXPECT_EQ(0, store.numBytesTotal("getenv"));
    }
}

TEST(GlobalsUtilTest, EnvironmentsLeaveNoContextBehind)
{
    // Every test of the script classes makes and drops an environment on
    // the one shared isolate: whatever the globals keep (class
    // constructors included) must go with it, or each test leaves a whole
    // context for every later collection to mark.
    v8::Isolate *isolate = zu3u::V8TestUtil::isolate();
    // Collects garbage before counting, so that contexts which are merely unreachable but not yet
    // freed do not show up in the number.
    auto contexts = [isolate] {
        zu3u::V8TestUtil::collectGarbage(isolate);
        v8::HeapStatistics statistics;
        isolate->GetHeapStatistics(&statistics);
        return statistics.number_of_native_contexts();
    };
    // A baseline instead of an expected zero, because the isolate is shared and may already hold
    // contexts of its own.
    const std::size_t before = contexts();
    // A context kept by each environment would raise the count by 3, so a leak per round stands
    // out from a single stray one.
    for (int round = 0; round < 3; ++round) {
        gaxm::ScriptEnvironmentTestUtil env;
        EXPECT_EQ("object", env.evaluate("typeof new kernel.Calendar()"));
        EXPECT_EQ("function", env.evaluate("typeof application.BtarReader"));
    }
    EXPECT_EQ(before, contexts());
}

// The text is too long to be stored inside the datum, so it needs memory from `ta`. The source is
// cleared before the options are printed, and a final count of 0 shows that both were freed.
TEST(GlobalsUtilTest, LegacyDefineOptions)
{
    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum value(&ta);
        value.adopt(kemd::Datum::copyString("a text longer than inline", &ta));
        kemd::ManagedDatum options(&ta);
        options.adopt(
                 gaxm::GlobalsUtil::makeLegacyDefineOptions(&ta, value.datum()));
        value.clear();  // the options hold their own copy
        std::ostringstream text;
        text << options.datum();
        EXPECT_NE(std::string::npos, text.str().find("legacyDefine"));
        ASSERT_EQ(kemd::Datum::e_MAP, options.datum().type());
        ASSERT_EQ(1, options.datum().theMap().size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
