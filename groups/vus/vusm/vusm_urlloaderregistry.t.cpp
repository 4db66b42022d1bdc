#include <vusm_urlloaderregistry.h>

#include <vusp_urlloader.h>
#include <vusp_urlredirector.h>

#include <hlzi_memorybundle.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_urlloaderregistry_test {
namespace {

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A loader or redirector that only says who it is.
struct NamedLoader : vusp::UrlLoader {
    std::string name;
    explicit NamedLoader(std::string n) : name(std::move(n)) {}
    void load(kyrma::ManagedPtr<vusp::UrlLoadHandler>, const vust::URLRequest &) override {}
};
struct NamedRedirector : vusp::UrlRedirector {
    std::string name;
    explicit NamedRedirector(std::string n) : name(std::move(n)) {}
    void redirect(kyrma::ManagedPtr<vusp::UrlRedirectHandler>, const std::string &) override {}
};

kyrma::ManagedPtr<vusp::UrlLoader> loader(const std::string &name)
{
    return kyrma::ManagedPtrUtil::make<NamedLoader>(nullptr, name);
}

kyrma::ManagedPtr<vusp::UrlRedirector> redirector(const std::string &name)
{
    return kyrma::ManagedPtrUtil::make<NamedRedirector>(nullptr, name);
}

std::string text(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

class UrlLoaderRegistryTest : public ::testing::Test {
  protected:
    kivl_TestObserver              d_observer;
    kivl_LoggerManager             d_manager{&d_observer, passEverything()};
    kyrma::TestAllocator           d_allocator;
    kuwb::PooledBlobBufferFactory  d_factory{64};
    vusm::UrlLoaderRegistry        d_registry{vusm::UrlHosts(), &d_allocator};
    const int                      d_ownerA = 0;
    const int                      d_ownerB = 0;

    // A bundle holding `file` with `content`.
    kyrma::ManagedPtr<hlzp::Bundle> bundle(const std::string &file, const std::string &content)
    {
        auto       b = kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(nullptr);
        kuwb::Blob data(&d_factory);
        kuwb::BlobUtil::appendBytes(&data, content.data(), int(content.size()));
        b->addItem(file, data);
        return b;
    }

    bool logged(const std::string &message)
    {
        for (const std::string &m : d_observer.messages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(UrlLoaderRegistryTest, BundlesByNameAndOwner)
{
    const std::string prefix = d_registry.bundlePrefix();
    EXPECT_EQ("http://bundle.sorvel.local/", prefix);
    EXPECT_EQ(prefix + "app",
              d_registry.registerBundle("app", "uri:1", bundle("a.js", "from A"), &d_ownerA));
    EXPECT_EQ(prefix + "app",
              d_registry.registerBundle("app", "uri:1", bundle("a.js", "from B"), &d_ownerB));
    // The earliest registration serves.
    kuwb::Blob blob(&d_factory);
    ASSERT_EQ(0, d_registry.findBundleResource(&blob, prefix + "app/a.js"));
    EXPECT_EQ("from A", text(blob));

    EXPECT_EQ("", d_registry.registerBundle("app", "uri:1", bundle("a.js", "x"), &d_ownerA));
    EXPECT_TRUE(logged("Attempt to register same bundle app for same context."));
    const int other = 0;
    EXPECT_EQ("", d_registry.registerBundle("app", "uri:2", bundle("a.js", "x"), &other));
    EXPECT_TRUE(logged("Attempt to register bundle app with different URI: uri:2"));

    EXPECT_EQ(0, d_registry.unregisterBundle("app", &d_ownerA));
    kuwb::Blob second(&d_factory);
    ASSERT_EQ(0, d_registry.findBundleResource(&second, prefix + "app/a.js"));
    EXPECT_EQ("from B", text(second));
    EXPECT_EQ(-1, d_registry.unregisterBundle("app", &d_ownerA));
    EXPECT_TRUE(logged("Attempt to unregister non-registered bundle 'app'."));
}

TEST_F(UrlLoaderRegistryTest, BundleResourceUrls)
{
    const std::string prefix = d_registry.bundlePrefix();
    auto              b      = kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(nullptr);
    kuwb::Blob        data(&d_factory);
    kuwb::BlobUtil::appendBytes(&data, "js", 2);
    b->addItem("dir/file.js", data);
    b->addItem("..x", data);
    d_registry.registerBundle("name", "u", std::move(b), &d_ownerA);
    struct Case {
        std::string rest;
        int         expected;
    } cases[] = {
        {"", -1},                  // the prefix alone
        {"name", -1},              // no file
        {"name/", -1},
        {"name///", -1},
        {"/name//dir/file.js", 0}, // runs of "/" count as one; the file keeps its own
        {"name/dir/file.js", 0},
        {"name/..x", 0},           // only a whole ".." segment is refused
        {"other/dir/file.js", -2},
        {"name/dir/missing.js", -3},
        {"name/../secret", -1},
        {"name/dir/../../secret", -1},
        {"name/..", -1},
        {std::string("name/dir/file.js\0x", 18), -1},
    };
    for (const Case &c : cases) {
        kuwb::Blob blob(&d_factory);
        EXPECT_EQ(c.expected, d_registry.findBundleResource(&blob, prefix + c.rest)) << c.rest;
        if (c.expected == 0) {
            EXPECT_EQ("js", text(blob));
        }
    }
    EXPECT_TRUE(logged("Parsed file name: dir/file.js"));
    kuwb::Blob blob(&d_factory);
    EXPECT_EQ(-1, d_registry.findBundleResource(&blob, "http://elsewhere/name/dir/file.js"));
}

TEST_F(UrlLoaderRegistryTest, BlobsByKey)
{
    kuwb::Blob data(&d_factory);
    kuwb::BlobUtil::appendBytes(&data, "<p>hi</p>", 9);
    const std::string url = d_registry.registerBlob(data, "text/html", true);
    const std::string key = url.substr(d_registry.blobPrefix().size());
    ASSERT_EQ(22u, key.size());
    EXPECT_EQ(std::string::npos, key.find_first_not_of(
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    EXPECT_NE(url, d_registry.registerBlob(data, "text/html", false));   // a new key each time

    kuwb::Blob  found;
    std::string mime;
    bool        transient = false;
    ASSERT_EQ(0, d_registry.findBlob(&found, &mime, &transient, url));
    EXPECT_EQ("<p>hi</p>", text(found));
    EXPECT_EQ("text/html", mime);
    EXPECT_TRUE(transient);
    EXPECT_EQ(-1, d_registry.findBlob(&found, &mime, &transient, d_registry.blobPrefix()));
    EXPECT_EQ(-2, d_registry.findBlob(&found, &mime, &transient, url + "x"));
    EXPECT_EQ(-1, d_registry.unregisterBlob("http://other/" + key));
    EXPECT_EQ(0, d_registry.unregisterBlob(url));
    EXPECT_EQ(-1, d_registry.unregisterBlob(url));
    EXPECT_EQ(-2, d_registry.findBlob(&found, &mime, &transient, url));
}

TEST_F(UrlLoaderRegistryTest, ScriptLoadersAndRedirectorsByPattern)
{
    EXPECT_EQ(0, d_registry.registerScriptLoader(loader("first"), "app/", &d_ownerB));
    EXPECT_EQ(0, d_registry.registerScriptLoader(loader("second"), "\\.js$", &d_ownerA));
    EXPECT_EQ(-1, d_registry.registerScriptLoader(loader("dup"), "app/", &d_ownerB));
    EXPECT_TRUE(logged("Attempt to register pattern that has already been registered: 'app/'."));
    EXPECT_EQ(0, d_registry.registerScriptLoader(loader("other owner"), "app/", &d_ownerA));

    kyrma::ManagedPtr<vusp::UrlLoader> found;
    ASSERT_EQ(0, d_registry.findScriptLoader(&found, "http://x/app/main.js"));
    EXPECT_EQ("first", static_cast<NamedLoader *>(found.get())->name);
    ASSERT_EQ(0, d_registry.findScriptLoader(&found, "http://x/lib/main.js"));
    EXPECT_EQ("second", static_cast<NamedLoader *>(found.get())->name);
    EXPECT_EQ(-1, d_registry.findScriptLoader(&found, "http://x/lib/main.css"));
    EXPECT_TRUE(logged("Did not find script loader for URL: http://x/lib/main.css"));

    // A found loader outlives its unregistration.
    ASSERT_EQ(0, d_registry.findScriptLoader(&found, "http://x/app/"));
    EXPECT_EQ(0, d_registry.unregisterScriptLoader("app/", &d_ownerB));
    EXPECT_EQ("first", static_cast<NamedLoader *>(found.get())->name);
    EXPECT_EQ(-1, d_registry.unregisterScriptLoader("app/", &d_ownerB));
    EXPECT_TRUE(logged("Attempt to unregister pattern that wasn't previously registered: 'app/'."));

    // A pattern that does not compile is kept but never matches.
    EXPECT_EQ(0, d_registry.registerScriptRedirector(redirector("broken"), "(", &d_ownerA));
    EXPECT_TRUE(logged("Regex not prepared for ("));
    EXPECT_EQ(-1, d_registry.registerScriptRedirector(redirector("again"), "(", &d_ownerA));
    kyrma::ManagedPtr<vusp::UrlRedirector> redirect;
    EXPECT_EQ(-1, d_registry.findScriptRedirector(&redirect, "("));
    EXPECT_EQ(0, d_registry.registerScriptRedirector(redirector("r"), "^http://old/", &d_ownerA));
    ASSERT_EQ(0, d_registry.findScriptRedirector(&redirect, "http://old/page"));
    EXPECT_EQ("r", static_cast<NamedRedirector *>(redirect.get())->name);
    EXPECT_EQ(-1, d_registry.findScriptRedirector(&redirect, "http://x/http://old/"));
    EXPECT_EQ(0, d_registry.unregisterScriptRedirector("(", &d_ownerA));

    // A NUL byte does not cut a pattern short: it does not compile, and
    // the whole text still names the entry.
    const std::string withNul("x\0(", 3);
    EXPECT_EQ(0, d_registry.registerScriptLoader(loader("nul"), withNul, &d_ownerA));
    EXPECT_EQ(-1, d_registry.findScriptLoader(&found, "http://x/"));
    EXPECT_EQ(-1, d_registry.unregisterScriptLoader("x", &d_ownerA));
    EXPECT_EQ(0, d_registry.unregisterScriptLoader(withNul, &d_ownerA));
    EXPECT_EQ(-1, d_registry.addUrlRegexToWebWhitelist(withNul));
}

TEST_F(UrlLoaderRegistryTest, Whitelists)
{
    EXPECT_EQ(-1, d_registry.addUrlRegexToWebWhitelist("[a-"));
    EXPECT_EQ(0, d_registry.addUrlRegexToWebWhitelist("cdn"));
    EXPECT_EQ(0, d_registry.addUrlRegexToWebWhitelist("cdn"));
    EXPECT_TRUE(d_registry.matchesWebWhitelist("https://static.cdn.example/x.js"));
    EXPECT_FALSE(d_registry.matchesFtsWhitelist("https://static.cdn.example/x.js"));
    EXPECT_EQ(0, d_registry.removeUrlRegexFromWebWhitelist("cdn"));
    EXPECT_TRUE(d_registry.matchesWebWhitelist("https://cdn/"));   // the second copy
    EXPECT_EQ(0, d_registry.removeUrlRegexFromWebWhitelist("cdn"));
    EXPECT_FALSE(d_registry.matchesWebWhitelist("https://cdn/"));
    EXPECT_EQ(1, d_registry.removeUrlRegexFromWebWhitelist("cdn"));
    EXPECT_TRUE(logged("URL Regex not registered!"));

    EXPECT_EQ(0, d_registry.addUrlRegexToFtsWhitelist("^https://files/"));
    EXPECT_TRUE(d_registry.matchesFtsWhitelist("https://files/a.png"));
    EXPECT_FALSE(d_registry.matchesFtsWhitelist("x https://files/a.png"));
    EXPECT_EQ(1, d_registry.removeUrlRegexFromFtsWhitelist("https://files/"));
}

TEST_F(UrlLoaderRegistryTest, UnregisterOwnerLeavesBlobsAndWhitelists)
{
    d_registry.registerBundle("app", "u", bundle("a", "A"), &d_ownerA);
    d_registry.registerBundle("app", "u", bundle("a", "B"), &d_ownerB);
    d_registry.registerScriptLoader(loader("l"), "x", &d_ownerA);
    d_registry.registerScriptRedirector(redirector("r"), "x", &d_ownerA);
    const std::string blobUrl = d_registry.registerBlob(kuwb::Blob(), "text/plain", false);
    d_registry.addUrlRegexToWebWhitelist("x");
    d_registry.unregisterOwner(&d_ownerA);

    kuwb::Blob blob(&d_factory);
    ASSERT_EQ(0, d_registry.findBundleResource(&blob, d_registry.bundlePrefix() + "app/a"));
    EXPECT_EQ("B", text(blob));
    kyrma::ManagedPtr<vusp::UrlLoader>     l;
    kyrma::ManagedPtr<vusp::UrlRedirector> r;
    EXPECT_EQ(-1, d_registry.findScriptLoader(&l, "x"));
    EXPECT_EQ(-1, d_registry.findScriptRedirector(&r, "x"));
    std::string mime;
    bool        transient;
    EXPECT_EQ(0, d_registry.findBlob(&blob, &mime, &transient, blobUrl));
    EXPECT_TRUE(d_registry.matchesWebWhitelist("x"));
}

TEST(UrlLoaderRegistryHostsTest, PrefixesComeFromTheHostSettings)
{
    vusm::UrlHosts hosts;
    hosts.bundle = "b.test";
    hosts.blob   = "blobs.test";
    vusm::UrlLoaderRegistry registry(hosts);
    EXPECT_EQ("http://b.test/", registry.bundlePrefix());
    EXPECT_EQ("http://blobs.test/", registry.blobPrefix());
    std::string_view rest;
    EXPECT_FALSE(vusm::UrlLoaderRegistry::restAfter(&rest, "http://b.test/", "http://b.test/"));
    EXPECT_TRUE(vusm::UrlLoaderRegistry::restAfter(&rest, "http://b.test/x", "http://b.test/"));
    EXPECT_EQ("x", rest);
}

}  // close unnamed namespace
}  // close namespace vusm_urlloaderregistry_test
