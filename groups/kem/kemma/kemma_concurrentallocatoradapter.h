#ifndef INCLUDED_KEMMA_CONCURRENTALLOCATORADAPTER
#define INCLUDED_KEMMA_CONCURRENTALLOCATORADAPTER

// Makes any allocator safe to share between threads by running both
// operations under one mutex (the caller's; null means no locking).
//
//   kyrmt::Mutex mutex;
//   kemma::ConcurrentAllocatorAdapter shared(&mutex, &pool);
//   void *p = shared.allocate(64);   // from any thread

#include <kyrma_allocator.h>

namespace kyrmt { class Mutex; }

namespace kemma {

class ConcurrentAllocatorAdapter : public kyrma::Allocator {
  public:
    // `mutex` (may be null) and `basicAllocator` must outlive this object.
    explicit ConcurrentAllocatorAdapter(kyrmt::Mutex     *mutex,
                                        kyrma::Allocator *basicAllocator =
                                                                    nullptr);
    ConcurrentAllocatorAdapter(const ConcurrentAllocatorAdapter &) = delete;
    ConcurrentAllocatorAdapter &operator=(const ConcurrentAllocatorAdapter &)
                                                                     = delete;
    ~ConcurrentAllocatorAdapter() override;

    void *allocate(size_type size) override;
    void deallocate(void *address) override;

  private:
    kyrmt::Mutex     *d_mutex_p;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
