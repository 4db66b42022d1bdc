/*
 * Exercises the loader and configuration functions on two levels. Called from script through
 * `application`, they show what the argument binding does and which texts an exception carries;
 * called natively with JSON turned into datums, they also show the error codes. The loader tests
 * go on to load a bundle and read its main.js, while the failure tests run tables of cases in
 * which a row's line number identifies it in a failure message.
 */
#include <gaxa_bundleloaderutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxa_bundledownloaderadapter.h>
#include <gaxa_memorybundle.h>

#include <hlzi_memorybundle.h>
#include <meft_objectpath.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Loads "app" 1.0 through the script loader `loader` and gives
// "status|text of main.js|error text" once the answer has arrived.
std::string loadMain(gaxm::ScriptEnvironmentTestUtil &env,
                     const std::string               &loader)
{
    // `loader` is pasted in as a script expression. The answer is reset to 'none' before the
    // request, so a callback that does not arrive shows up as such and not as the result of an
    // earlier load. An empty error text leaves a trailing '|', as in "0|from memory|".
    env.evaluate("var answer = 'none';" + loader
                 + ".loadBundle('app', '1.0', function (s, b, d, e) {"
                   "  answer = [s, b ? b.loadResource('main.js').peekAllText()"
                   "                 : String(b), e].join('|');"
                   "})");
    env.pump();
    return env.evaluate("answer");
}

TEST(BundleLoaderUtilTest, LoaderOverTheMemoryBundle)
{
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("var b = kernel.Blob(); b.setFromText('from memory');"
                 "kernel.memoryBundle.set('main.js', b);"
                 "var loader = application.createBundleLoader("
                 "    {direct: {memory: {}}}, null, undefined,"
                 "    kernel.memoryBundle);");
    EXPECT_EQ("Native$BundleLoaderAdapter",
              env.evaluate("Object.getPrototypeOf(loader).constructor.name"));
    EXPECT_EQ("0|from memory|", loadMain(env, "loader"));

    // The loader reads the bundle as it is at each load.
    env.evaluate("var c = kernel.Blob(); c.setFromText('replaced');"
                 "kernel.memoryBundle.set('main.js', c);");
    EXPECT_EQ("0|replaced|", loadMain(env, "loader"));
}

TEST(BundleLoaderUtilTest, LoaderOverAFolder)
{
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; from then on
    // the string holds the name of the folder really created.
    std::string folder = (std::filesystem::temp_directory_path()
                          / "gaxa_blu_XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    // A folder of bundles, one per sub-folder with its "bundle.json".
    std::filesystem::create_directory(folder + "/app");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a loader looks for it.
    std::ofstream(folder + "/app/bundle.json") << "{}";
    std::ofstream(folder + "/app/main.js") << "from disk";
    {
        // The inner block destroys the environment and its loaders before the folder is removed.
        // The checks inside are non-fatal, so a mismatch still leads to the clean-up.
        gaxm::ScriptEnvironmentTestUtil env;
        env.evaluate("var loader = application.createBundleLoader("
                     "    {searching: {disk: {path: '" + folder + "'}}});");
        EXPECT_EQ("0|from disk|", loadMain(env, "loader"));
        // A direct loader is given the bundle's own folder, where the searching one was given its
        // parent. Both calls leave out the other arguments, which counts as no downloader and no
        // memory bundle.
        env.evaluate("var direct = application.createBundleLoader("
                     "    {direct: {disk: {path: '" + folder + "/app'}}});");
        EXPECT_EQ("0|from disk|", loadMain(env, "direct"));
    }
    std::filesystem::remove_all(folder);
}

// The outcome of `createBundleLoader` called natively with the JSON
// `configuration` and `manifest`, the environment's downloader when
// `withDownloader`, and its memory bundle when `withMemory`: "object" or
// "<code>: <message>".
std::string create(gaxm::ScriptEnvironmentTestUtil &env,
                   const std::string               &configuration,
                   bool                             withDownloader,
                   const std::string               &manifest,
                   bool                             withMemory)
{
    kemd::ManagedDatum configurationValue, manifestValue;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&configurationValue,
                                                       configuration));
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&manifestValue,
                                                       manifest));
    // Both script objects are made whatever the flags say, and the flags decide whether the
    // optionals are filled. The optionals hold pointers borrowed from the hosted objects, so the
    // two script objects must stay alive until the call is over.
    kyrma::ManagedPtr<zukp::ScriptObject> downloaderObject =
        gaxa::BundleDownloaderAdapter::create(
            &env.engine(), nullptr, nullptr, &env.blobBufferFactory(),
            &env.dispatcher(), &env.bundleDownloader(), &env.objectFactory());
    kyrma::ManagedPtr<zukp::ScriptObject> memoryObject =
        gaxa::MemoryBundle::create(&env.engine(), nullptr,
                                   kyrma::ManagedPtrUtil::share(
                                       env.memoryBundle()),
                                   &env.objectFactory());
    std::optional<gaxa::BundleDownloaderAdapter *> downloader;
    if (withDownloader) {
        downloader = dynamic_cast<gaxa::BundleDownloaderAdapter *>(
                                            downloaderObject->hostedObject());
    }
    std::optional<gaxa::MemoryBundle *> memory;
    if (withMemory) {
        memory = dynamic_cast<gaxa::MemoryBundle *>(
                                                memoryObject->hostedObject());
    }
    // The paths stand in for the positions the binding would supply: 0 for the configuration and 2
    // for the manifest. They are the source of the "arguments[0]" and "arguments[2]" in the
    // expected texts.
    const meft::ObjectPath configurationPath(
                                     0, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath manifestPath(2, meft::ObjectPath::argumentsRoot());
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    kyrma::ManagedPtr<zukp::ScriptObject> loader =
        gaxa::BundleLoaderUtil::createBundleLoader(
            &context, &env.engine(), nullptr, &env.blobBufferFactory(),
            &env.dispatcher(), &env.objectFactory(), nullptr,
            zuku::Reader(&arena, configurationValue.datum(),
                         &configurationPath),
            downloader,
            zuku::Reader(&arena, manifestValue.datum(), &manifestPath),
            memory);
    // Success means an object and no error, failure an error and no object. The two mixed outcomes
    // get texts of their own, so that they can be told apart in the output.
    if (!context.hasError()) {
        return loader ? "object" : "empty without an error";
    }
    if (loader) {
        return "object with an error";
    }
    const kemd::DatumError error = context.pendingError();
    return std::to_string(error.code()) + ": " + std::string(error.message());
}

TEST(BundleLoaderUtilTest, FailuresOfCreateBundleLoader)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Serves the rows in which the configuration is not the point: it needs a memory bundle and no
    // downloader, so the outcome depends on the flags and the manifest.
    const char MEMORY[] = R"({"direct": {"memory": {}}})";
    struct Case {
        int         d_line;
        const char *d_configuration;
        bool        d_downloader;
        const char *d_manifest;
        bool        d_memory;
        const char *d_outcome;  // its start
    } cases[] = {
        {__LINE__, MEMORY, false, "null", true, "object"},
        {__LINE__, R"({"downloading": {}})", false, "null", false,
         "1: No bundle downloader supplied to create downloading loader"},
        {__LINE__, MEMORY, false, "null", false,
         "1: While building the bundle info for a direct loader, "
         "encountered error: No memory bundle supplied"},
        {__LINE__, "{}", false, "null", true,
         "1: Unsupported loader selection: (* UNDEFINED *)"},
        {__LINE__, R"({"direct": {"memory": {}}, "downloading": {}})", false,
         "null", true,
         "-2: Type Error: expected 'single element map', but received 'map' "
         "from arguments[0]"},
        {__LINE__, R"({"bogus": {}})", false, "null", true, "-13: "},
        // The manifest is read first, and only with a downloader.
        {__LINE__, R"({"bogus": 1})", true, R"("abc")", true,
         "-1: Type Error: expected 'array', but received 'string' from "
         "arguments[2]"},
        {__LINE__, MEMORY, true, R"({"name": "a"})", true,
         "-1: Type Error: expected 'array', but received 'map' from "
         "arguments[2]"},
        {__LINE__, MEMORY, false, R"("abc")", true, "object"},
        {__LINE__, MEMORY, true, "[]", true, "object"},
        {__LINE__, MEMORY, true,
         R"([{"name": "a", "ratedVersion": "1.0.0", "minimumVersion": "1.0.0",)"
         R"( "hash": "h", "subtreeHash": "s"}])",
         true, "object"},
        {__LINE__, MEMORY, true, R"([{"name": "a"}, {"name": 5}])", true,
         "-1"},
    };
    for (const Case &c : cases) {
        const std::string outcome = create(env, c.d_configuration,
                                           c.d_downloader, c.d_manifest,
                                           c.d_memory);
        // Position 0 means that the outcome starts with the expected text. A row can therefore
        // stop early: "-13: " pins the code and leaves the message open.
        EXPECT_EQ(0u, outcome.find(c.d_outcome))
            << c.d_line << ": " << outcome;
    }
    // Several rows passed a downloader, and some of them built a loader, yet it has received no
    // request: building alone must not start a download.
    EXPECT_TRUE(env.bundleDownloader().requests().empty());
}

// Script code sees the message of the exception, so the codes do not appear here. The rows with a
// memory bundle in the downloader's place, or the reverse, fail while the arguments are converted,
// before any loader is built.
TEST(BundleLoaderUtilTest, ScriptsSeeTheErrorTexts)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        int         d_line;
        const char *d_call;
        const char *d_text;
    } cases[] = {
        {__LINE__, "application.createBundleLoader({downloading: {}}, null)",
         "No bundle downloader supplied to create downloading loader"},
        {__LINE__,
         "application.createBundleLoader({bogus: 1}, "
         "application.bundleDownloader, 'abc')",
         "Type Error: expected 'array', but received 'string' from "
         "arguments[2]"},
        {__LINE__,
         "application.createBundleLoader({direct: {memory: {}}}, "
         "kernel.memoryBundle)",
         "Type Error: expected 'gaxa::BundleDownloaderAdapter', but received "
         "'aggregate' from arguments[1]"},
        {__LINE__,
         "application.createBundleLoader({direct: {memory: {}}}, null, null, "
         "application.bundleDownloader)",
         "Type Error: expected 'gaxa::MemoryBundle', but received 'aggregate' "
         "from arguments[3]"},
        {__LINE__, "application.createBundleLoaderConfiguration({}, {})",
         "failed to build loader configuration"},
    };
    for (const Case &c : cases) {
        // The text must match in full here, in contrast to the prefix check of the native table. A
        // call that succeeds gives a result without "threw " and so fails the row.
        EXPECT_EQ(std::string("threw ") + c.d_text,
                  env.evaluate(std::string("(function () { try { return "
                                           "String(")
                               + c.d_call
                               + "); } catch (e) { return 'threw ' + "
                                 "e.message; } })()"))
            << c.d_line;
    }
}

TEST(BundleLoaderUtilTest, ManifestElementFailureNamesItsPath)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // The manifest is the third argument and the bad entry its second element, so with both
    // counted from 0 the path is arguments[2][1].name. The first entry, which has a name and
    // nothing else, is not what gets reported.
    const std::string outcome = env.evaluate(
        "application.createBundleLoader({direct: {memory: {}}}, "
        "application.bundleDownloader, [{name: 'a'}, {name: 5}])");
    EXPECT_NE(std::string::npos, outcome.find("arguments[2][1].name"))
        << outcome;
    EXPECT_NE(std::string::npos, outcome.find("'string'")) << outcome;
}

// An augmentation goes in front of what the configuration selects. A single loader is wrapped with
// it in a new sequential one, whereas a configuration that is already sequential gets it as the
// first entry of its own list, without nesting. An empty augmentation object is an error with code
// 253, unlike null, which means none.
TEST(BundleLoaderUtilTest, CreateBundleLoaderConfiguration)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        int         d_line;
        const char *d_configuration;  // JSON
        const char *d_augmentation;   // JSON
        const char *d_outcome;        // JSON, or "<code>: <message>"
    } cases[] = {
        {__LINE__, "{}", "null", R"({"downloading":{}})"},
        {__LINE__, R"({"direct": {"memory": {}}})", "null",
         R"({"direct":{"memory":{}}})"},
        {__LINE__, "{}", R"({"disk": {"path": "/a"}})",
         R"({"sequential":{"loaders":[{"disk":{"path":"/a"}},)"
         R"({"downloading":{}}]}})"},
        {__LINE__, R"({"sequential": {"loaders": [{"downloading": {}}]}})",
         R"({"archive": {"path": "/a.btar", "baseName": "a"}})",
         R"({"sequential":{"loaders":[{"archive":{"path":"/a.btar",)"
         R"("baseName":"a"}},{"downloading":{}}]}})"},
        {__LINE__, "{}", R"({"nonsense": {}})",
         "254: failed to build loader configuration"},
        {__LINE__, "{}", R"("text")",
         "254: failed to build loader configuration"},
        {__LINE__, "{}", "{}", "253: failed to build loader configuration"},
        {__LINE__, R"({"a": {}, "b": {}})", "null",
         "-2: Type Error: expected 'single element map', but received 'map'"},
    };
    for (const Case &c : cases) {
        kemd::ManagedDatum configuration, augmentation;
        ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&configuration,
                                                           c.d_configuration));
        ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&augmentation,
                                                           c.d_augmentation));
        // Made anew for each row, so that an error stored by one case cannot show up in the next.
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext                     context(&arena);
        // The result takes its memory from `arena` through the context, so it is encoded to text
        // before the iteration ends and the arena goes.
        const kemd::Datum result =
            gaxa::BundleLoaderUtil::createBundleLoaderConfiguration(
                &context, configuration.datum(), augmentation.datum());
        std::string outcome;
        if (context.hasError()) {
            const kemd::DatumError error = context.pendingError();
            outcome = std::to_string(error.code()) + ": "
                    + std::string(error.message());
        }
        else {
            kemd::DatumJsonUtil::encodeToString(&outcome, result);
        }
        EXPECT_EQ(0u, outcome.find(c.d_outcome))
            << c.d_line << ": " << outcome;
    }
    // Through the binding: script objects in, a script value out.
    EXPECT_EQ(R"({"sequential":{"loaders":[{"disk":{"path":"/a"}},)"
              R"({"downloading":{}}]}})",
              env.evaluate("JSON.stringify(application"
                           ".createBundleLoaderConfiguration({}, "
                           "{disk: {path: '/a'}}))"));
}

}  // close unnamed namespace
