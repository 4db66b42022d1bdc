#ifndef INCLUDED_MOXMA_COUNTINGALLOCATOR
#define INCLUDED_MOXMA_COUNTINGALLOCATOR

// An allocator in front of another that, when it has a statistics context,
// counts the bytes in use in value 0 of that context's DIRECT values and
// guards every block with an 8-byte header (size, magic) so that frees of
// foreign or already freed blocks are reported instead of corrupting the
// heap.  Optionally it also counts allocations by the call stack that made
// them (the stack-trace table).
//
// Counting allocators form a tree: one made on top of a counting allocator
// is a child whose context is a subcontext (named after the child) of the
// parent's context, and it takes memory from the parent's underlying
// allocator directly.  A root counts once it is given a context; one made
// on top of a non-counting allocator passes everything through unchanged.
// The root's context should belong to a table (`moxst::StatContext`), so
// the children's subcontexts share its value definitions.
//
// Block cost while counting: the request rounded up to a multiple of 8,
// plus 8 (1 byte takes 16).  A request whose block does not fit the
// header's 32-bit size field throws `std::bad_alloc`.
//
// Thread safety: allocate and deallocate from any thread; the statistic
// update is atomic and the stack-trace table has its own lock.  Enabling
// the table and destruction are not concurrent with anything else.
//
//   moxst::StatContext root(config.isTable(true), alloc);  // "Bytes" first
//   moxma::CountingAllocator top(root.addSubcontext(
//                                    moxst::StatContextConfiguration("app")),
//                                &underlying);
//   moxma::CountingAllocator part("parser", &top);         // a child row

#include <kyrma_allocator.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace moxst {
class StatContext;
}

namespace moxma {

// A captured call stack: up to 64 return addresses and their number.
// Ordered by the number first (fewer first), then address by address as
// unsigned values.
struct CountingAllocator_StackKey {
    static const int k_MAX_ADDRESSES = 64;

    int   count = 0;
    void *addresses[k_MAX_ADDRESSES] = {};

    bool operator<(const CountingAllocator_StackKey &other) const;
    bool operator==(const CountingAllocator_StackKey &other) const;
};

class CountingAllocator : public kyrma::Allocator {
  public:
    typedef CountingAllocator_StackKey        StackKey;
    typedef std::map<StackKey, std::int32_t> StackCounts;

    // `d_magic` of a block in use, and of one already freed.
    static const std::uint32_t k_MAGIC       = 0xabcdabcdu;
    static const std::uint32_t k_FREED_MAGIC = 0x54325432u;

    // A child named `name` when `allocator` is a counting allocator (it
    // counts when the parent does), else a pass-through allocator in front
    // of `allocator` (the default allocator when null).
    explicit CountingAllocator(std::string_view name, kyrma::Allocator *allocator = nullptr);

    // The root of a counting tree: counts in value 0 of `context`'s DIRECT
    // values (no counting when `context` is empty) and owns `context`.
    // When `allocator` is itself a counting allocator its underlying
    // allocator is used.
    explicit CountingAllocator(kyrma::ManagedPtr<moxst::StatContext> context,
                               kyrma::Allocator                     *allocator = nullptr);

    CountingAllocator(const CountingAllocator &)            = delete;
    CountingAllocator &operator=(const CountingAllocator &) = delete;

    // Drops the stack-trace table and releases the context (a subcontext is
    // marked deleted; its parent keeps its totals).  Every block must have
    // been returned by then.
    ~CountingAllocator() override;

    void *allocate(size_type size) override;
    void  deallocate(void *address) override;

    // Starts counting allocations of at least `threshold` bytes by their
    // call stack.  Once only: later calls just change the threshold.
    void enableStackTraceTable(size_type threshold);

    // A copy of the stack-trace table (empty when it is not enabled).
    StackCounts stackTraceCounts() const;

    // The context counted in, or null when the allocator does not count.
    moxst::StatContext *statContext() const { return d_context.get(); }

    // Where the memory really comes from.
    kyrma::Allocator *underlyingAllocator() const { return d_underlying_p; }

  private:
    struct StackTable;

    void recordStack();
    void reportBadHeader(std::uint32_t magic) const;

    kyrma::ManagedPtr<moxst::StatContext> d_context;
    kyrma::Allocator                     *d_underlying_p;
    StackTable                           *d_stackTable_p;  // owned, may be null
};

}  // namespace moxma

#endif
