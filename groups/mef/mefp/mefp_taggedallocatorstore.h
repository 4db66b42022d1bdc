#ifndef INCLUDED_MEFP_TAGGEDALLOCATORSTORE
#define INCLUDED_MEFP_TAGGEDALLOCATORSTORE

// Per-tag memory accounting: an allocator that is also a store of tagged
// allocators, one per tag name, each accounting what is allocated under
// its tag.  Components that take an allocator ask it (a run-time type
// test, through `mefma::TaggedAllocatorUtil::allocatorFor`) whether it is a
// store and, when tagged accounting is on, allocate each member from the
// allocator of the member's name ("d_dispatcher", "d_outstandingEvents").
//
// The order of the virtual operations is binding: slot 0 is the
// destructor, slot 1 `allocator`.
//
// Requires of implementations: `allocator` gives, for one tag text, an
// allocator that lives as long as the store (null: the default allocator);
// it may be called from any thread and locks as it needs.
//
//   if (auto *store = dynamic_cast<mefp::TaggedAllocatorStore *>(a)) {
//       a = store->allocator("d_dispatcher");
//   }

namespace kyrma {
class Allocator;
}

namespace mefp {

class TaggedAllocatorStore {
  public:
    // [0]
    virtual ~TaggedAllocatorStore();

    // [1] The allocator that accounts allocations under `tag` (a
    // zero-terminated, static text); null means the default allocator.
    virtual kyrma::Allocator *allocator(const char *tag) = 0;
};

}  // namespace mefp

#endif
