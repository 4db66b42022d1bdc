#ifndef INCLUDED_MEFMA_TAGGEDALLOCATORUTIL
#define INCLUDED_MEFMA_TAGGEDALLOCATORUTIL

// The choice of a member's allocator under tagged-allocator accounting:
// when memory profiling is on, a component that creates a member or a
// sub-object asks for the allocator tagged with the member's name, so
// that a `mefp::TaggedAllocatorStore` can account allocations per tag;
// when profiling is off the component's own allocator is used unchanged.
//
// Two process-wide settings decide: the tagging-enabled flag (false at
// start, set once by the application shell, never cleared) and the
// verbosity, read once per process from the environment variable
// `MEF_TAGGED_ALLOCATOR_VERBOSITY`: 2 for exactly "detail", 3 for exactly
// "debug", 1 for anything else or when it is unset.  Members ask at level
// 1; fine-grained tags wanted only at "debug" ask at level 3.
//
// Thread safety: any thread.  The verbosity's first evaluation is guarded
// (concurrent first callers wait for one reading of the environment); the
// flag is an atomic.  `allocatorFor` is as thread-safe as the store.
//
//   mefma::TaggedAllocatorUtil::enableTagging();      // application shell
//   kyrma::Allocator *a = mefma::TaggedAllocatorUtil::allocatorFor(
//                                           basicAllocator, "d_factories");

namespace kyrma {
class Allocator;
}

namespace mefma {

struct TaggedAllocatorUtil {
    // The verbosity, computed from the environment on the first call.
    static int verbosity();

    // The verbosity that the environment text `text` (null: unset) gives.
    static int verbosityFromText(const char *text);

    // Switches tagging on for the rest of the process.
    static void enableTagging();

    // Whether tagging was switched on.
    static bool isTaggingEnabled();

    // The store's allocator for `tag` (null meaning the default allocator)
    // when tagging is enabled, `level` is not above the verbosity and
    // `allocator` is a `mefp::TaggedAllocatorStore`; `allocator` itself in
    // every other case.
    static kyrma::Allocator *allocatorFor(kyrma::Allocator *allocator,
                                          const char       *tag,
                                          int               level = 1);
};

}  // namespace mefma

#endif
