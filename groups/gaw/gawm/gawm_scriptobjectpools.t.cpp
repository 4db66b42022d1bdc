/*
 * Exercises the pools that hand out script blobs and stopwatches, and the factory that draws on
 * them. Each test takes an object through ScriptObjectPools, lets it go and takes another, then
 * compares addresses and pool counts to tell re-use from new construction. What an object must
 * look like on re-use is checked too: emptied or zeroed, and no longer disposed. The last test
 * reaches the pools through the factory, where a pooled object returns only once its script
 * wrapper has been collected.
 */
#include <gawm_scriptobjectpools.h>

#include <gawm_testhost.h>

#include <gaxa_blob.h>
#include <gaxa_datetz.h>
#include <gaxa_stopwatch.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <kuwb_blobutil.h>
#include <kyrma_testallocator.h>

#include <zukp_disposablesregistry.h>

#include <gtest/gtest.h>

#include <new>

#include <memory>
#include <string>
#include <vector>

namespace {

using gawm::ScriptObjectPools;

// Holds one engine, one pool of each kind and one factory for each test. Members are destroyed in
// reverse order of declaration, so the factory goes before the pools whose addresses its creators
// were given, and the pools go before the environment that owns the engine.
class ScriptObjectPoolsTest : public ::testing::Test {
  protected:
    ScriptObjectPoolsTest()
    : d_blobs(ScriptObjectPools::createBlobPool(
          &d_env.engine(), &d_env.blobBufferFactory(), &d_ta))
    , d_stopwatches(
          ScriptObjectPools::createStopwatchPool(&d_env.engine(), &d_ta))
    , d_factory(&d_env.engine(), &d_ta)
    {
        // The creators get plain addresses of the pools and of d_info, not ownership, so all three
        // must outlive the factory's use.
        ScriptObjectPools::registerCreators(&d_factory, d_blobs.get(),
                                            d_stopwatches.get(), &d_info);
    }

    ~ScriptObjectPoolsTest() override
    {
        // Every script object goes (and its pooled object back) before the
        // pools do.
        d_env.collectGarbage();
    }

    // Makes an object by type name as a script's request would, with a call context that lives
    // only for this call. The outcome of the creation is not looked at here, so it is for the
    // caller to test the returned pointer.
    kyrma::ManagedPtr<zukp::ScriptObject> create(std::string_view typeName)
    {
        zukt::CallContext                     context(&d_ta);
        kyrma::ManagedPtr<zukp::ScriptObject> object;
        d_factory.create(&object, &context, typeName);
        return object;
    }

    kyrma::TestAllocator                              d_ta;
    gaxm::ScriptEnvironmentTestUtil                   d_env;
    gawm::TestEnvInfo                                 d_info;
    kyrma::ManagedPtr<ScriptObjectPools::BlobPool>      d_blobs;
    kyrma::ManagedPtr<ScriptObjectPools::StopwatchPool> d_stopwatches;
    zuki::ObjectFactory                               d_factory;
};

TEST_F(ScriptObjectPoolsTest, TheFirstBlobsComeInBatchesOfOneThenTwo)
{
    // Building the pool makes no blob; the first request does.
    EXPECT_EQ(0, d_blobs->numObjects());
    kyrma::ManagedPtr<gaxa::Blob> first =
        ScriptObjectPools::createBlob(d_blobs.get(), &d_ta);
    EXPECT_EQ(1, d_blobs->numObjects());
    kyrma::ManagedPtr<gaxa::Blob> second =
        ScriptObjectPools::createBlob(d_blobs.get(), &d_ta);
    // `first` is still held, so the second request finds nothing available and a batch of two is
    // built: 1 + 2 = 3.
    EXPECT_EQ(3, d_blobs->numObjects());
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(&d_env.blobBufferFactory(), first->factory());
}

TEST_F(ScriptObjectPoolsTest, AReleasedBlobComesBackEmptyAndUndisposed)
{
    kyrma::ManagedPtr<gaxa::Blob> blob =
        ScriptObjectPools::createBlob(d_blobs.get(), &d_ta);
    // Kept to recognise the object later; it is compared, not dereferenced, while the blob is back
    // in the pool.
    gaxa::Blob *address = blob.get();
    kuwb::BlobUtil::appendBytes(blob->data(), "hello", 5);
    ASSERT_EQ(5, blob->numBytes());
    blob.reset();
    // The only blob built so far is back, so the next request has just this one to give.
    EXPECT_EQ(1, d_blobs->numAvailableObjects());

    blob = ScriptObjectPools::createBlob(d_blobs.get(), &d_ta);
    EXPECT_EQ(address, blob.get()) << "the same object, taken again";
    EXPECT_EQ(0, blob->numBytes());

    // Disposed by its script, then released.
    kuwb::BlobUtil::appendBytes(blob->data(), "again", 5);
    blob->dispose();
    ASSERT_TRUE(blob->isDisposed());
    blob.reset();
    blob = ScriptObjectPools::createBlob(d_blobs.get(), &d_ta);
    EXPECT_EQ(address, blob.get());
    EXPECT_FALSE(blob->isDisposed());
    EXPECT_EQ(0, blob->numBytes());
}

// A registry that counts what it hears.
struct CountingRegistry : zukp::DisposablesRegistry {
    void add(zukp::Disposable *) override { ++d_added; }
    void remove(zukp::Disposable *) override { ++d_removed; }
    int d_added   = 0;
    int d_removed = 0;
};

TEST_F(ScriptObjectPoolsTest, ADisposedPooledBlobIsRegisteredAgain)
{
    // Declared outside the block so that it outlives the pool and the blob, which hold its
    // address.
    CountingRegistry registry;
    {
        // A pool whose blobs belong to a registry.
        zukp::Engine            *engine  = &d_env.engine();
        kuwb::BlobBufferFactory *factory = &d_env.blobBufferFactory();
        // The pool calls this to construct a blob in memory it supplies. The lambda captures by
        // reference, so the engine, factory and registry must stay in scope as long as the pool
        // can still build blobs.
        ScriptObjectPools::BlobPool pool(
            [&](void *address, kyrma::Allocator *a) {
                ::new (address) gaxa::Blob(engine, factory, &registry, a);
            },
            &d_ta);
        kyrma::ManagedPtr<gaxa::Blob> blob =
                                  ScriptObjectPools::createBlob(&pool, &d_ta);
        // Counted from the blob's construction, before anything is disposed.
        EXPECT_EQ(1, registry.d_added);
        gaxa::Blob *address = blob.get();
        blob->dispose();
        EXPECT_EQ(1, registry.d_removed);
        blob.reset();

        blob = ScriptObjectPools::createBlob(&pool, &d_ta);
        ASSERT_EQ(address, blob.get());
        EXPECT_FALSE(blob->isDisposed());
        // One add from construction and one from re-use after disposal make 2.
        EXPECT_EQ(2, registry.d_added) << "registered again";
        EXPECT_EQ(&registry, blob->registry());
        EXPECT_EQ(&d_env.blobBufferFactory(), blob->factory());

        blob.reset();
        blob = ScriptObjectPools::createBlob(&pool, &d_ta);
        // This time the blob was released without dispose(), so it never left the registry. A
        // further add would register it twice, hence the count stays at 2.
        EXPECT_EQ(2, registry.d_added) << "one not disposed is handed out as is";
    }
}

TEST_F(ScriptObjectPoolsTest, APooledStopwatchIsHandedOutZeroedAndMeasuringItself)
{
    kyrma::ManagedPtr<gaxa::Stopwatch> stopwatch =
        ScriptObjectPools::createStopwatch(d_stopwatches.get(), &d_ta);
    gaxa::Stopwatch *address = stopwatch.get();
    EXPECT_EQ(stopwatch->stopwatch(), stopwatch->native());
    // Start, stop and start again leave both some measured time and a running state, so the checks
    // after re-use cover the two separately.
    stopwatch->stopwatch()->start();
    stopwatch->stopwatch()->stop();
    stopwatch->stopwatch()->start();
    ASSERT_TRUE(stopwatch->stopwatch()->isRunning());
    stopwatch.reset();  // the Nil resetter: it goes back as it was

    stopwatch = ScriptObjectPools::createStopwatch(d_stopwatches.get(), &d_ta);
    ASSERT_EQ(address, stopwatch.get());
    // The release changed nothing, so it is the handing out that has to stop and zero the
    // stopwatch.
    EXPECT_FALSE(stopwatch->stopwatch()->isRunning());
    EXPECT_EQ(0.0, stopwatch->stopwatch()->elapsedTime());

    // Disposal lets go of the measured stopwatch; re-use points it back.
    stopwatch->dispose();
    EXPECT_EQ(nullptr, stopwatch->native());
    stopwatch.reset();
    stopwatch = ScriptObjectPools::createStopwatch(d_stopwatches.get(), &d_ta);
    ASSERT_EQ(address, stopwatch.get());
    EXPECT_FALSE(stopwatch->isDisposed());
    EXPECT_EQ(stopwatch->stopwatch(), stopwatch->native());
}

TEST_F(ScriptObjectPoolsTest, TheFactoryMakesPooledBlobsAndStopwatchesAndNewDates)
{
    for (std::string_view name : {zuku::TypeNameUtil::name<gaxa::Blob>(),
                                  zuku::TypeNameUtil::name<gaxa::DateTz>(),
                                  zuku::TypeNameUtil::name<gaxa::Stopwatch>()}) {
        EXPECT_TRUE(d_factory.hasFactory(name)) << name;
    }

    kyrma::ManagedPtr<zukp::ScriptObject> blob =
        create(zuku::TypeNameUtil::name<gaxa::Blob>());
    ASSERT_TRUE(blob);
    // The blob behind the wrapper; its address is compared again after the wrapper has been
    // collected.
    gaxa::Blob *native = gaxa::Blob::fromObject(blob.get());
    ASSERT_NE(nullptr, native);
    // A count of 1 shows that the factory drew on d_blobs rather than building a blob of its own.
    EXPECT_EQ(1, d_blobs->numObjects());
    kuwb::BlobUtil::appendBytes(native->data(), "abc", 3);

    kyrma::ManagedPtr<zukp::ScriptObject> stopwatch =
        create(zuku::TypeNameUtil::name<gaxa::Stopwatch>());
    ASSERT_TRUE(stopwatch);
    EXPECT_NE(nullptr,
              dynamic_cast<gaxa::Stopwatch *>(stopwatch->hostedObject()));
    EXPECT_EQ(1, d_stopwatches->numObjects());

    kyrma::ManagedPtr<zukp::ScriptObject> date1 =
        create(zuku::TypeNameUtil::name<gaxa::DateTz>());
    kyrma::ManagedPtr<zukp::ScriptObject> date2 =
        create(zuku::TypeNameUtil::name<gaxa::DateTz>());
    ASSERT_TRUE(date1 && date2);
    gaxa::DateTz *d1 = dynamic_cast<gaxa::DateTz *>(date1->hostedObject());
    gaxa::DateTz *d2 = dynamic_cast<gaxa::DateTz *>(date2->hostedObject());
    ASSERT_NE(nullptr, d1);
    EXPECT_NE(d1, d2) << "a new DateTz each time";
    // Its zone is the one the environment information reports when asked.
    d_info.d_zone = "Europe/Oslo";
    // The zone is set after both dates were made, so the check below passes only if the zone is
    // looked up at the time of use and not copied at creation.
    d_env.setGlobal("d", date1.get());
    const std::string time = d_env.evaluate("d.toTimeString()");
    EXPECT_NE(std::string::npos, time.find("(Europe/Oslo)")) << time;

    // Once the collector frees the wrappers, the pooled objects go back
    // (the blob emptied) instead of being destroyed.
    blob.reset();
    stopwatch.reset();
    // Dropping the handles is not enough: the wrappers live on in the engine until a collection
    // runs.
    d_env.collectGarbage();
    EXPECT_EQ(1, d_blobs->numAvailableObjects());
    EXPECT_EQ(1, d_stopwatches->numAvailableObjects());
    blob = create(zuku::TypeNameUtil::name<gaxa::Blob>());
    // The same address as before shows a pooled blob under a new wrapper, and the three bytes of
    // "abc" are gone.
    EXPECT_EQ(native, gaxa::Blob::fromObject(blob.get()));
    EXPECT_EQ(0, native->numBytes());
    EXPECT_FALSE(native->isDisposed()) << "collection disposed it; re-use not";
}

}  // close unnamed namespace
