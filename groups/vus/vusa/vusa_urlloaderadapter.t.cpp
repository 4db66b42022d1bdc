/*
 * Drives the adapter mostly through script text run in a test environment, then checks the effect
 * in the registry or in the adapter's multisets. Two adapters share one registry, so the tests can
 * tell entries that belong to an owner from blobs and whitelist entries that any adapter may
 * remove. Script results and exceptions are both reduced to strings, and where the text hides the
 * error code the C++ methods are called directly. Several checks depend on when a reference ends,
 * so the lookups, resets and garbage collections must stay in their order.
 */
#include <vusa_urlloaderadapter.h>

#include <vusm_urlloaderregistry.h>
#include <vusp_urlloader.h>
#include <vusp_urlredirector.h>

#include <vusa_urlloadingtest.t.h>

#include <gaxa_blob.h>
#include <gaxa_bundleadapter.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <hlzi_memorybundle.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using vusa_test::Log;
using vusa_test::RecordingRedirectHandler;

// Two adapters over one registry, as the scripts "loader" and "other",
// a bundle as "bundle" and a blob holding "hello" as "blob".
class UrlLoaderAdapterTest : public ::testing::Test {
  protected:
    // The globals give scripts the names they use, while the managed pointers in the fixture keep
    // the same objects alive independently of those globals.
    void SetUp() override
    {
        d_loader = makeAdapter("loader", &d_loaderAdapter);
        d_other  = makeAdapter("other", &d_otherAdapter);

        auto bundle = std::make_shared<hlzi::MemoryBundle>();
        kuwb::Blob page(&d_env.blobBufferFactory());
        kuwb::BlobUtil::appendBytes(&page, "<p/>", 4);
        // The item name is what follows the bundle's URL in lookups: with the bundle registered as
        // 'app', the page is found at the bundle prefix plus "app/index.html".
        bundle->addItem("index.html", page);
        d_bundle = gaxa::BundleAdapter::create(&d_env.engine(), nullptr, &d_env.objectFactory(),
                                               kyrma::ManagedPtrUtil::share<hlzp::Bundle>(bundle));
        d_env.setGlobal("bundle", d_bundle.get());

        d_blob = gaxa::Blob::create(&d_env.engine(), &d_env.blobBufferFactory(), nullptr);
        // Five bytes, without the terminating null, so that `servedBlob` gives back exactly
        // "hello".
        kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(d_blob.get())->data(), "hello", 5);
        d_env.setGlobal("blob", d_blob.get());
    }

    void TearDown() override
    {
        // Withdraws what the adapters own while the registry and the engine still exist.
        d_disposables.dispose();
        // A global and a fixture pointer each keep an object alive, so both must go before the
        // collection below can destroy it.
        for (const char *name : {"loader", "other", "bundle", "blob"}) {
            d_env.setGlobal(name, nullptr);
        }
        d_loader.reset();
        d_other.reset();
        d_bundle.reset();
        d_blob.reset();
        // Collects now because `d_registry` is declared after `d_env` and is therefore destroyed
        // before it; adapters left to the engine's own teardown would outlast the registry they
        // point to.
        d_env.collectGarbage();
    }

    // Returns the script object that owns the adapter and sets `*out` to the adapter itself. That
    // raw pointer is good only until the script object is collected.
    kyrma::ManagedPtr<zukp::ScriptObject> makeAdapter(const char *name, vusa::UrlLoaderAdapter **out)
    {
        // The null allocator selects the default one, and the adapter's own allocator parameter is
        // left at its default as well.
        auto adapter = kyrma::ManagedPtrUtil::make<vusa::UrlLoaderAdapter>(
            nullptr, &d_env.engine(), &d_disposables, &d_env.objectFactory(), &d_registry);
        *out        = adapter.get();
        auto object = zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
        d_env.setGlobal(name, object.get());
        return object;
    }

    // The value of `source` as text, or "error <code>: <message>" of the
    // exception it raised (the first line, without the "Uncaught" frame).
    std::string run(const std::string &source)
    {
        // Wrapping the source in `String` makes every plain value comparable as text: a method
        // that returns nothing gives "null" and a status gives "0" or "-1".
        std::string text = d_env.evaluate("String(" + source + ")");
        // `rfind` at position 0 is a prefix test. Without a line break `find` returns `npos` and
        // `substr` keeps the whole text. "error 1: Uncaught Error: Couldn't register loader" is
        // cut down to "error 1: Couldn't register loader".
        if (text.rfind("error ", 0) == 0) {
            text = text.substr(0, text.find('\n'));
            const std::string frame = "Uncaught Error: ";
            const std::size_t at    = text.find(frame);
            if (at != std::string::npos) {
                text.erase(at, frame.size());
            }
        }
        return text;
    }

    // Whether the registry's blob lookup finds `url`, and its bytes.
    std::string servedBlob(const std::string &url)
    {
        kuwb::Blob  blob(&d_env.blobBufferFactory());
        std::string mimeType;
        bool        transient = false;
        // A failed lookup gives "none". Otherwise bytes, type and flag are joined, as in "hello
        // image/png transient", so one comparison covers all three.
        if (d_registry.findBlob(&blob, &mimeType, &transient, url) != 0) {
            return "none";
        }
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, blob);
        return bytes + " " + mimeType + (transient ? " transient" : "");
    }

    bool hasLoaderFor(const std::string &url)
    {
        // The reference found here ends on return. Kept longer, it would hold the loader, and with
        // it an entry in the adapter's multiset, after the loader was unregistered.
        kyrma::ManagedPtr<vusp::UrlLoader> loader;
        return d_registry.findScriptLoader(&loader, url) == 0;
    }

    bool hasRedirectorFor(const std::string &url)
    {
        kyrma::ManagedPtr<vusp::UrlRedirector> redirector;
        return d_registry.findScriptRedirector(&redirector, url) == 0;
    }

    // Members are destroyed in reverse order, so the environment must stay first: the script
    // objects declared last refer to its engine.
    gaxm::ScriptEnvironmentTestUtil       d_env;
    vusm::UrlLoaderRegistry               d_registry;
    zuki::SimpleDisposablesRegistry       d_disposables;
    // Not owning: valid while the matching script object lives. A test that lets its adapter be
    // collected sets the pointer back to null.
    vusa::UrlLoaderAdapter               *d_loaderAdapter = nullptr;
    vusa::UrlLoaderAdapter               *d_otherAdapter  = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_loader;
    kyrma::ManagedPtr<zukp::ScriptObject> d_other;
    kyrma::ManagedPtr<zukp::ScriptObject> d_bundle;
    kyrma::ManagedPtr<zukp::ScriptObject> d_blob;
};

TEST_F(UrlLoaderAdapterTest, PublishesTheThirteenMethods)
{
    // The names are read from the prototype, without the constructor, and sorted, so the order in
    // which the blueprint adds its methods does not matter.
    EXPECT_EQ("addUrlRegexToFtsWhitelist,addUrlRegexToWebWhitelist,registerBlob,registerBundle,"
              "registerScriptLoader,registerScriptRedirector,registerTransientBlob,"
              "removeUrlRegexFromFtsWhitelist,removeUrlRegexFromWebWhitelist,unregisterBlob,"
              "unregisterBundle,unregisterScriptLoader,unregisterScriptRedirector",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(loader))"
                  ".filter(function (n) { return n !== 'constructor'; }).sort().join(',')"));
}

TEST_F(UrlLoaderAdapterTest, BundlesAreOwnedByTheirAdapter)
{
    const std::string url = d_registry.bundlePrefix() + "app";
    EXPECT_EQ(url, run("loader.registerBundle('app', 'bundle://app', bundle)"));
    // The same owner again, another owner with another uri: refused.
    EXPECT_EQ("", run("loader.registerBundle('app', 'bundle://app', bundle)"));
    EXPECT_EQ("", run("other.registerBundle('app', 'bundle://else', bundle)"));
    // Another owner with the same uri shares the name.
    EXPECT_EQ(url, run("other.registerBundle('app', 'bundle://app', bundle)"));

    kuwb::Blob page(&d_env.blobBufferFactory());
    EXPECT_EQ(0, d_registry.findBundleResource(&page, url + "/index.html"));

    // Each owner's registration ends separately: the first call removes this adapter's share, the
    // second finds none left, and the page is still served until `other` gives up its own.
    EXPECT_EQ("0", run("loader.unregisterBundle('app')"));
    EXPECT_EQ("-1", run("loader.unregisterBundle('app')"));
    EXPECT_EQ("-1", run("loader.unregisterBundle('never')"));
    EXPECT_EQ(0, d_registry.findBundleResource(&page, url + "/index.html")) << "other's stays";
    EXPECT_EQ("0", run("other.unregisterBundle('app')"));
    EXPECT_NE(0, d_registry.findBundleResource(&page, url + "/index.html"));
}

TEST_F(UrlLoaderAdapterTest, BlobsGetFreshKeysAndAnyAdapterRemovesThem)
{
    const std::string first  = run("loader.registerBlob(blob, 'text/plain')");
    const std::string second = run("loader.registerBlob(blob, 'text/plain')");
    const std::string prefix = d_registry.blobPrefix();
    ASSERT_EQ(prefix, first.substr(0, prefix.size()));
    // The length is checked without the prefix, so a longer prefix does not upset the test. The
    // same blob and type registered twice must still give two different keys.
    EXPECT_EQ(22u, first.size() - prefix.size());
    EXPECT_EQ(22u, second.size() - prefix.size());
    EXPECT_NE(first, second);
    EXPECT_EQ("hello text/plain", servedBlob(first));
    EXPECT_EQ("hello text/plain", servedBlob(second));

    // `other` removes a blob that `loader` registered, which works because blobs have no owner.
    // The second URL, made from the same blob, keeps serving.
    EXPECT_EQ("null", run("other.unregisterBlob('" + first + "')"));
    EXPECT_EQ("none", servedBlob(first));
    EXPECT_EQ("hello text/plain", servedBlob(second));

    const std::string transient = run("loader.registerTransientBlob(blob, 'image/png')");
    EXPECT_EQ("hello image/png transient", servedBlob(transient));

    const std::string error = "error 1: no blob registered with that url";
    // Covers a URL that was valid until it was removed, the bare prefix, a foreign address, and an
    // unknown key of the right length: 10 + 10 + 2 = 22 characters.
    for (const std::string &url : {first, std::string(), prefix, std::string("http://x/y"),
                                   prefix + "unknownkeyunknownkey00"}) {
        EXPECT_EQ(error, run("loader.unregisterBlob('" + url + "')")) << url;
    }
}

TEST_F(UrlLoaderAdapterTest, BlobsAndBundleArgumentsAreChecked)
{
    // The adapter's methods do not check these argument types themselves, so the calls must fail
    // while the arguments are converted. Only the word "error" is expected, since the wording is
    // not the adapter's.
    EXPECT_NE(std::string::npos, run("loader.registerBlob(1, 'text/plain')").find("error"));
    EXPECT_NE(std::string::npos, run("loader.registerBundle('a', 'b', blob)").find("error"));
    EXPECT_NE(std::string::npos, run("loader.unregisterBundle(7)").find("error"));
}

TEST_F(UrlLoaderAdapterTest, ScriptLoadersAreHeldWhileRegistered)
{
    // The trailing 0 gives the evaluation a plain number as its value instead of leaving it to the
    // declaration.
    d_env.evaluate("var f = function (request, handler) {}; 0");
    EXPECT_EQ("null", run("loader.registerScriptLoader(f, 'one')"));
    EXPECT_EQ("null", run("loader.registerScriptLoader(f, 'two')"));
    EXPECT_EQ(2u, d_loaderAdapter->urlLoaders().size()) << "one occurrence per pattern";
    // The same function is reported once for each registration, so two patterns give two
    // references.
    std::pmr::vector<zukp::ScriptObject *> references;
    d_loaderAdapter->getReferences(&references);
    EXPECT_EQ(2u, references.size());

    EXPECT_TRUE(hasLoaderFor("http://one/"));
    EXPECT_EQ("null", run("loader.unregisterScriptLoader('one')"));
    EXPECT_FALSE(hasLoaderFor("http://one/"));
    // Both entries are the same pointer, so this count shows that the release removed one
    // occurrence and not all that compare equal.
    EXPECT_EQ(1u, d_loaderAdapter->urlLoaders().size());
    EXPECT_EQ("error 1: no loader registered with that url",
              run("loader.unregisterScriptLoader('one')"));
    // The pattern exists, but it belongs to `loader`; to `other` it looks the same as one never
    // registered.
    EXPECT_EQ("error 1: no loader registered with that url",
              run("other.unregisterScriptLoader('two')"));
    EXPECT_EQ("null", run("loader.unregisterScriptLoader('two')"));
    EXPECT_TRUE(d_loaderAdapter->urlLoaders().empty());
}

TEST_F(UrlLoaderAdapterTest, ARepeatedPatternIsRefusedAndLeavesOneLoader)
{
    d_env.evaluate("var f = function () {}; var g = function () {}; 0");
    EXPECT_EQ("null", run("loader.registerScriptLoader(f, 'p')"));
    EXPECT_EQ("error 1: Couldn't register loader", run("loader.registerScriptLoader(g, 'p')"));
    // `g` was added to the set before the registry refused it, so a count of one shows that the
    // refused loader released its function.
    EXPECT_EQ(1u, d_loaderAdapter->urlLoaders().size());
    EXPECT_EQ("null", run("other.registerScriptLoader(g, 'p')")) << "owners are apart";

    // Loaders and redirectors are looked up apart: 'p' is taken as a loader pattern for this
    // adapter and still free as a redirector pattern.
    EXPECT_EQ("null", run("loader.registerScriptRedirector(f, 'p')"));
    EXPECT_EQ("error 1: Couldn't register URL redirector",
              run("loader.registerScriptRedirector(g, 'p')"));
    EXPECT_EQ(1u, d_loaderAdapter->urlRedirectors().size());
}

TEST_F(UrlLoaderAdapterTest, ANonFunctionIsTheFunctionTypeError)
{
    // Pairs a script expression with the type name the message must show for it; the plain object
    // is reported as "aggregate".
    struct Case {
        const char *value;
        const char *received;
    } cases[] = {{"1", "integer"}, {"'text'", "string"}, {"({})", "aggregate"},
                 {"undefined", "undefined"}};
    for (const Case &c : cases) {
        // Script exceptions carry the text; the code is checked below.
        const std::string expected = std::string("error 1: Type Error: expected 'function', but "
                                                 "received '") +
                                     c.received + "' from arguments[0]";
        EXPECT_EQ(expected, run(std::string("loader.registerScriptLoader(") + c.value + ", 'p')"));
        EXPECT_EQ(expected,
                  run(std::string("loader.registerScriptRedirector(") + c.value + ", 'p')"));
    }
    // The check comes before `install`, so a wrong argument leaves neither an entry in the sets
    // nor a pattern in the registry.
    EXPECT_TRUE(d_loaderAdapter->urlLoaders().empty());
    EXPECT_TRUE(d_loaderAdapter->urlRedirectors().empty());
    EXPECT_FALSE(hasLoaderFor("http://p/"));

    // Called without the script layer, the method leaves the error datum itself in `result`, with
    // the real code that the script text reports as 1. The second call shows that a null datum is
    // refused in the same way.
    kemd::ManagedDatum result;
    d_loaderAdapter->registerScriptLoader(&result, kemd::Datum::createInteger(3), "p");
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(zukt::ErrorCode::e_UNEXPECTED_TYPE, result.datum().theError().code());
    kemd::ManagedDatum redirectorResult;
    d_loaderAdapter->registerScriptRedirector(&redirectorResult, kemd::Datum::createNull(), "p");
    ASSERT_EQ(kemd::Datum::e_ERROR, redirectorResult.datum().type());
    EXPECT_EQ(zukt::ErrorCode::e_UNEXPECTED_TYPE, redirectorResult.datum().theError().code());
    EXPECT_TRUE(d_loaderAdapter->urlLoaders().empty());
}

TEST_F(UrlLoaderAdapterTest, RedirectorsReachTheScript)
{
    d_env.evaluate("var seen = ''; var r = function (url, handler) { seen = url; "
        "handler.redirectTo('http://elsewhere/'); }; 0");
    EXPECT_EQ("null", run("loader.registerScriptRedirector(r, 'old')"));
    kyrma::ManagedPtr<vusp::UrlRedirector> redirector;
    // The pattern 'old' is found inside a longer URL, and the lookup gives a share of the
    // registered redirector, as the web toolkit's loader would hold during a request.
    ASSERT_EQ(0, d_registry.findScriptRedirector(&redirector, "http://old/page"));
    Log log;
    redirector->redirect(kyrma::ManagedPtrUtil::make<RecordingRedirectHandler>(nullptr, &log),
                         "http://old/page");
    // This share has to end before the test checks that the redirector set is empty, because the
    // function's entry goes only with the last reference.
    redirector.reset();
    d_env.collectGarbage();
    EXPECT_EQ("http://old/page", run("seen"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("redirectTo http://elsewhere/", log.front());

    EXPECT_EQ("error 1: no redirector registered with that url",
              run("other.unregisterScriptRedirector('old')"));
    EXPECT_EQ("null", run("loader.unregisterScriptRedirector('old')"));
    EXPECT_TRUE(d_loaderAdapter->urlRedirectors().empty());
    EXPECT_FALSE(hasRedirectorFor("http://old/page"));
}

TEST_F(UrlLoaderAdapterTest, WhitelistsKeepDuplicatesAndRefuseBadExpressions)
{
    // Runs the same steps on both lists by building the method names from the list name, as in
    // "loader.addUrlRegexToWebWhitelist".
    for (const char *list : {"Web", "Fts"}) {
        const std::string add    = std::string("loader.addUrlRegexTo") + list + "Whitelist";
        const std::string remove = std::string("loader.removeUrlRegexFrom") + list + "Whitelist";
        // The expression does not compile, and the refusal comes back as a status, not as a script
        // exception.
        EXPECT_EQ("-1", run(add + "('(unbalanced')")) << list;
        EXPECT_EQ("0", run(add + "('^http://ok/')"));
        // The duplicate counts: two additions need two successful removals, and only the third
        // removal finds nothing and returns 1.
        EXPECT_EQ("0", run(add + "('^http://ok/')"));
        EXPECT_EQ("0", run(remove + "('^http://ok/')"));
        EXPECT_EQ("0", run(remove + "('^http://ok/')"));
        EXPECT_EQ("1", run(remove + "('^http://ok/')"));
    }
    // An entry in one list must not show up in the other, and `other` can remove what `loader`
    // added.
    EXPECT_EQ("0", run("loader.addUrlRegexToWebWhitelist('^http://web/')"));
    EXPECT_TRUE(d_registry.matchesWebWhitelist("http://web/x"));
    EXPECT_FALSE(d_registry.matchesFtsWhitelist("http://web/x"));
    EXPECT_EQ("0", run("other.removeUrlRegexFromWebWhitelist('^http://web/')")) << "no owner";
}

TEST_F(UrlLoaderAdapterTest, DisposeWithdrawsOwnedEntriesAndLeavesBlobs)
{
    d_env.evaluate("var f = function () {}; 0");
    run("loader.registerBundle('app', 'bundle://app', bundle)");
    run("loader.registerScriptLoader(f, 'load')");
    run("loader.registerScriptRedirector(f, 'redirect')");
    // Belongs to the second adapter and uses the same function, so it shows that disposal goes by
    // owner and not by function.
    run("other.registerScriptLoader(f, 'kept')");
    run("loader.addUrlRegexToWebWhitelist('^http://web/')");
    const std::string blobUrl = run("loader.registerBlob(blob, 'text/plain')");

    // Called directly, while the script object still exists, so that the later script call meets a
    // living object whose adapter is disposed.
    d_loaderAdapter->dispose();
    EXPECT_TRUE(d_loaderAdapter->isDisposed());
    EXPECT_TRUE(d_loaderAdapter->urlLoaders().empty());
    EXPECT_TRUE(d_loaderAdapter->urlRedirectors().empty());
    kuwb::Blob page(&d_env.blobBufferFactory());
    EXPECT_NE(0, d_registry.findBundleResource(&page, d_registry.bundlePrefix() + "app/index.html"));
    EXPECT_FALSE(hasLoaderFor("http://load/"));
    EXPECT_FALSE(hasRedirectorFor("http://redirect/"));
    EXPECT_TRUE(hasLoaderFor("http://kept/"));
    // Blobs and whitelist entries were registered without an owner, so withdrawing the owner's
    // entries passes them by.
    EXPECT_EQ("hello text/plain", servedBlob(blobUrl));
    EXPECT_TRUE(d_registry.matchesWebWhitelist("http://web/"));

    EXPECT_EQ("error 1: The object has already been garbage collected.",
              run("loader.unregisterBundle('app')"));
    kemma::LocalSequentialAllocator<512> arena;  // the context keeps its error there
    zukt::CallContext                    context(&arena);
    // Resolving the adapter from its script object now fails with null, and the context shows the
    // specific code that the script's "error 1" does not.
    EXPECT_EQ(nullptr, vusa::UrlLoaderAdapter::resolveAdapter(&context, d_loader.get()));
    EXPECT_EQ(zukt::ErrorCode::e_DISPOSED_OBJECT, context.pendingError().code());
    // The guard in `dispose` makes the repeated call a no-op, and the other adapter still has its
    // one loader.
    d_loaderAdapter->dispose();  // once only
    EXPECT_EQ(1u, d_otherAdapter->urlLoaders().size());
}

TEST_F(UrlLoaderAdapterTest, ALoadInFlightOutlivesItsAdapter)
{
    d_env.evaluate("var seen = ''; var f = function (url, handler) { seen = url; "
                   "handler.redirectTo('http://elsewhere/'); }; 0");
    run("loader.registerScriptLoader(f, 'load')");
    run("loader.registerScriptRedirector(f, 'redirect')");
    // A load and a redirect under way each share what they found.
    kyrma::ManagedPtr<vusp::UrlLoader> loader;
    // These two references stand for work in progress: they keep the loader and redirector alive
    // when the registry drops its own.
    ASSERT_EQ(0, d_registry.findScriptLoader(&loader, "http://load/"));
    kyrma::ManagedPtr<vusp::UrlRedirector> redirector;
    ASSERT_EQ(0, d_registry.findScriptRedirector(&redirector, "http://redirect/"));

    // The script lets the adapter go and the collector destroys it.
    d_env.setGlobal("loader", nullptr);
    // With the global cleared as well, nothing holds the script object any more, so the collection
    // below destroys the adapter and ends its token.
    d_loader.reset();
    d_loaderAdapter = nullptr;
    d_env.collectGarbage();
    // The adapter's destructor has withdrawn the entries, so new lookups fail although the two
    // shared objects still exist.
    EXPECT_FALSE(hasLoaderFor("http://load/"));
    EXPECT_FALSE(hasRedirectorFor("http://redirect/"));

    // The redirect still reaches its function, and both ends release
    // their functions without touching the adapter.
    Log log;
    // The function stays callable because the redirector's own record holds a strong reference to
    // it, independent of the adapter.
    redirector->redirect(kyrma::ManagedPtrUtil::make<RecordingRedirectHandler>(nullptr, &log),
                         "http://redirect/page");
    EXPECT_EQ("http://redirect/page", run("seen"));
    // Both releases now run with an expired token: they must skip the multisets, which are gone,
    // and still free their records and function references.
    redirector.reset();
    loader.reset();
    d_env.collectGarbage();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("redirectTo http://elsewhere/", log.front());
}

TEST_F(UrlLoaderAdapterTest, TheDisposablesRegistryDisposesTheAdapters)
{
    run("loader.registerBundle('app', 'bundle://app', bundle)");
    d_disposables.dispose();
    EXPECT_TRUE(d_loaderAdapter->isDisposed());
    EXPECT_TRUE(d_otherAdapter->isDisposed());
    // The name is free again, even for another uri.
    EXPECT_NE("", d_registry.registerBundle("app", "bundle://else", nullptr, this));
}

}  // namespace
