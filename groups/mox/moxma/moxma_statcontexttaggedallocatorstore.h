#ifndef INCLUDED_MOXMA_STATCONTEXTTAGGEDALLOCATORSTORE
#define INCLUDED_MOXMA_STATCONTEXTTAGGEDALLOCATORSTORE

// The memory-profiling allocator: counts every block it hands out in its
// statistics context ("Memory", CONTINUOUS: bytes in use, its increments
// and decrements counting allocations and frees; "Total", DISCRETE: every
// block's size, so its sum and maximum are the bytes ever allocated and
// the largest block), and hands out one child store per tag (a subcontext
// named after the tag), recursively, so the memory of a program breaks
// down by tag.  It also reports a summary of its counters, as of the last
// snapshot of its context, to the data layer.
//
//   moxst::StatContext root(moxst::StatContextConfiguration("process"));
//   moxma::StatContextTaggedAllocatorStore store(&root, "app", allocator);
//   kyrma::Allocator *queue = store.allocator("d_recordQueue");
//   ...
//   root.snapshot(now);
//   moxst::StatContextTableInfoProvider table;
//   table.setContext(store.statContext());
//   moxma::StatContextTaggedAllocatorStore::configureTableInfoProvider(&table);
//   table.update();
//   moxu::TableUtil::printTable(std::cout, table);
//
// Every block carries an 8-byte header (the requested size, then 0); a
// block is the request rounded up to a multiple of 8 plus 8 (10 bytes take
// 24).  The header is trusted: every freed block must come from this
// store's `allocate`.  A request above the header's 32-bit size throws
// `std::bad_alloc`.  A store without a context (first constructor, not
// yet attached) hands out blocks without counting.
//
// Thread safety: allocate and deallocate from any thread (atomic
// statistics); tag lookups are serialised by the store's lock; the
// summary is written on the snapshot thread and read without a lock (its
// counters may mix two snapshots).

#include <mefp_allocationinstrumenter.h>
#include <mefp_taggedallocatorstore.h>

#include <kyrma_allocator.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <moxst_statcontext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace moxst {
class StatContextTableInfoProvider;
}

namespace moxma {

class StatContextTaggedAllocatorStore;

// Recomputes a store's summary after every snapshot of its context.
class StatContextTaggedAllocatorStore_UserData : public moxst::StatContextUserData {
  public:
    typedef mefp::AllocationInstrumenter_Statistics Statistics;

    void snapshot() override;

    // The context read by `snapshot` (null: none yet).
    void setContext(const moxst::StatContext *context) { d_context_p.store(context); }

    // The summary as of the last snapshot.
    Statistics summary() const;

  private:
    std::atomic<const moxst::StatContext *> d_context_p{nullptr};
    std::atomic<std::uint32_t>              d_fields[6] = {};
};

class StatContextTaggedAllocatorStore : public kyrma::Allocator,
                                        public mefp::TaggedAllocatorStore,
                                        public mefp::AllocationInstrumenter {
  public:
    typedef StatContextTaggedAllocatorStore_UserData UserData;
    typedef mefp::AllocationInstrumenter_Statistics  Statistics;

    // A store without a context yet, on `allocator` (default when null).
    explicit StatContextTaggedAllocatorStore(kyrma::Allocator *allocator = nullptr);

    // A store counting in a new table subcontext `name` of `parent`.
    StatContextTaggedAllocatorStore(moxst::StatContext *parent,
                                    std::string_view    name,
                                    kyrma::Allocator   *allocator = nullptr);

    StatContextTaggedAllocatorStore(const StatContextTaggedAllocatorStore &) = delete;
    StatContextTaggedAllocatorStore &operator=(const StatContextTaggedAllocatorStore &) = delete;

    // Releases the contexts of this store and of all its tag stores (the
    // tree keeps their totals where it stores expired values), then
    // destroys the tag stores.  Every block must have been returned.
    ~StatContextTaggedAllocatorStore() override;

    // kyrma::Allocator
    void *allocate(size_type size) override;
    void  deallocate(void *address) override;

    // mefp::TaggedAllocatorStore: the store of `tag`, made on first use as
    // a child of this one; the same one afterwards.
    kyrma::Allocator *allocator(const char *tag) override;

    // mefp::AllocationInstrumenter: the summary as of the last snapshot.
    Statistics statistics() const override;

    // Sets `provider` up for the memory table: rows of contexts that ever
    // held memory (and departed ones), biggest users first, and the
    // columns id, "Bytes", "-delta-", "Max Bytes", "Total Bytes",
    // "Max Block", "Max Block Ever", "Allocations", "-delta-",
    // "Deallocations", "-delta-".
    static void configureTableInfoProvider(moxst::StatContextTableInfoProvider *provider);

    // This store's context (null when it has none).
    moxst::StatContext *statContext() const { return d_context.get(); }

    kyrma::Allocator *underlyingAllocator() const { return d_underlying_p; }

  private:
    typedef std::shared_ptr<StatContextTaggedAllocatorStore> StorePtr;
    typedef std::pmr::unordered_map<std::pmr::string, StorePtr> TagMap;

    // Makes `context` this store's context, replacing any earlier one.
    void attach(kyrma::ManagedPtr<moxst::StatContext> context);

    // A user-data handle for a configuration that keeps `d_userData` alive,
    // from `allocator` (the context tree's).
    kyrma::ManagedPtr<moxst::StatContextUserData> userDataHandle(
                                               kyrma::Allocator *allocator) const;

    void releaseContexts();

    kyrma::Allocator                     *d_underlying_p;
    TagMap                                d_tags;
    kyrma::ManagedPtr<moxst::StatContext> d_context;
    kyrmt::Mutex                          d_lock;  // d_tags
    std::shared_ptr<UserData>             d_userData;
};

}  // namespace moxma

#endif
