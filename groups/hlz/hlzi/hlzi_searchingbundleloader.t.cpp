/*
 * Runs the folder search against a real directory tree made for each test under /tmp. One test
 * sends a table of names and versions through both the asynchronous and the synchronous call and
 * expects matching statuses; the other destroys the loader and keeps reading from a delivered
 * bundle. Two test allocators separate the loader's memory from that of delivered bundles, so each
 * can be checked for leaks on its own.
 */
#include <hlzi_searchingbundleloader.h>

#include <hlzi_diskbundle.h>

#include <hlzt_bundledescriptor.h>

#include <kems_filesystemutil.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_searchingbundleloader_test {
namespace {

typedef kems::FilesystemUtil Fs;

// `path` names the file itself, and the stream then opens that same path, so only the folders
// leading to it are created. A failed ASSERT leaves just this helper, not the test that uses it.
void writeFile(const std::string &path, const std::string &content)
{
    ASSERT_EQ(0, Fs::createDirectories(path));
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A folder "apps" of bundles, and beside it a "bundle.json" that no
// request may reach.
class SearchingBundleLoaderTest : public ::testing::Test {
  protected:
    SearchingBundleLoaderTest()
    {
        // Has to be a writable array: `mkdtemp` replaces the X characters in place.
        char pattern[] = "/tmp/hlzi_searching.XXXXXX";
        d_root         = mkdtemp(pattern);
        const std::string apps = d_root + "/apps";
        writeFile(apps + "/app/bundle.json",
                  R"({"content": {"version": "1.4.0"}})");
        writeFile(apps + "/app/bootstrap.js", "app();");
        writeFile(apps + "/broken/bundle.json", "{ not json");
        // The version stands at the top level here and not under "content", so it is not picked
        // up; the bundle behaves as if it declared none.
        writeFile(apps + "/plain/bundle.json", R"({"version": "9.9"})");
        writeFile(apps + "/nodescriptor/bootstrap.js", "x();");
        writeFile(d_root + "/bundle.json",
                  R"({"content": {"version": "1.0"}})");
        d_loader = std::make_unique<hlzi::SearchingBundleLoader>(
            kyrma::ManagedPtrUtil::make<hlzi::DiskBundle>(&d_ta, apps, &d_ta),
            "apps", &d_ta);
    }

    ~SearchingBundleLoaderTest() override
    {
        // The loader goes first, so that nothing holds the container while its folder is deleted.
        d_loader.reset();
        Fs::remove(d_root, true);
    }

    // Returns a marker rather than an empty string on failure, so a missing item cannot pass for
    // an empty one.
    std::string item(hlzp::Bundle *bundle, const char *name)
    {
        kuwb::Blob blob(&d_factory);
        if (bundle->loadItem(&blob, name) != 0) {
            return "(missing)";
        }
        std::string result;
        kuwb::BlobUtil::copyToString(&result, blob);
        return result;
    }

    std::string                                  d_root;
    kyrma::TestAllocator                         d_ta;
    kyrma::TestAllocator                         d_bundleTa;
    kuwb::PooledBlobBufferFactory                d_factory{64};
    // Declared last and so destroyed first, ahead of the allocator it was built with.
    std::unique_ptr<hlzi::SearchingBundleLoader> d_loader;
};

TEST_F(SearchingBundleLoaderTest, FindsBundlesByFolder)
{
    struct Row {
        const char *name;
        const char *version;
        int         status;
        const char *message;
        const char *delivered;
    };
    // Against the declared 1.4.0, a request for 1.2 fits, 1.5 asks for a newer minor and 2 for
    // another major. "broken" and "plain" have no readable version, so they report the requested
    // one. The name ".." would lead to the outer "bundle.json", whose version 1.0 matches the
    // request, and "../apps/app" would lead back to a real bundle; a -1 therefore shows that the
    // path was refused, not that nothing was there.
    const Row rows[] = {
        {"app", "1.2", 0, "", "1.4.0"},
        {"app", "1.4.0", 0, "", "1.4.0"},
        {"app", "2", -2, "Requested '2' is not compatible with loaded '1.4.0'",
         nullptr},
        {"app", "1.5", -2,
         "Requested '1.5' is not compatible with loaded '1.4.0'", nullptr},
        {"app", "abc", -2,
         "Failed to parse either requested 'abc' or loaded '1.4.0'", nullptr},
        {"broken", "3.0", 0, "", "3.0"},
        {"plain", "2.1", 0, "", "2.1"},
        {"lib", "1", -1, "", nullptr},
        {"nodescriptor", "1", -1, "", nullptr},
        {"..", "1.0", -1, "", nullptr},
        {"app/..", "1.0", -1, "", nullptr},
        {"../apps/app", "1.0", -1, "", nullptr},
    };
    for (const Row &row : rows) {
        int         calls = 0, status = 99;
        std::string message, descriptor, bootstrap;
        // An arbitrary mark: the answer comes within the call, so the loader leaves the id alone.
        int         id = 555;
        EXPECT_EQ(0, d_loader->loadBundle(
                         &d_bundleTa, row.name, row.version,
                         [&](int s, std::string_view m,
                             kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                             const hlzt::BundleDescriptor    &d) {
                             ++calls;
                             status     = s;
                             message    = m;
                             descriptor = d.name() + "/" + d.version() + "/"
                                          + d.origin();
                             // On failure the callback gets a null pointer, not a pointer to an
                             // empty handle.
                             EXPECT_EQ(s == 0, bundle != nullptr);
                             if (bundle) {
                                 bootstrap = item(bundle->get(),
                                                  "bootstrap.js");
                             }
                         },
                         &id));
        const std::string label = std::string(row.name) + " " + row.version;
        EXPECT_EQ(555, id) << label;
        EXPECT_EQ(1, calls) << label;
        EXPECT_EQ(row.status, status) << label;
        EXPECT_EQ(row.message, message) << label;
        if (row.status == 0) {
            EXPECT_EQ(std::string(row.name) + "/" + row.delivered
                          + "/searching[apps]",
                      descriptor)
                << label;
        }
        else {
            EXPECT_EQ("//", descriptor) << label;
        }

        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        // Preset so that the name check below can tell an untouched descriptor from a filled one.
        hlzt::BundleDescriptor          out("n", "v", "o");
        EXPECT_EQ(row.status, d_loader->loadBundleSync(&bundle, &out,
                                                       &d_bundleTa, row.name,
                                                       row.version))
            << label;
        EXPECT_EQ(row.status == 0, bool(bundle)) << label;
        EXPECT_EQ(row.status == 0 ? row.name : "n", out.name()) << label;
    }
    // Each row's bundles were destroyed by the end of its iteration, so nothing may remain.
    EXPECT_EQ(0, d_bundleTa.numBlocksInUse());
}

TEST_F(SearchingBundleLoaderTest, DeliveredViewsOutliveTheLoader)
{
    kyrma::ManagedPtr<hlzp::Bundle> bundle;
    hlzt::BundleDescriptor          descriptor;
    ASSERT_EQ(0, d_loader->loadBundleSync(&bundle, &descriptor, &d_bundleTa,
                                          "app", "1"));
    EXPECT_GT(d_bundleTa.numBlocksInUse(), 0) << "made with the bundle's "
                                                 "allocator";
    d_loader.reset();
    EXPECT_EQ("app();", item(bundle.get(), "bootstrap.js"));
    // Under the prefix this is "app/../../bundle.json", which is the file beside "apps". That file
    // exists, so a miss proves the refusal.
    EXPECT_EQ("(missing)", item(bundle.get(), "../../bundle.json"))
        << "nothing outside the container's folder";
    // A leading slash still finds the bundle's own item.
    EXPECT_TRUE(bundle->hasItem("/bundle.json"));
    bundle.reset();
    EXPECT_EQ(0, d_bundleTa.numBlocksInUse());
    // Reaches zero only now: the delivered view kept the container, made with this allocator,
    // alive after the loader was gone.
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

}  // namespace
}  // close namespace hlzi_searchingbundleloader_test
