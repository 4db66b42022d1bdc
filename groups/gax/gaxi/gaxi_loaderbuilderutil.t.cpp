/*
 * Checks override parsing, the need for a downloading loader, and the building of loader chains
 * with gtest. Parsed configurations are flattened to one line of text by `describe`, so a table
 * row can state the whole result as a string. Chains are built through `build`, which turns
 * success or failure into a string, and queried through `load`, which does the same for one
 * request. Where a test counts allocator blocks or shared owners, an inner scope or a reset ends
 * the objects' lives before the count is read. The last tests go through `createLoader`, with no
 * downloader and then with one that fails each request.
 */
#include <gaxi_loaderbuilderutil.h>

#include <gaxt_loaderconfiguration.h>

#include <hlzi_memorybundle.h>
#include <hlzi_testbundleloader.h>
#include <hlzp_bundle.h>
#include <hlzp_bundledownloader.h>
#include <hlzp_bundleloader.h>
#include <hlzt_bundledescriptor.h>
#include <hlzt_resolvedbundle.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using gaxt::BundleConfig;
using gaxi::LoaderBuilderUtil;
using gaxt::LoaderConfiguration;

// A one-line description of what one override produced: the loader
// selection, then for a redirect "name|version|" and the loader's
// selection, then the bundle kind and path.
std::string describe(const gaxt::LoaderConfiguration &config)
{
    // The path is read through `disk()` for both the "disk" and the "archive" selection; any other
    // kind gives its selection name alone, with no path part.
    auto bundle = [](const gaxt::BundleConfig &b) {
        std::string result = b.selectionName();
        if (b.selectionId() == gaxt::BundleConfig::e_SELECTION_ID_DISK
            || b.selectionId() == gaxt::BundleConfig::e_SELECTION_ID_ARCHIVE) {
            result += ":" + std::string(b.disk().path());
        }
        return result;
    };
    std::string result = config.selectionName();
    if (config.selectionId() == gaxt::LoaderConfiguration::e_SELECTION_ID_SEARCHING) {
        return result + " " + bundle(config.searching());
    }
    if (config.selectionId() == gaxt::LoaderConfiguration::e_SELECTION_ID_REDIRECT) {
        const auto &redirects = config.redirect().redirects();
        // The size is tested before `redirects[0]` is touched, so an empty list yields "redirect
        // entries:0" instead of an access out of range.
        if (redirects.size() != 1) {
            return result + " entries:" + std::to_string(redirects.size());
        }
        const gaxt::RedirectConfig &entry = redirects[0];
        // An absent version prints "-" while a version present but empty would print nothing, so
        // the rows can tell the two apart.
        result += " " + std::string(entry.name()) + "|"
                  + (entry.version() ? std::string(*entry.version()) : "-")
                  + "|";
        // No row expects this marker, so a parse that filled in either underlying value would fail
        // the comparison.
        if (entry.underlyingName() || entry.underlyingVersion()) {
            result += "underlying set|";
        }
        // `direct()` is read without a look at the selection, so a redirect passed here must have
        // a "direct" loader in its entry, as the redirect form of an override gives.
        return result + entry.loader().selectionName() + " "
               + bundle(entry.loader().direct());
    }
    return result;
}

TEST(LoaderBuilderUtilTest, OverrideTexts)
{
    // The redirect rows follow from greedy matching with backtracking. For "core-lib-2.4=/b" the
    // name first takes "core-lib-", finds no "=" after it, and gives back the last "-" so that
    // "-2.4" can match as the version. For "trade-=X" the "=" follows at once, so the "-" stays in
    // the name and the version is absent. For "x2=/b" the "2" fits neither part, and the search
    // succeeds only at the "=", with an empty name. "a=b=c" splits at the first "=", since the
    // name cannot contain one.
    const struct {
        // Holds the row's own source line, printed on failure because the checks all sit in one
        // shared loop.
        int         line;
        const char *text;
        const char *expected;
    } rows[] = {
        {__LINE__, "/opt/apps/trade.btar", "searching archive:/opt/apps/trade.btar"},
        {__LINE__, "/opt/apps/trade.BTAR", "searching disk:/opt/apps/trade.BTAR"},
        {__LINE__, "/opt/apps/trade", "searching disk:/opt/apps/trade"},
        {__LINE__, ".btar", "searching disk:.btar"},
        {__LINE__, "a.btar", "searching archive:a.btar"},
        {__LINE__, "", "searching disk:"},
        {__LINE__, "D:\\apps\\trade.btar", "searching archive:D:\\apps\\trade.btar"},
        {__LINE__, "trade-1.2.3=/home/dev/trade",
         "redirect trade|1.2.3|direct disk:/home/dev/trade"},
        {__LINE__, "trade=/home/dev/trade.btar",
         "redirect trade|-|direct archive:/home/dev/trade.btar"},
        {__LINE__, "core-lib-2.4=/b", "redirect core-lib|2.4|direct disk:/b"},
        {__LINE__, "App=/b", "redirect pp|-|direct disk:/b"},
        {__LINE__, "x2=/b", "redirect |-|direct disk:/b"},
        {__LINE__, "trade-=X", "redirect trade-|-|direct disk:X"},
        {__LINE__, "trade=", "redirect trade|-|direct disk:"},
        {__LINE__, "=", "redirect |-|direct disk:"},
        {__LINE__, "a=b=c", "redirect a|-|direct disk:b=c"},
        {__LINE__, "lib-1.0=D:\\dev\\lib.btar",
         "redirect lib|1.0|direct archive:D:\\dev\\lib.btar"},
    };
    for (const auto &row : rows) {
        // A fresh allocator for each row ties a leaked block to the row that caused it. The inner
        // scope destroys both configurations before the blocks are counted.
        kyrma::TestAllocator ta;
        {
            gaxt::LoaderConfiguration config(&ta);
            EXPECT_EQ(0, LoaderBuilderUtil::parseOverride(&config, row.text))
                << "line " << row.line;
            EXPECT_EQ(row.expected, describe(config)) << "line " << row.line;
            // Also through the list form with exactly one text: no list.
            gaxt::LoaderConfiguration viaList(&ta);
            // Spelling out the vector type selects the `std::string` overload; the two-text list
            // in the next test goes through the `std::string_view` one.
            EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(
                             &viaList, std::vector<std::string>{row.text}));
            EXPECT_TRUE(viaList == config) << "line " << row.line;
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << row.line;
    }
}

TEST(LoaderBuilderUtilTest, OverrideLists)
{
    gaxt::LoaderConfiguration config;
    // The two texts take different forms on purpose, so the checks below also show that each item
    // is parsed by itself and that the order of the texts is kept.
    EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(
                     &config, std::vector<std::string_view>{
                                  "trade-1=/a", "/b.btar"}));
    ASSERT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL,
              config.selectionId());
    const auto &items = config.sequential().loaders();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("redirect trade|1|direct disk:/a", describe(items[0]));
    EXPECT_EQ("searching archive:/b.btar", describe(items[1]));

    // No texts must still select "sequential". The selection is asserted first because
    // `sequential()` is read right after it.
    gaxt::LoaderConfiguration empty;
    EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(&empty,
                                                   std::vector<std::string>{}));
    ASSERT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL,
              empty.selectionId());
    EXPECT_TRUE(empty.sequential().loaders().empty());
}

TEST(LoaderBuilderUtilTest, RequiresDownloader)
{
    gaxt::LoaderConfiguration config;
    EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config));  // undefined
    config.makeDownloading();
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(config));
    for (int id : {gaxt::LoaderConfiguration::e_SELECTION_ID_DIRECT,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_SEARCHING,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_DISK,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_ARCHIVE}) {
        // Each pass replaces the selection in the same object, so the "downloading" choice made
        // above must not influence the answers here.
        ASSERT_EQ(0, config.makeSelection(id));
        EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config)) << id;
    }

    // A sequential list of a "disk" item and a "redirect" whose only
    // entry's loader is "downloading".
    auto &loaders = config.makeSequential().loaders();
    // `loaders` refers into `config`, so the edits below change what `requiresDownloader` sees; it
    // is usable only while `config` keeps its "sequential" selection.
    loaders.resize(2);
    loaders[0].makeDisk().path() = "/d";
    // The new entry's loader is still undefined, which counts as not needing a downloader; the
    // next check relies on that.
    loaders[1].makeRedirect().redirects().resize(1);
    EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config));
    loaders[1].redirect().redirects()[0].loader().makeDownloading();
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(config));

    // Nested lists are searched too.
    gaxt::LoaderConfiguration outer;
    // The downloading loader now lies below two lists and a redirect, so a search that stopped at
    // the first level would answer false.
    outer.makeSequential().loaders().push_back(config);
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(outer));
}

// Builds `config` with `memory` and `downloading`; "ok" or the error.
std::string build(const gaxt::LoaderConfiguration           &config,
                  const std::shared_ptr<hlzp::Bundle>       &memory,
                  const std::shared_ptr<hlzp::BundleLoader> &downloading,
                  kyrma::ManagedPtr<hlzp::BundleLoader>     *loader = nullptr)
{
    // Both outputs start in a known state: `built` empty and `error` holding a marker. A failure
    // must leave the first empty, and a success must not write to the second.
    kyrma::ManagedPtr<hlzp::BundleLoader> built;
    std::string                           error = "untouched";
    const int rc = LoaderBuilderUtil::buildLoader(&built, &error, nullptr,
                                                  nullptr, downloading,
                                                  memory, config);
    if (rc != 0) {
        // Only -1 is accepted as a failure code, so a configuration whose build returns -2 cannot
        // be checked through this helper.
        EXPECT_EQ(-1, rc) << error;
        EXPECT_FALSE(built);
        return error;
    }
    EXPECT_EQ("untouched", error);
    EXPECT_TRUE(built);
    // The caller's pointer is assigned only on success; after a failure it keeps what it held
    // before.
    if (loader) {
        *loader = std::move(built);
    }
    return "ok";
}

// Asks `loader` for `name` at `version`: "status:origin" or "status:error".
std::string load(hlzp::BundleLoader *loader, const char *name,
                 const char *version)
{
    // This text survives if the callback is not run during `loadBundle`. The callback writes to a
    // local by reference, so the helper suits only loaders that answer before the call returns.
    std::string result = "no answer";
    const int   rc     = loader->loadBundle(
        nullptr, name, version,
        [&result](int status, std::string_view message,
                  kyrma::ManagedPtr<hlzp::Bundle> *,
                  const hlzt::BundleDescriptor &descriptor) {
            result = std::to_string(status) + ":"
                     + std::string(status ? message : descriptor.origin());
        },
        nullptr);
    // A nonzero return code takes precedence, and whatever the callback stored is then dropped.
    return rc ? "refused " + std::to_string(rc) : result;
}

TEST(LoaderBuilderUtilTest, BuildFailuresComposeFromTheOutsideIn)
{
    typedef gaxt::LoaderConfiguration Config;
    const std::shared_ptr<hlzp::Bundle>       none;
    const std::shared_ptr<hlzp::BundleLoader> noLoader;

    Config undefined;
    EXPECT_EQ("Unsupported loader selection: (* UNDEFINED *)",
              build(undefined, none, noLoader));

    Config downloading;
    downloading.makeDownloading();
    EXPECT_EQ("No bundle downloader supplied to create downloading loader",
              build(downloading, none, noLoader));

    Config sequential;
    // Item 1 stays undefined while item 0 is given a folder that does not exist. The error names
    // item 1, which shows that indexes start at 0 and that item 0 was built.
    sequential.makeSequential().loaders().resize(2);
    sequential.sequential().loaders()[0].makeSearching().makeDisk().path() =
                                                           "/no/such/folder";
    EXPECT_EQ("While building item 1 of a sequential loader, encountered "
              "error: Unsupported loader selection: (* UNDEFINED *)",
              build(sequential, none, noLoader));
    sequential.sequential().loaders()[1].makeDirect().makeMemory();
    EXPECT_EQ("While building item 1 of a sequential loader, encountered "
              "error: While building the bundle info for a direct loader, "
              "encountered error: No memory bundle supplied",
              build(sequential, none, noLoader));

    Config archive;
    // The error speaks of a searching loader because "archive" is built as "searching" over that
    // bundle.
    archive.makeArchive().path() = "/no/such/file.btar";
    EXPECT_EQ("While building the bundle info for a searching loader, "
              "encountered error: Could not open archive",
              build(archive, none, noLoader));

    Config encrypted;
    // `build` passes no scheme provider, so the missing scheme is what gets reported and the path
    // need not exist.
    encrypted.makeDirect().makeEncryptedArchive().path() = "/x/secret.btar";
    EXPECT_EQ("While building the bundle info for a direct loader, "
              "encountered error: Failed to load encryption scheme for "
              "'/x/secret.btar'",
              build(encrypted, none, noLoader));

    Config redirect;
    redirect.makeRedirect().redirects().resize(1);
    redirect.redirect().redirects()[0].name() = "app";
    EXPECT_EQ("While building item 0 of a redirect loader, encountered "
              "error: Unsupported loader selection: (* UNDEFINED *)",
              build(redirect, none, noLoader));

    Config bundleUndefined;
    bundleUndefined.makeSearching();
    EXPECT_EQ("While building the bundle info for a searching loader, "
              "encountered error: Unsupported bundle selection "
              "'(* UNDEFINED *)'",
              build(bundleUndefined, none, noLoader));

    // A folder that does not exist builds; loads fail later.
    Config disk;
    disk.makeDisk().path() = "/no/such/folder";
    EXPECT_EQ("ok", build(disk, none, noLoader));
}

TEST(LoaderBuilderUtilTest, BuiltChainsServeFromTheirLeaves)
{
    typedef gaxt::LoaderConfiguration Config;
    kyrma::TestAllocator ta;
    {
        // The bundle draws on `ta`, which is declared outside this scope and so outlives it.
        // `build` passes a null allocator, so the loaders themselves are not part of the final
        // block count.
        std::shared_ptr<hlzp::Bundle> memory =
            std::make_shared<hlzi::MemoryBundle>(&ta);
        auto downloads = std::make_shared<hlzi::TestBundleLoader>();

        // Two downloading items share the one loader; a memory item is
        // served with the origin "memory".
        Config sequential;
        sequential.makeSequential().loaders().resize(3);
        sequential.sequential().loaders()[0].makeDirect().makeMemory();
        sequential.sequential().loaders()[1].makeDownloading();
        sequential.sequential().loaders()[2].makeDownloading();
        kyrma::ManagedPtr<hlzp::BundleLoader> loader;
        ASSERT_EQ("ok", build(sequential, memory, downloads, &loader));
        // Passing `downloads` to `build` converts it to a temporary pointer to the base type,
        // which is gone by the time this count is read.
        EXPECT_EQ(3, downloads.use_count());  // the test and two items
        EXPECT_EQ(2, memory.use_count());
        // The memory item comes first and answers for any name here, so the downloading items are
        // not reached; the check of `asked()` further down would otherwise list this request too.
        EXPECT_EQ("0:direct[memory]", load(loader.get(), "anything", "1"));
        loader.reset();
        EXPECT_EQ(1, downloads.use_count());
        EXPECT_EQ(1, memory.use_count());

        // A redirect with a name and a loader only: version, underlying
        // name and underlying version take their defaults.
        Config redirect;
        redirect.makeRedirect().redirects().resize(1);
        redirect.redirect().redirects()[0].name() = "app";
        redirect.redirect().redirects()[0].loader().makeDownloading();
        ASSERT_EQ("ok", build(redirect, memory, downloads, &loader));
        // The request for "1" is met by the default version "1.0.0", and the shared loader is then
        // asked for the same name at the default underlying version.
        EXPECT_EQ("0:redirected[app-1.0.0@test]", load(loader.get(), "app", "1"));
        EXPECT_EQ((std::vector<std::string>{"app-1.0.0"}), downloads->asked());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(LoaderBuilderUtilTest, CreateLoaderBuildsWithoutADownloadingLoader)
{
    gaxt::LoaderConfiguration config;
    config.makeDirect().makeMemory();
    std::shared_ptr<hlzp::Bundle> memory =
        std::make_shared<hlzi::MemoryBundle>();
    kyrma::ManagedPtr<hlzp::BundleLoader>       loader;
    std::string                                 error;
    const LoaderBuilderUtil::VersionsManifest   manifest;
    EXPECT_EQ(0, LoaderBuilderUtil::createLoader(&loader, &error, nullptr,
                                                 nullptr, nullptr, memory,
                                                 config, manifest));
    ASSERT_TRUE(loader);
    config.makeDownloading();
    // With a null downloader no downloading loader is made, so the error is the one `buildLoader`
    // gives for an empty `downloadingLoader`.
    EXPECT_EQ(-1, LoaderBuilderUtil::createLoader(&loader, &error, nullptr,
                                                  nullptr, nullptr, memory,
                                                  config, manifest));
    EXPECT_EQ("No bundle downloader supplied to create downloading loader",
              error);
}

// A downloader that records what it is asked and fails every download.
class FailingDownloader : public hlzp::BundleDownloader {
  public:
    void download(kyrma::Allocator *, std::string_view name,
                  std::string_view version, std::string_view hash,
                  const DownloadCallback &callback) override
    {
        d_asked.push_back(std::string(name) + "-" + std::string(version) + "@"
                          + std::string(hash));
        // The callback runs before `download` returns, which lets the test read the outcome
        // straight after `loadBundle`.
        callback(nullptr);
    }

    std::vector<std::string> d_asked;
};

TEST(LoaderBuilderUtilTest, CreateLoaderWithADownloader)
{
    // Declared before `loader` so that it is destroyed after it; the loader only borrows the
    // downloader.
    FailingDownloader                   downloader;
    LoaderBuilderUtil::VersionsManifest manifest;
    manifest.emplace_back().name       = "app";
    manifest.back().ratedVersion       = "2.3.0";
    manifest.back().hash               = "h23";
    std::shared_ptr<hlzp::Bundle> none;
    kyrma::ManagedPtr<hlzp::BundleLoader> loader;
    std::string                           error;
    gaxt::LoaderConfiguration             config;
    config.makeDownloading();
    ASSERT_EQ(0, LoaderBuilderUtil::createLoader(&loader, &error, nullptr,
                                                 nullptr, &downloader, none,
                                                 config, manifest))
        << error;
    ASSERT_TRUE(loader);

    // The manifest's hash is asked for; the failed download reports -2.
    int         status = 99;
    std::string message;
    auto        record = [&](int s, std::string_view m,
                      kyrma::ManagedPtr<hlzp::Bundle> *,
                      const hlzt::BundleDescriptor &) {
        status  = s;
        message = m;
    };
    // The return value 0 means only that the request was accepted; the failure arrives through the
    // callback. Version "2.1" is asked for, and the manifest's "2.3.0" is what the downloader
    // sees.
    EXPECT_EQ(0, loader->loadBundle(nullptr, "app", "2.1", record, nullptr));
    EXPECT_EQ((std::vector<std::string>{"app-2.3.0@h23"}), downloader.d_asked);
    EXPECT_EQ(-2, status);
    EXPECT_EQ("download failed", message);

    // A bundle the manifest does not hold is not found.
    EXPECT_EQ(0, loader->loadBundle(nullptr, "lib", "1", record, nullptr));
    // The status was -2 after the first load, so -1 also proves that the callback ran again. The
    // unchanged request count shows that the downloader was not consulted.
    EXPECT_EQ(-1, status);
    EXPECT_EQ(1u, downloader.d_asked.size());
}

}  // namespace
