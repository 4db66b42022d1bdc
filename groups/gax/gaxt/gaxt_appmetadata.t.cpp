/*
 * Checks how metadata stores, copies and prints its values, and how loading finds the current
 * application's. Test allocators show that stored values do not depend on the datum they came
 * from. The loading test installs a small registry for the process and takes it out again, and it
 * calls from both the main thread and a worker because the two take different paths.
 */
#include <gaxt_appmetadata.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>
#include <zukt_scriptvalue.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using gaxt::AppMetadata;
using gaxt::AppMetadataRegistry;

std::string textOf(const kemd::Datum &datum)
{
    return std::string(datum.theString());
}

TEST(AppMetadataTest, SetStoresDeepCopiesAndUndefinedRemoves)
{
    kyrma::TestAllocator ta, scratch;
    {
        AppMetadata metadata(&ta);
        {
            kemd::Datum name =
                kemd::Datum::copyString("a bundle name long enough for a block", &scratch);
            metadata.set("appBundleName", name);
            // The source datum is destroyed before the value is read back, so a shallow copy would
            // be caught here.
            kemd::Datum::destroy(name, &scratch);
        }
        EXPECT_EQ(0, scratch.numBlocksInUse());
        ASSERT_TRUE(metadata.has("appBundleName"));
        EXPECT_EQ("a bundle name long enough for a block",
                  textOf(metadata.get("appBundleName")));
        EXPECT_LT(0, ta.numBlocksInUse()) << "the copy lives in the metadata's allocator";

        metadata.set("n", kemd::Datum::createInteger(5));
        // Setting the same name again replaces its value, so with the bundle name the size comes
        // to 2.
        metadata.set("n", kemd::Datum::createInteger(6));
        EXPECT_EQ(6, metadata.get("n").theInteger());
        EXPECT_EQ(2, metadata.size());

        metadata.set("nil", kemd::Datum::createNull());
        EXPECT_TRUE(metadata.has("nil")) << "null is a value";
        metadata.set("nil", zukt::ScriptValue::undefined());
        // Removing a name that was never set is allowed and changes nothing.
        metadata.set("never", zukt::ScriptValue::undefined());
        EXPECT_FALSE(metadata.has("nil"));
        EXPECT_EQ(nullptr, metadata.find("never"));
        EXPECT_EQ(2, metadata.size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(AppMetadataTest, JsonIsSortedCachedAndRefreshedByChanges)
{
    AppMetadata metadata;
    EXPECT_EQ("{}", metadata.json());
    metadata.set("b", kemd::Datum::copyString("x\"y", nullptr));
    metadata.set("a", kemd::Datum::createBoolean(true));
    // An error datum has no JSON form, so this entry must turn up as null and the rest of the
    // object must stay intact.
    const kemd::Datum error = kemd::Datum::createError(3, "no JSON form", nullptr);
    metadata.set("e", error);
    kemd::Datum::destroy(error, nullptr);
    const std::pmr::string &json = metadata.json();
    EXPECT_EQ("{\"a\":true,\"b\":\"x\\\"y\",\"e\":null}", json);
    EXPECT_EQ(&json, &metadata.json()) << "cached";
    // This clears the cached text inside the object, so the reference taken above no longer shows
    // the earlier text.
    metadata.set("a", zukt::ScriptValue::undefined());
    EXPECT_EQ("{\"b\":\"x\\\"y\",\"e\":null}", metadata.json());
}

TEST(AppMetadataTest, AssignmentCopiesIntoItsOwnAllocator)
{
    kyrma::TestAllocator source, target;
    AppMetadata          to(&target);
    to.set("old", kemd::Datum::createInteger(1));
    {
        AppMetadata from(&source);
        const kemd::Datum text =
            kemd::Datum::copyString("an entry point that needs a block", &source);
        from.set("appEntryPoint", text);
        kemd::Datum::destroy(text, &source);
        // Fills the source's cache, so that the assignment below has a computed text to carry over
        // along with the values.
        from.json();
        to = from;
        EXPECT_EQ(from.json(), to.json());
    }
    // The source is gone and holds no blocks, so what is read from here on must live in the
    // target's own allocator.
    EXPECT_EQ(0, source.numBlocksInUse());
    EXPECT_FALSE(to.has("old"));
    EXPECT_EQ("an entry point that needs a block", textOf(to.get("appEntryPoint")));

    const std::string before(to.json());
    // Going through a reference still hands the operator its own address, which takes the early
    // return; values and text must survive.
    const AppMetadata &self = to;
    to = self;
    EXPECT_EQ(before, std::string(to.json()));
    EXPECT_EQ(1, to.size());

    AppMetadata copy(to, &source);
    EXPECT_EQ(before, std::string(copy.json()));
}

// A registry with one metadata per thread id, as the manager keeps them.
class FakeRegistry : public AppMetadataRegistry {
  public:
    AppMetadata *d_current = nullptr;  // what `current` answers, any thread
    AppMetadata *d_mainEntry = nullptr;
    int          d_mainThread = 0;
    // Counted inside a const method, hence mutable; it tells the tests which of the two paths a
    // load took.
    mutable int  d_lookups = 0;

    AppMetadata *current() const override { return d_current; }
    int lookup(int threadId, AppMetadata *target) const override
    {
        ++d_lookups;
        // An unknown thread and a missing entry both give -1 without touching the target, as the
        // protocol demands.
        if (threadId != d_mainThread || !d_mainEntry) {
            return -1;
        }
        *target = *d_mainEntry;
        return 0;
    }
    int mainThreadId() const override { return d_mainThread; }
};

TEST(AppMetadataTest, LoadCurrentReadsTheMainThreadsMetadata)
{
    AppMetadata appA;
    appA.set("app", kemd::Datum::copyString("A", nullptr));

    AppMetadata result;
    result.loadCurrent();  // no registry
    EXPECT_EQ(0, result.size());

    FakeRegistry registry;
    // Makes the test's own thread the main one, so loads made here read the slot and those of the
    // worker use the lookup.
    registry.d_mainThread = AppMetadataRegistry::currentThreadId();
    AppMetadataRegistry *previous = AppMetadataRegistry::exchangeInstalled(&registry);
    EXPECT_EQ(&registry, AppMetadataRegistry::installed());

    result.loadCurrent();  // main thread, between events
    // With a registry installed but nothing current, the load must leave the result as it was.
    EXPECT_EQ(0, result.size());
    registry.d_current = &appA;
    result.loadCurrent();  // main thread, from the slot
    EXPECT_EQ("A", textOf(result.get("app")));
    // On the main thread the metadata came from the slot, without a single lookup.
    EXPECT_EQ(0, registry.d_lookups);

    AppMetadata onWorker;
    std::thread worker([&] {
        EXPECT_NE(registry.d_mainThread, AppMetadataRegistry::currentThreadId());
        onWorker.loadCurrent();  // no map entry yet: nothing copied
        // Written on the worker without a lock; the test's thread does not touch the registry
        // between starting the worker and joining it.
        registry.d_mainEntry = &appA;
        onWorker.loadCurrent();
    });
    worker.join();
    // Both loads on the worker asked the registry, the one that found nothing as well as the one
    // that copied.
    EXPECT_EQ(2, registry.d_lookups);
    EXPECT_EQ("A", textOf(onWorker.get("app")));

    // The registry is a local object, so it must be uninstalled before it goes out of scope;
    // otherwise the process would keep a dangling pointer. The returned address confirms that it
    // was still the installed one.
    EXPECT_EQ(&registry, AppMetadataRegistry::exchangeInstalled(previous));
}

}  // close unnamed namespace
