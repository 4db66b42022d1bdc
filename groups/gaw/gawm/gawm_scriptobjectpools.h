#ifndef INCLUDED_GAWM_SCRIPTOBJECTPOOLS
#define INCLUDED_GAWM_SCRIPTOBJECTPOOLS

// The pools of script blobs and stopwatches that the terminal application
// keeps, and the three object-factory creators it registers: scripts make
// many short-lived Blob and Stopwatch objects, so the factory draws them
// from shared pools, and a pooled object goes back to its pool when the
// script collector lets go of it instead of being destroyed.  The DateTz
// creator makes a new object each time.
//
// - The blob pool empties a returned blob (`removeAll`); the stopwatch
//   pool leaves a returned stopwatch as it is.  Both grow by 1, 2, 4, 8,
//   16, 32 objects, then 32 at a time, built in the pool's memory with the
//   pool's allocator.
// - A pooled object handed out again is usable: an object its script
//   disposed before it went back is undisposed and added back to its
//   registry; a stopwatch is pointed at its own embedded stopwatch again
//   and zeroed (no accumulated time, not running), as a new one would be.
// - The creators are registered under the run-time type names of
//   `gaxa::Blob`, `gaxa::DateTz` and `gaxa::Stopwatch`, in this order; each
//   wraps its object as a script object of the factory's engine (a wrap the
//   engine refuses ends the process) from the call context's allocator.
//
// Requires: the engine, the blob buffer factory and the environment
// information outlive the pools and the factory; every object of a pool is
// back (the engine disposed) before the pool goes.  Thread safety: objects
// may go back to their pools from any thread; creation on the script
// thread.
//
//   kyrma::ManagedPtr<ScriptObjectPools::BlobPool> blobs =
//       ScriptObjectPools::createBlobPool(engine, blobBufferFactory, a);
//   kyrma::ManagedPtr<ScriptObjectPools::StopwatchPool> stopwatches =
//       ScriptObjectPools::createStopwatchPool(engine, a);
//   ScriptObjectPools::registerCreators(&factory, blobs.get(),
//                                       stopwatches.get(), envInfo);

#include <kemcc_objectpoolfunctors.h>
#include <kemcc_sharedobjectpool.h>

#include <kyrma_managedptr.h>

namespace gaxa {
class Blob;
class DateTz;
class Stopwatch;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class EnvInfo;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
}

namespace gawm {

struct ScriptObjectPools {
    typedef kemcc::SharedObjectPool<gaxa::Blob,
                                    kemcc::ObjectPoolFunctors::RemoveAll<gaxa::Blob> >
        BlobPool;
    typedef kemcc::SharedObjectPool<gaxa::Stopwatch,
                                    kemcc::ObjectPoolFunctors::Nil<gaxa::Stopwatch> >
        StopwatchPool;

    // A pool of blobs of `engine` whose buffers come from
    // `blobBufferFactory`; pool and blobs in `allocator` (null: default).
    static kyrma::ManagedPtr<BlobPool> createBlobPool(
                                  zukp::Engine            *engine,
                                  kuwb::BlobBufferFactory *blobBufferFactory,
                                  kyrma::Allocator        *allocator);

    // A pool of stopwatches of `engine`, each measuring its own embedded
    // stopwatch; pool and stopwatches in `allocator` (null: default).
    static kyrma::ManagedPtr<StopwatchPool> createStopwatchPool(
                                                zukp::Engine     *engine,
                                                kyrma::Allocator *allocator);

    // A blob from `pool`, ready for use; releasing the pointer (or the
    // engine's collection of its wrapper) gives it back.  The holder of the
    // shared reference comes from `allocator` (null: default).
    static kyrma::ManagedPtr<gaxa::Blob> createBlob(BlobPool         *pool,
                                                    kyrma::Allocator *allocator);

    // A stopwatch from `pool`, ready for use and zeroed; as `createBlob`.
    static kyrma::ManagedPtr<gaxa::Stopwatch> createStopwatch(
                                               StopwatchPool    *pool,
                                               kyrma::Allocator *allocator);

    // A new DateTz of `engine` in `allocator` (null: default) holding the
    // default date-time, whose zone names come from `envInfo`'s time zone
    // (null: none).
    static kyrma::ManagedPtr<gaxa::DateTz> createDateTz(
                                                 zukp::Engine     *engine,
                                                 lazp::EnvInfo    *envInfo,
                                                 kyrma::Allocator *allocator);

    // Registers the three creators on `factory` (see the class comment).
    static void registerCreators(zuki::ObjectFactory *factory,
                                 BlobPool            *blobPool,
                                 StopwatchPool       *stopwatchPool,
                                 lazp::EnvInfo       *envInfo);
};

}  // namespace gawm

#endif
