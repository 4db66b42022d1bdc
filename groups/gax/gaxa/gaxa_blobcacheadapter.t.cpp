/*
 * Checks the script-facing blob cache, mostly by evaluating script text in a fresh environment for
 * each test and comparing the first line of the outcome. Where script text cannot show the effect,
 * the tests go native: they compare buffer addresses, record the allocator a creator receives, or
 * read the process's memory map. Several tests build a second adapter over the environment's own
 * cache, so that blobs stored through the kernel's object are looked up with another factory or
 * allocator.
 */
#include <gaxa_blobcacheadapter.h>

#include <gaxa_blob.h>
#include <gaxi_blobcache.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>
#include <zuki_objectfactory.h>
#include <zukp_context.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_typenameutil.h>

#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kemma_localsequentialallocator.h>
#include <kems_filesystemutil.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef kems::FilesystemUtil                  Fs;

// The outcome's first line (an error's stack left out).
std::string eval(gaxm::ScriptEnvironmentTestUtil *env, const std::string &s)
{
    const std::string text = env->evaluate(s);
    // Without a newline, find gives npos and substr keeps the whole text, so one-line outcomes
    // pass through unchanged.
    return text.substr(0, text.find('\n'));
}

// Whether this process maps the file `path`.
bool isMapped(const std::string &path)
{
    // The map is read afresh on each call, so calls before and after an unmapping can differ. The
    // match is a plain substring search, which needs a path that no other mapped file's name
    // contains.
    std::ifstream     maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(path) != std::string::npos;
}

// A new Blob script object holding `text`.
ObjectPtr newBlob(gaxm::ScriptEnvironmentTestUtil *env, const std::string &text)
{
    // The Blob starts empty and takes its buffers from the environment's factory, so `env` has to
    // outlive the returned object.
    ObjectPtr object = gaxa::Blob::create(&env->engine(),
                                          &env->blobBufferFactory(), nullptr);
    kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(object.get())->data(),
                                text.data(), int(text.size()));
    return object;
}

TEST(BlobCacheAdapterTest, ClassAndMethodsInOrder)
{
    // Methods sit on the prototype, not on the object itself, hence getPrototypeOf. Every
    // prototype also lists 'constructor', which is filtered out before sorting.
    gaxm::ScriptEnvironmentTestUtil env;
    // The blueprint keeps its members by name, so the order the engine
    // lists is its own; the set is what matters.
    EXPECT_EQ("add,clear,lookup,remove",
              eval(&env, "Object.getOwnPropertyNames(Object.getPrototypeOf("
                         "kernel.blobCache)).filter(n => n !== 'constructor')"
                         ".sort().join()"));
    // One object for the process, not registered with a module.
    EXPECT_EQ("true", eval(&env, "kernel.blobCache === kernel.blobCache"));
}

// The steps share one cache, so each expectation builds on the entries left by the steps before
// it. In the replacement step 'second' has 6 bytes and 6 / 6 prints 1; had the bytes been appended
// to 'abc', 9 / 6 would print 1.5.
TEST(BlobCacheAdapterTest, AddLookupRemoveClear)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // String() turns the null into text inside the script, so the check does not depend on how the
    // environment prints a null.
    EXPECT_EQ("null", eval(&env, "String(kernel.blobCache.lookup('k'))"));
    // The last lookup asks for 'K' while the entry is 'k': keys differ by case, and the resulting
    // null joins the string as "null".
    EXPECT_EQ("3 abc null",
              eval(&env, "var b = kernel.Blob(); b.setFromText('abc');"
                         "kernel.blobCache.add(b, 'k');"
                         "var l = kernel.blobCache.lookup('k');"
                         "l.numBytes() + ' ' + l.peekAllText() + ' '"
                         "+ kernel.blobCache.lookup('K')"));
    // Each lookup is a new object; consuming one leaves the cache whole.
    EXPECT_EQ("false abc 3",
              eval(&env, "var x = kernel.blobCache.lookup('k'),"
                         "    y = kernel.blobCache.lookup('k');"
                         "(x === y) + ' ' + x.consumeAllText() + ' '"
                         "+ kernel.blobCache.lookup('k').numBytes()"));
    // A second add under one key keeps only the second blob.
    EXPECT_EQ("second 1",
              eval(&env, "var c = kernel.Blob(); c.setFromText('second');"
                         "kernel.blobCache.add(c, 'k');"
                         "kernel.blobCache.lookup('k').peekAllText() + ' '"
                         "+ kernel.blobCache.lookup('k') .numBytes() / 6"));
    // The empty key is a key like any other.
    EXPECT_EQ("empty",
              eval(&env, "var e = kernel.Blob(); e.setFromText('empty');"
                         "kernel.blobCache.add(e, '');"
                         "kernel.blobCache.lookup('').peekAllText()"));
    // Two entries: 'k', whose replacement added none, and the empty key.
    EXPECT_EQ(2u, env.blobCache().numBlobs());
    // Removing an absent key and clearing report nothing.
    EXPECT_EQ("null null",
              eval(&env, "kernel.blobCache.remove('absent') + ' '"
                         "+ kernel.blobCache.remove('k')"));
    // Only 'k' went; removing 'absent' changed nothing, and the entry under the empty key remains.
    EXPECT_EQ(1u, env.blobCache().numBlobs());
    EXPECT_EQ("null", eval(&env, "String(kernel.blobCache.lookup('k'))"));
    // A call without a value prints as "[nil]" when it is the whole outcome, but reads "null" when
    // joined to a string, as with remove above.
    EXPECT_EQ("[nil]", eval(&env, "kernel.blobCache.clear()"));
    EXPECT_EQ(0u, env.blobCache().numBlobs());
    // Clearing a cache that is already empty succeeds in the same way.
    EXPECT_EQ("[nil]", eval(&env, "kernel.blobCache.clear()"));
}

TEST(BlobCacheAdapterTest, BadArgumentsAndThisStoreNothing)
{
    gaxm::ScriptEnvironmentTestUtil env;
    for (const char *call :
         {"kernel.blobCache.add('text', 'k')", "kernel.blobCache.add()",
          "kernel.blobCache.add(kernel.Blob())",
          "kernel.blobCache.add(kernel.Blob(), 7)",
          "kernel.blobCache.add(kernel.Stopwatch(), 'k')",
          "kernel.blobCache.lookup(1)", "kernel.blobCache.remove()"}) {
        // Position 0 means the outcome starts with "error "; text that merely contains the word
        // further on would not pass.
        EXPECT_EQ(0u, eval(&env, call).find("error ")) << call;
    }
    // Checked once after all the calls, so an entry left by any one of them would show here.
    EXPECT_EQ(0u, env.blobCache().numBlobs());
    const char *const prefix = "Type Error: expected '";
    // The expected class follows the binding: methods bound to the adapter name the adapter, those
    // bound to the cache name the cache.
    const struct {
        const char *d_method;
        const char *d_class;
    } methods[] = {{"add", "gaxa::BlobCacheAdapter"},
                   {"clear", "gaxi::BlobCache"},
                   {"remove", "gaxi::BlobCache"},
                   {"lookup", "gaxa::BlobCacheAdapter"}};
    // Each method is called with a Blob as 'this'. For remove and lookup the first argument is a
    // Blob too, where a key belongs, yet the error names thisArgument: 'this' is checked before
    // the arguments.
    for (const auto &m : methods) {
        EXPECT_EQ(prefix + std::string(m.d_class)
                      + "', but received 'bad 'this' argument' from "
                        "thisArgument",
                  eval(&env, std::string("var r; try { Object.getPrototypeOf("
                                         "kernel.blobCache).")
                                 + m.d_method
                                 + ".call(kernel.Blob(), kernel.Blob(), 'k')"
                                   " } catch (e) { r = e.message } r"))
            << m.d_method;
    }
}

TEST(BlobCacheAdapterTest, LookupSharesTheCachedBuffers)
{
    gaxm::ScriptEnvironmentTestUtil env;
    ObjectPtr  source = newBlob(&env, "shared bytes");
    // Points into the Blob hosted by `source`, so `source` must stay alive for the comparisons
    // below.
    kuwb::Blob *bytes = gaxa::Blob::fromObject(source.get())->data();
    env.setGlobal("b", source.get());
    eval(&env, "kernel.blobCache.add(b, 'k')");
    const kuwb::Blob *cached = env.blobCache().lookup("k");
    ASSERT_NE(nullptr, cached);
    // Equal addresses prove that the buffer is shared; comparing contents could not tell a share
    // from a copy.
    EXPECT_EQ(bytes->buffer(0).data(), cached->buffer(0).data());

    // A second adapter over the same cache, made so that lookup can be called natively with a
    // context the test can inspect.
    ObjectPtr adapterObject = gaxa::BlobCacheAdapter::create(
        &env.engine(), nullptr, &env.blobCache(), &env.objectFactory());
    // The cast gives null if the hosted object is of another class, which the assertion below
    // catches before use.
    auto *adapter =
        dynamic_cast<gaxa::BlobCacheAdapter *>(adapterObject->hostedObject());
    ASSERT_NE(nullptr, adapter);
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    ObjectPtr                            found = adapter->lookup(&context, "k");
    ASSERT_TRUE(found);
    const kuwb::Blob *data = gaxa::Blob::fromObject(found.get())->data();
    // "shared bytes" is 6 + 1 + 5 = 12 characters.
    EXPECT_EQ(12, data->length());
    EXPECT_EQ(bytes->buffer(0).data(), data->buffer(0).data());
    EXPECT_FALSE(adapter->lookup(&context, "none"));
    // An absent key is an empty result without an error, which sets it apart from a creator that
    // failed.
    EXPECT_FALSE(context.hasError());
}

TEST(BlobCacheAdapterTest, LookupWithoutABlobCreatorFailsTheCall)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // A factory with nothing registered. The blob is stored through the kernel's adapter and
    // looked up through `c`, which shares the cache but uses this factory.
    zuki::ObjectFactory             empty(&env.engine());
    ObjectPtr adapterObject = gaxa::BlobCacheAdapter::create(
        &env.engine(), nullptr, &env.blobCache(), &empty);
    env.setGlobal("c", adapterObject.get());
    eval(&env, "var b = kernel.Blob(); b.setFromText('x');"
               "kernel.blobCache.add(b, 'k')");
    // The missing creator matters only on a hit: an absent key still gives null here.
    EXPECT_EQ("null", eval(&env, "String(c.lookup('absent'))"));
    EXPECT_EQ("error 1: Uncaught Error: No creator is registered for "
                  + std::string(zuku::TypeNameUtil::name<gaxa::Blob>()),
              eval(&env, "c.lookup('k')"));
}

TEST(BlobCacheAdapterTest, LookupBlobsComeFromTheirTag)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    if (mefma::TaggedAllocatorUtil::verbosity() < 1) {
        GTEST_SKIP() << "tagging is off at this verbosity";
    }
    // The store outlives the environment that frees into it.
    mefp::CountingTaggedAllocatorStore store;
    gaxm::ScriptEnvironmentTestUtil    env;
    // Set by the creator below to the allocator its context carries, for comparison with the
    // store's own.
    kyrma::Allocator                  *seen = nullptr;
    // Lookups hand the creator a context over the allocator to use.
    env.objectFactory().registerFactory(
        zuku::TypeNameUtil::name<gaxa::Blob>(),
        [&](zukt::CallContext *context) {
            seen = context->allocator();
            return gaxa::Blob::create(&env.engine(), &env.blobBufferFactory(),
                                      context->allocator());
        });
    // The store is passed as the adapter's allocator, since lookup derives the "lookup-blobs"
    // allocator from the adapter's own.
    ObjectPtr adapterObject = gaxa::BlobCacheAdapter::create(
        &env.engine(), &store, &env.blobCache(), &env.objectFactory());
    // newBlob calls Blob::create directly and not the factory, so making the source blob leaves
    // `seen` null.
    ObjectPtr blob = newBlob(&env, "x");
    env.setGlobal("c", adapterObject.get());
    env.setGlobal("b", blob.get());
    EXPECT_EQ("1", eval(&env, "c.add(b, 'k'); c.lookup('k').numBytes()"));
    EXPECT_EQ(static_cast<kyrma::Allocator *>(
                  store.countingAllocator("lookup-blobs")),
              seen);
    // The total counts bytes ever allocated under the tag, so it stays above zero even if some
    // were freed since.
    EXPECT_GT(store.numBytesTotal("lookup-blobs"), 0);
}

TEST(BlobCacheAdapterTest, CachedMappedFileStaysMappedUntilRemoved)
{
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/gaxa_blobcache_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content(8192, 'm');
    ASSERT_EQ(ssize_t(content.size()),
              ::write(fd, content.data(), content.size()));
    void *address = nullptr;
    ASSERT_EQ(0, Fs::map(fd, &address, 0, content.size(), Fs::e_MAP_READ));
    ::close(fd);  // the mapping outlives the descriptor
    ASSERT_TRUE(isMapped(path));
    {
        gaxm::ScriptEnvironmentTestUtil env;
        {
            // A Blob over the mapping, as mapping a file into a blob makes
            // one: the last sharer of the buffer unmaps it.
            ObjectPtr object = gaxa::Blob::create(
                &env.engine(), &env.blobBufferFactory(), nullptr);
            const std::size_t size = content.size();
            // The deleter keeps its own copy of the size, because it runs long after this scope
            // has ended.
            std::shared_ptr<char> mapped(static_cast<char *>(address),
                                         [size](char *p) {
                                             Fs::unmap(p, size);
                                         });
            // Moving gives the local's share to the buffer, so from here the blobs that list this
            // buffer decide when the file is unmapped.
            gaxa::Blob::fromObject(object.get())->data()->appendDataBuffer(
                kuwb::BlobBuffer(std::move(mapped), int(size)));
            // The global keeps the Blob reachable once `object` goes out of scope.
            env.setGlobal("m", object.get());
        }
        EXPECT_EQ("8192", eval(&env, "kernel.blobCache.add(m, 'file');"
                                     "m.numBytes()"));
        // Dropping the global and collecting takes away the script's Blob, so the cache's entry is
        // what holds the mapping in the next check.
        env.setGlobal("m", nullptr);
        env.collectGarbage();
        EXPECT_TRUE(isMapped(path)) << "the cache keeps the mapping";
        EXPECT_EQ("8192", eval(&env, "kernel.blobCache.lookup('file')"
                                     ".numBytes()"));
        env.collectGarbage();
        // The Blob made by the lookup above was a further sharer; its collection must not take the
        // cache's share with it.
        EXPECT_TRUE(isMapped(path));
        eval(&env, "kernel.blobCache.remove('file')");
        // Collecting once more ends script Blobs that might still share the buffer, leaving the
        // removed entry as the last thing that could have held it.
        env.collectGarbage();
        EXPECT_FALSE(isMapped(path)) << "removed: nothing shares it";
    }
    ::unlink(path);
}

TEST(BlobCacheAdapterTest, EntriesReachEveryApplicationOfTheEngine)
{
    gaxm::ScriptEnvironmentTestUtil env;
    EXPECT_EQ("[nil]",
              eval(&env, "var b = kernel.Blob(); b.setFromText('from one');"
                         "kernel.blobCache.add(b, 'shared')"));
    // A second application: its own context over the same kernel module.
    kyrma::ManagedPtr<zukp::Context> other = env.engine().createContext();
    // Declared before `ignored` and `call`, which draw on it, so that it is destroyed after them.
    kemma::LocalSequentialAllocator<2048> arena;
    kemd::ManagedDatum                    ignored(&arena);
    // The kernel object travels as a user-defined datum tagged as a script object; both contexts
    // then reach the same blobCache. The call's result is not looked at.
    other->setGlobal("kernel",
                     kemd::Datum::createUdt(env.kernel().scriptObject(),
                                            zukt::ScriptValue::e_SCRIPT_OBJECT),
                     &ignored);
    zukt::CallContext call(&arena);
    kyrma::ManagedPtr<zukp::Script> script = env.engine().compileScript(
        &call, "kernel.blobCache.lookup('shared').peekAllText()", "two.js");
    ASSERT_TRUE(script);
    const kemd::Datum value = script->run(&call, other.get());
    ASSERT_FALSE(call.hasError());
    // theString may be called only on a string datum, so the type is asserted first.
    ASSERT_EQ(kemd::Datum::e_STRING, value.type());
    EXPECT_EQ("from one", std::string(value.theString()));
}

}  // namespace
