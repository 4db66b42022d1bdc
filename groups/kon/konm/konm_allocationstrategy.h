#ifndef INCLUDED_KONM_ALLOCATIONSTRATEGY
#define INCLUDED_KONM_ALLOCATIONSTRATEGY

// How a container of the element model (list, table, choice, choice array)
// manages the memory of its contents.  Bit 0 of a strategy means that the
// container owns a private allocator for its contents (a multipool for
// POOLED, a sequential allocator for SEQUENTIAL), created on the allocator
// it was given and deleted with the container; bit 1 means that element
// destructors are not run, because the memory is reclaimed all at once (by
// the private allocator, or by whoever owns the given allocator).  Values
// nested inside a container are built with the container's strategy with
// bit 0 cleared: they live on the container's contents allocator and own
// none of their own.
//
// Requires: with DIRECT_NO_DESTROY the given allocator must be one whose
// memory its owner releases at once (a sequential or multipool allocator),
// since nothing is freed piecemeal.
//
// Thread safety: the functions are re-entrant; the private allocators are
// single-threaded, like their containers.
//
//   kyrma::Allocator *contents =
//       konm_AllocationStrategy::allocatorFor(strategy, basicAllocator);
//   ...
//   konm_AllocationStrategy::deleteAllocator(strategy, contents,
//                                            basicAllocator);

namespace kyrma { class Allocator; }

struct konm_AllocationStrategy {
    enum Strategy {
        DIRECT            = 0,
        POOLED            = 1,
        DIRECT_NO_DESTROY = 2,
        SEQUENTIAL        = 3
    };

    static constexpr int k_OWNS_ALLOCATOR = 1;   // bit 0
    static constexpr int k_NO_DESTROY     = 2;   // bit 1

    // Whether `strategy` gives the container a private allocator.
    static bool ownsAllocator(int strategy)
    {
        return strategy & k_OWNS_ALLOCATOR;
    }

    // Whether element destructors are run under `strategy`.
    static bool runsDestructors(int strategy)
    {
        return !(strategy & k_NO_DESTROY);
    }

    // The strategy of values nested in a container of `strategy`: the same
    // with bit 0 cleared.
    static int nestedStrategy(int strategy)
    {
        return strategy & ~k_OWNS_ALLOCATOR;
    }

    // The allocator for the contents of a container of `strategy` given
    // `allocator` (null: the default allocator): for POOLED a new
    // multipool allocator of 12 pools, for SEQUENTIAL a new sequential
    // allocator with 4 bytes reserved, each created on `allocator`; for
    // every other value `allocator` itself.  Propagates allocation
    // failures, with nothing left behind.
    static kyrma::Allocator *allocatorFor(int               strategy,
                                          kyrma::Allocator *allocator);

    // Deletes `contentsAllocator` through `allocator` when `strategy` has
    // bit 0 set (it must then come from `allocatorFor(strategy,
    // allocator)`); does nothing otherwise.
    static void deleteAllocator(int               strategy,
                                kyrma::Allocator *contentsAllocator,
                                kyrma::Allocator *allocator);
};

#endif
