#include <gaxa_memorybundle.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <hlzi_memorybundle.h>
#include <zukp_scriptobject.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_memorybundle_test {
namespace {

// `script`'s value as text, or "threw " and the exception's message.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// The bytes of the item `name` of `bundle`, or "(none)".
std::string item(hlzi::MemoryBundle &bundle, const std::string &name)
{
    kuwb::Blob blob;
    if (bundle.loadItem(&blob, name) != 0) {
        return "(none)";
    }
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return text;
}

TEST(MemoryBundleTest, SetReplaceRemoveSeenThroughTheBundleObject)
{
    gaxm::ScriptEnvironmentTestUtil env;
    hlzi::MemoryBundle             &native = *env.memoryBundle();
    EXPECT_EQ("Native$MemoryBundle",
              env.evaluate("Object.getPrototypeOf(kernel.memoryBundle)"
                           ".constructor.name"));
    env.evaluate("var mb = kernel.memoryBundle;"
                 "var bundle = mb.bundle;"
                 "var b = kernel.Blob(); b.setFromText('first');"
                 "mb.set('a.js', b);");
    EXPECT_EQ("true", env.evaluate("String(mb.bundle === bundle)"));
    EXPECT_EQ("Native$BundleAdapter",
              env.evaluate("Object.getPrototypeOf(bundle).constructor.name"));
    EXPECT_EQ("first", item(native, "a.js"));
    EXPECT_EQ("true first",
              env.evaluate("bundle.hasResource('a.js') + ' ' + "
                           "bundle.loadResource('a.js').peekAllText()"));

    // Replaced under the same name: the bundle object sees the new bytes.
    env.evaluate("var c = kernel.Blob(); c.setFromText('second');"
                 "mb.set('a.js', c);");
    EXPECT_EQ("second", env.evaluate("bundle.loadResource('a.js')"
                                     ".peekAllText()"));
    EXPECT_EQ(1, native.numItems());

    // Removing a name never set does nothing; removing the item drops it.
    EXPECT_EQ("null", attempt(env, "mb.remove('other.js')"));
    EXPECT_EQ(1, native.numItems());
    env.evaluate("mb.remove('a.js')");
    EXPECT_EQ("false", env.evaluate("String(bundle.hasResource('a.js'))"));
    EXPECT_EQ(0, native.numItems());
}

TEST(MemoryBundleTest, ItemKeepsItsLengthWhenTheScriptBlobGrows)
{
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("var b = kernel.Blob(); b.setFromText('abc');"
                 "kernel.memoryBundle.set('x', b);"
                 "b.appendBytes([100, 101]);");
    EXPECT_EQ("5", env.evaluate("String(b.numBytes())"));
    EXPECT_EQ("abc", item(*env.memoryBundle(), "x"));
    EXPECT_EQ("3", env.evaluate("String(kernel.memoryBundle.bundle"
                                ".loadResource('x').numBytes())"));
}

TEST(MemoryBundleTest, ItemSharesTheBlobsBuffers)
{
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        gaxa::Blob::create(&env.engine(), &env.blobBufferFactory(), nullptr);
    gaxa::Blob *blob = gaxa::Blob::fromObject(object.get());
    kuwb::BlobUtil::appendBytes(blob->data(), "shared", 6);
    env.setGlobal("b", object.get());
    env.evaluate("kernel.memoryBundle.set('x', b)");
    kuwb::Blob stored;
    ASSERT_EQ(0, env.memoryBundle()->loadItem(&stored, "x"));
    ASSERT_EQ(1, stored.numBuffers());
    EXPECT_EQ(blob->data()->buffer(0).data(), stored.buffer(0).data());
    EXPECT_EQ(6, stored.length());
}

TEST(MemoryBundleTest, BadArgumentsStoreNothing)
{
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("var b = kernel.Blob(); b.setFromText('x');");
    struct Case {
        const char *d_call;
        const char *d_error;
    } cases[] = {
        {"kernel.memoryBundle.set('a', 'text')",
         "Type Error: expected 'gaxa::Blob', but received 'string' from "
         "arguments[1]"},
        {"kernel.memoryBundle.set('a')",
         "Type Error: expected 'gaxa::Blob', but received 'undefined' from "
         "arguments[1]"},
        {"kernel.memoryBundle.set(5, b)",
         "Type Error: expected 'string', but received 'integer' from "
         "arguments[0]"},
        {"kernel.memoryBundle.remove({})",
         "Type Error: expected 'string', but received"},
        {"kernel.memoryBundle.set.call({}, 'a', b)",
         "Type Error: expected 'gaxa::MemoryBundle', but received 'bad 'this' "
         "argument' from thisArgument"},
    };
    for (const Case &c : cases) {
        const std::string outcome = attempt(env, c.d_call);
        EXPECT_EQ(0u, outcome.find(std::string("threw ") + c.d_error))
            << c.d_call << ": " << outcome;
    }
    EXPECT_EQ(0, env.memoryBundle()->numItems());
}

TEST(MemoryBundleTest, CollectedAdapterLeavesTheBundleToItsOwners)
{
    gaxm::ScriptEnvironmentTestUtil env;
    std::weak_ptr<hlzi::MemoryBundle> watch = env.memoryBundle();
    {
        auto bundle = std::make_shared<hlzi::MemoryBundle>();
        watch       = bundle;
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::MemoryBundle::create(&env.engine(), nullptr,
                                       kyrma::ManagedPtrUtil::share(bundle),
                                       &env.objectFactory());
        env.setGlobal("own", object.get());
        object.reset();
        env.evaluate("var b = kernel.Blob(); b.setFromText('kept');"
                     "own.set('k', b); var ownBundle = own.bundle;");
        EXPECT_EQ(2, watch.use_count());  // here, and the adapter's share
        env.evaluate("own = undefined; b = undefined;");
        env.collectGarbage();
        EXPECT_EQ(2, watch.use_count());  // the Bundle object holds it
        EXPECT_EQ("kept", item(*bundle, "k"));
        EXPECT_EQ("kept", env.evaluate("ownBundle.loadResource('k')"
                                       ".peekAllText()"));
        env.evaluate("ownBundle = undefined");
        env.collectGarbage();
        EXPECT_EQ(1, watch.use_count());
        EXPECT_EQ("kept", item(*bundle, "k"));
    }
    EXPECT_TRUE(watch.expired());
}

}  // close unnamed namespace
}  // close namespace gaxa_memorybundle_test
