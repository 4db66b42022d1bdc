#ifndef INCLUDED_KYRMA_DEFAULTALLOCATOR
#define INCLUDED_KYRMA_DEFAULTALLOCATOR

// The process-wide default and global allocator settings.
//
// A null `kyrma::Allocator *` argument anywhere in the system stands for the
// default allocator: the new/delete singleton, built in static storage on
// first use and never destroyed, so that it works during static
// initialisation and until the process ends.  Handing out the default sets a
// "locked" flag that is never cleared.  The global allocator serves objects
// of process lifetime; when unset it is the same singleton.
//
// Thread safety: the accessors take no lock; their first use happens while
// the process is single-threaded.  The setters are meant for start-up.
//
//   Foo::Foo(kyrma::Allocator *basicAllocator)
//   : d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
//   {}

#include <kyrma_allocator.h>

#include <atomic>

namespace kyrma {

class NewDeleteAllocator;

struct DefaultAllocator {
    // Returns the default allocator, installing the new/delete singleton on
    // first use, and sets the locked flag.
    static Allocator *instance()
    {
        Allocator *current = s_default.load(std::memory_order_relaxed);
        if (!current) {
            return installSingleton();
        }
        if (!s_locked.load(std::memory_order_relaxed)) {
            s_locked.store(1, std::memory_order_relaxed);
        }
        return current;
    }

    // Returns `allocator` if not null, else `instance()`.
    static Allocator *orDefault(Allocator *allocator)
    {
        return allocator ? allocator : instance();
    }

    // Returns `allocator` if not null, else the global allocator if set,
    // else the new/delete singleton; never touches the default or the flag.
    static Allocator *orGlobal(Allocator *allocator);

    // The new/delete singleton, built on first use.
    static NewDeleteAllocator *singleton();

    // Installs `allocator` as the global allocator (null: the singleton).
    static void setGlobalAllocator(Allocator *allocator);

    // Replaces the default pointer as it stands, for a scoped guard that
    // saves and restores it; the locked flag is not involved.  Returns the
    // previous pointer (possibly null).
    static Allocator *exchangeDefaultAllocatorRaw(Allocator *allocator);

    // True once the default has been handed out.
    static bool isLocked();

  private:
    static Allocator *installSingleton();

    static std::atomic<Allocator *> s_default;
    static std::atomic<int>         s_locked;
};

}  // namespace kyrma

#endif
