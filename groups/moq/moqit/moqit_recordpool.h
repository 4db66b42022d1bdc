#ifndef INCLUDED_MOQIT_RECORDPOOL
#define INCLUDED_MOQIT_RECORDPOOL

// The pool from which a producer (the engine, the model name manager, an
// endpoint) draws the records it hands across the `moqip` interfaces.  A
// record comes out in a managed pointer whose deleter resets it (its
// `reset()`) and puts it back, wherever and on whichever thread the
// receiver lets go of it.  Batches grow 1, 2, 4, ... 32 records
// (`kemcc::ObjectPool`).
//
// Requires: the pool outlives every record it handed out.
// Thread safety: `getObject` and the deleters from any threads at once.
//
//   moqit::RecordPool<moqit::SubscriberEvent> events;
//   kyrma::ManagedPtr<moqit::SubscriberEvent> e = events.getObject();
//   subscriber->onSubscriberEvent(std::move(e));   // returns when released

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>
#include <kyrma_managedptr.h>

namespace kyrma { class Allocator; }

namespace moqit {

template <class RECORD>
class RecordPool {
  public:
    // Records made with `allocator` (null: the default); the pool's
    // memory comes from it too.
    explicit RecordPool(kyrma::Allocator *allocator = nullptr)
    : d_pool(-1, allocator)
    {
    }

    RecordPool(const RecordPool &) = delete;
    RecordPool &operator=(const RecordPool &) = delete;

    // A record at its defaults, returned to this pool when released.
    kyrma::ManagedPtr<RECORD> getObject()
    {
        return kyrma::ManagedPtr<RECORD>(d_pool.getObject(), this, &release);
    }

    // Records made so far, and those now in the pool.
    int numObjects() const { return d_pool.numObjects(); }
    int numAvailableObjects() const { return d_pool.numAvailableObjects(); }

  private:
    static void release(void *record, void *pool)
    {
        static_cast<RecordPool *>(pool)->d_pool.releaseObject(
                                                 static_cast<RECORD *>(record));
    }

    kemcc::ObjectPool<RECORD,
                      kemcc::ObjectPoolFunctors::DefaultCreator,
                      kemcc::ObjectPoolFunctors::Reset<RECORD>>
        d_pool;
};

}  // namespace moqit

#endif
