/*
 * Runs scripts in a V8 engine against an adapter over an in-memory bundle. That bundle counts its
 * loads and its destruction, and the fixture's factory counts the Blobs made, so the tests can
 * check side effects as well as results. The last test does without an engine and looks at
 * ownership alone.
 */
#include <gaxa_bundleadapter.h>

#include <gaxa_blob.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_typenameutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <hlzp_bundle.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <map>
#include <string>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A bundle of items in memory that counts its loads and its destruction.
class MapBundle : public hlzp::Bundle {
  public:
    // `destroyed` points to a counter of the caller's, which must outlive the bundle because the
    // destructor increments it.
    MapBundle(std::map<std::string, std::string> items, int *destroyed)
    : d_items(std::move(items))
    , d_destroyed(destroyed)
    {
    }
    ~MapBundle() override { ++*d_destroyed; }

    int loadItem(kuwb::Blob *blob, std::string_view name) override
    {
        // Counted before the lookup, so failed loads count as well and a count of zero proves that
        // the bundle was never asked.
        ++d_loads;
        auto it = d_items.find(std::string(name));
        if (it == d_items.end()) {
            // Half-fill first, as a failing reader might.
            kuwb::BlobUtil::appendBytes(blob, "junk", 4);
            return -1;
        }
        kuwb::BlobUtil::appendBytes(blob, it->second.data(),
                                    int(it->second.size()));
        return 0;
    }
    bool hasItem(std::string_view name) const override
    {
        return d_items.count(std::string(name)) != 0;
    }

    int d_loads = 0;

  private:
    std::map<std::string, std::string> d_items;
    int                               *d_destroyed;
};

class BundleAdapterTest : public ::testing::Test {
  protected:
    BundleAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_buffers(8)
    , d_factory(&d_engine)
    {
        // `loadResource` looks its creator up by this type name; without the registration there
        // would be no Blob to fill.
        d_factory.registerFactory(
            zuku::TypeNameUtil::name<gaxa::Blob>(),
            [this](zukt::CallContext *context) {
                ++d_blobsMade;
                // The allocator is the one `loadResource` put into its creation context.
                return gaxa::Blob::create(&d_engine, &d_buffers,
                                          context->allocator());
            });
        kyrma::ManagedPtr<hlzp::Bundle> bundle(
            kyrma::ManagedPtrUtil::make<MapBundle>(
                nullptr,
                std::map<std::string, std::string>{
                    {"a/text.txt", "hello bundle"}, {"empty", ""}},
                &d_destroyed));
        // The pointer has to be taken before the move below empties `bundle`. It stays valid as
        // long as `d_adapter` keeps the bundle alive.
        d_bundle  = static_cast<MapBundle *>(bundle.get());
        d_adapter = gaxa::BundleAdapter::create(&d_engine, nullptr,
                                                &d_factory, std::move(bundle));
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        // The adapter appears to the script as `bundle`. An exception comes back as text that
        // starts with "threw ", which the error tests compare.
        return V8TestUtil::runToText(d_engine.context(), "bundle",
                                     d_adapter.get(), source);
    }

    v8::Isolate                  *d_isolate;
    v8::HandleScope               d_scope;
    kuwb::PooledBlobBufferFactory d_buffers;
    zu3i::Engine                  d_engine;
    zuki::ObjectFactory           d_factory;
    int                           d_blobsMade = 0;
    int                           d_destroyed = 0;
    MapBundle                    *d_bundle    = nullptr;
    // Declared last and so destroyed first, while the engine, the factory and the `d_destroyed`
    // counter still exist.
    ObjectPtr                     d_adapter;
};

TEST_F(BundleAdapterTest, ClassHasTwoMethods)
{
    // Methods live on the prototype. Sorting the names makes the check independent of the order of
    // registration.
    EXPECT_EQ("hasResource,loadResource",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(bundle))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(BundleAdapterTest, LoadsItemsIntoNewBlobs)
{
    EXPECT_EQ("hello bundle",
              run("var x = bundle.loadResource('a/text.txt');"
                  "x.peekAllText()"));
    // `x` survives from the previous run. Consuming `y` must leave the 12 bytes of `x` alone,
    // hence the final "false".
    EXPECT_EQ("true,hello bundle,false",
              run("var y = bundle.loadResource('a/text.txt');"
                  "[x !== y, y.consumeAllText(), x.numBytes() === 0]"
                  ".join()"))
        << "two independent Blobs";
    EXPECT_EQ(2, d_blobsMade);
    // An item of zero bytes is a successful load, not a missing item.
    EXPECT_EQ("0,true", run("var e = bundle.loadResource('empty');"
                            "[e.numBytes(), bundle.hasResource('empty')]"
                            ".join()"));
}

TEST_F(BundleAdapterTest, MissingItemsFailWithThePath)
{
    // Each path carries its own JavaScript quotes, as it is pasted into the call. The empty path
    // is treated like other missing names.
    struct Case {
        const char *path;
        const char *error;
    } cases[] = {
        {"'no/such'", "threw Error: Could not load resource at 'no/such'"},
        {"''", "threw Error: Could not load resource at ''"},
        {"' sp ace '", "threw Error: Could not load resource at ' sp ace '"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error,
                  run(std::string("bundle.loadResource(") + c.path + ")"));
        EXPECT_EQ("false",
                  run(std::string("bundle.hasResource(") + c.path + ")"));
    }
    EXPECT_EQ("true", run("bundle.hasResource('a/text.txt')"));
}

TEST_F(BundleAdapterTest, ArgumentAndReceiverErrors)
{
    for (const char *call :
         {"bundle.loadResource()", "bundle.loadResource(5)",
          "bundle.hasResource()", "bundle.hasResource({})"}) {
        const std::string text = run(call);
        // Finding the text at position 0 means that the message starts with it; the type received
        // differs from call to call and is left open.
        EXPECT_EQ(0u, text.find("threw Error: Type Error: expected 'string'"))
            << call << ": " << text;
        EXPECT_NE(std::string::npos, text.find("from arguments[0]")) << text;
    }
    // Argument conversion fails before the adapter's method runs, so no load is counted.
    EXPECT_EQ(0, d_bundle->d_loads) << "the bundle is not touched";
    EXPECT_EQ("threw Error: Type Error: expected 'gaxa::BundleAdapter', but "
              "received 'bad 'this' argument' from thisArgument",
              run("bundle.hasResource.call({}, 'empty')"));
}

TEST(BundleAdapterOwnershipTest, AdapterOwnsTheBundle)
{
    int destroyed = 0;
    {
        kyrma::ManagedPtr<hlzp::Bundle> bundle(
            kyrma::ManagedPtrUtil::make<MapBundle>(
                nullptr, std::map<std::string, std::string>{}, &destroyed));
        // A null engine and factory are enough here, since the test makes no script object and
        // loads nothing.
        gaxa::BundleAdapter adapter(nullptr, nullptr, &bundle, nullptr);
        EXPECT_FALSE(bundle) << "the source is emptied";
        std::shared_ptr<hlzp::Bundle> other = adapter.bundle();
        // The two owners are the adapter's member and `other`.
        EXPECT_EQ(2, other.use_count());
    }
    // Exactly one destruction, after both owners have left the scope.
    EXPECT_EQ(1, destroyed);
}

}  // namespace
