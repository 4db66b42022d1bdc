/*
 * Hands out blocks with a size header in front and counts the requested sizes in a statistics
 * context, with one child store per tag. A child draws on the same underlying allocator as its
 * parent store, so its blocks bypass the parent and are counted in a subcontext. Counts reach the
 * context at once, but statistics() returns what the last snapshot copied into the user data, by
 * way of UserDataLink. Store and link share that user data, since a context may outlive its store.
 * Without a context, memory is handed out uncounted.
 */
#include <moxma_statcontexttaggedallocatorstore.h>

#include <moxst_statcontexttableinfoprovider.h>
#include <moxst_statvalue.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <limits>
#include <mutex>
#include <new>

namespace moxma {
namespace {

typedef moxst::StatValueFunctions F;
// The newest snapshot and the one before it; the -delta- columns compare the two.
const F::Location k_LATEST   = {0, 0};
const F::Location k_PREVIOUS = {0, 1};

// The 8 bytes in front of every block.
struct SizeHeader {
    std::uint32_t size;     // as requested
    std::uint32_t padding;  // 0
};
static_assert(sizeof(SizeHeader) == 8, "blocks stay 8-aligned");

// Forwards the context's snapshots to the store's user data and keeps it
// alive as long as the context needs it.
class UserDataLink : public moxst::StatContextUserData {
  public:
    explicit UserDataLink(std::shared_ptr<StatContextTaggedAllocatorStore_UserData> data)
    : d_data(std::move(data))
    {}
    void snapshot() override { d_data->snapshot(); }

  private:
    std::shared_ptr<StatContextTaggedAllocatorStore_UserData> d_data;
};

// Asks for the tag map's memory under a tag of its own, apart from the blocks, and falls back to
// the default allocator on null.
kyrma::Allocator *mapAllocator(kyrma::Allocator *underlying)
{
    kyrma::Allocator *tagged = mefma::TaggedAllocatorUtil::allocatorFor(underlying,
                                                                        "d_statContextMap");
    return kyrma::DefaultAllocator::orDefault(tagged);
}

// Keeps the low 32 bits, so larger values wrap: 5 GiB, or 5368709120, comes out as 1073741824.
std::uint32_t low32(std::int64_t value)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// StatContextTaggedAllocatorStore_UserData

void StatContextTaggedAllocatorStore_UserData::snapshot()
{
    // Stays null until attach has run, as the context is created with its link before the user
    // data learns its address. The fields then keep their values.
    const moxst::StatContext *context = d_context_p.load();
    if (!context) {
        return;
    }
    // TOTAL_VALUE reads fall back to the direct values when absent.
    const moxst::StatValue &memory = context->value(moxst::StatContext::e_TOTAL_VALUE, 0);
    const moxst::StatValue &total  = context->value(moxst::StatContext::e_TOTAL_VALUE, 1);
    // allocate raises value 0 once per block and deallocate lowers it once, so increments count
    // allocations and decrements count frees: 5 and 2 leave 3 live blocks.
    const std::int64_t      allocations = F::increments(memory, k_LATEST);
    const bool              any         = allocations != 0;
    // Before the first allocation nothing has been reported to value 1, so the fields taken from
    // it are set to 0 instead of being read from an empty series. The indexes must agree with
    // those in summary().
    d_fields[0] = any ? low32(F::absoluteMax(total)) : 0;
    d_fields[1] = low32(F::absoluteMax(memory));
    d_fields[2] = low32(allocations - F::decrements(memory, k_LATEST));
    d_fields[3] = low32(F::value(memory, k_LATEST));
    d_fields[4] = low32(allocations);
    d_fields[5] = any ? low32(F::decrements(total, k_LATEST)) : 0;
}

StatContextTaggedAllocatorStore_UserData::Statistics
StatContextTaggedAllocatorStore_UserData::summary() const
{
    Statistics result;
    result.largestBlock     = d_fields[0].load();
    result.maxBytes         = d_fields[1].load();
    result.numAllocations   = d_fields[2].load();
    result.numBytes         = d_fields[3].load();
    result.totalAllocations = d_fields[4].load();
    result.totalBytes       = d_fields[5].load();
    return result;
}

// ---------------------------------------------------------------------------
// StatContextTaggedAllocatorStore

StatContextTaggedAllocatorStore::StatContextTaggedAllocatorStore(kyrma::Allocator *allocator)
: d_underlying_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_tags(mapAllocator(d_underlying_p))
, d_userData(std::make_shared<UserData>())
{
    d_tags.max_load_factor(1.0f);
}

StatContextTaggedAllocatorStore::StatContextTaggedAllocatorStore(moxst::StatContext *parent,
                                                                 std::string_view    name,
                                                                 kyrma::Allocator   *allocator)
: StatContextTaggedAllocatorStore(allocator)
{
    d_userData = std::make_shared<UserData>();
    // The order of the values matters: Memory becomes value 0 and Total value 1, and the counting
    // code, the snapshot and the table columns use these indexes.
    moxst::StatContextConfiguration config(name);
    config.isTable(true)
        .userData(userDataHandle(parent->allocator()))
        .value("Memory", moxst::StatValue::e_CONTINUOUS, 2)
        .value("Total", moxst::StatValue::e_DISCRETE, 2);
    attach(parent->addSubcontext(config));
}

// Contexts are released first, while the map still leads to the child stores. Allocators handed
// out for tags die with d_tags, so their users must be finished by now.
StatContextTaggedAllocatorStore::~StatContextTaggedAllocatorStore()
{
    releaseContexts();
    d_userData.reset();
    d_tags.clear();
}

void StatContextTaggedAllocatorStore::releaseContexts()
{
    d_context.reset();
    // Recurses through the whole tree of tags. It does not take d_lock, so no other thread may be
    // adding a tag meanwhile.
    for (auto &entry : d_tags) {
        entry.second->releaseContexts();
    }
}

kyrma::ManagedPtr<moxst::StatContextUserData>
StatContextTaggedAllocatorStore::userDataHandle(kyrma::Allocator *allocator) const
{
    // The link lives as long as the context, which may outlive this store
    // and its allocator: it comes from the tree's allocator.
    allocator            = kyrma::DefaultAllocator::orDefault(allocator);
    void         *memory = allocator->allocate(sizeof(UserDataLink));
    UserDataLink *link   = new (memory) UserDataLink(d_userData);
    // The handle gets the allocator the link came from, so that the memory goes back there.
    return kyrma::ManagedPtr<moxst::StatContextUserData>(link, allocator);
}

void StatContextTaggedAllocatorStore::attach(kyrma::ManagedPtr<moxst::StatContext> context)
{
    d_context = std::move(context);
    d_userData->setContext(d_context.get());
}

void *StatContextTaggedAllocatorStore::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    // Rounding adds at most 7 and the header 8, so the total also fits in 32 bits: the largest
    // request, 4294967280, takes 4294967288.
    if (size > std::numeric_limits<std::uint32_t>::max() - 15) {
        throw std::bad_alloc();
    }
    // A request of 13 is rounded up to 16 and takes 24 with the header, yet the context is given
    // 13.
    const size_type total  = ((size + 7) & ~size_type(7)) + sizeof(SizeHeader);
    auto           *header = static_cast<SizeHeader *>(d_underlying_p->allocate(total));
    header->size           = static_cast<std::uint32_t>(size);
    header->padding        = 0;
    // Counted only after the underlying allocator has delivered, so an exception from it leaves
    // the figures as they were.
    if (moxst::StatContext *context = d_context.get()) {
        context->adjustValue(0, static_cast<std::int64_t>(size));
        context->reportValue(1, static_cast<std::int64_t>(size));
    }
    return header + 1;
}

void StatContextTaggedAllocatorStore::deallocate(void *address)
{
    if (!address) {
        return;
    }
    SizeHeader *header = static_cast<SizeHeader *>(address) - 1;
    if (moxst::StatContext *context = d_context.get()) {
        // Only Memory goes down; Total keeps what was reported. The size is read from the header
        // before the block is freed, and the block must return to the store that made it, or
        // another context would be lowered.
        context->adjustValue(0, -static_cast<std::int64_t>(header->size));
    }
    d_underlying_p->deallocate(header);
}

kyrma::Allocator *StatContextTaggedAllocatorStore::allocator(const char *tag)
{
    const std::string_view        name(tag ? tag : "");
    // Held from the search to the insertion, so two threads asking for the same new tag cannot
    // both create a store.
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    auto found = d_tags.find(std::pmr::string(name, d_tags.get_allocator()));
    if (found != d_tags.end()) {
        return found->second.get();
    }
    StorePtr store = std::allocate_shared<StatContextTaggedAllocatorStore>(
        std::pmr::polymorphic_allocator<StatContextTaggedAllocatorStore>(d_underlying_p),
        d_underlying_p);
    // The child's configuration names no values, unlike the top one: it counts in the Memory and
    // Total of the table above it. If this store has no context, neither does the child.
    if (d_context) {
        moxst::StatContextConfiguration config(name);
        config.userData(store->userDataHandle(d_context->allocator()));
        store->attach(d_context->addSubcontext(config));
    }
    // Taken before the insertion, because the move leaves store empty.
    StatContextTaggedAllocatorStore *result = store.get();
    d_tags.emplace(std::pmr::string(name, d_tags.get_allocator()), std::move(store));
    return result;
}

StatContextTaggedAllocatorStore::Statistics StatContextTaggedAllocatorStore::statistics() const
{
    return d_userData->summary();
}

void StatContextTaggedAllocatorStore::configureTableInfoProvider(
                                          moxst::StatContextTableInfoProvider *provider)
{
    // Hides contexts that never held memory, whose maximum is still 0. Deleted contexts stay
    // visible for the total kind whatever their figures.
    provider->setFilter([](const moxst::StatContext *context, int kind, int) {
        return (context->isDeleted() && kind == moxst::StatContext::e_TOTAL_VALUE) ||
               F::absoluteMax(context->value(kind, 0)) > 0;
    });
    // Puts the largest current total first. The comparison is strict, as sorting requires, so
    // equal totals rank as equivalent.
    provider->setComparator([](const moxst::StatContext *a, const moxst::StatContext *b) {
        return F::value(a->value(moxst::StatContext::e_TOTAL_VALUE, 0), k_LATEST) >
               F::value(b->value(moxst::StatContext::e_TOTAL_VALUE, 0), k_LATEST);
    });
    provider->setColumnGroup("");
    provider->addDefaultIdColumn("", 64);
    provider->setColumnGroup("");
    // The number after the title selects the value, 0 for Memory and 1 for Total.
    provider->addIntColumn("Bytes", 0, &F::value, k_LATEST);
    provider->addIntColumn("-delta-", 0, &F::valueDifference, k_LATEST, k_PREVIOUS);
    provider->addIntColumn("Max Bytes", 0, &F::absoluteMax);
    // For the discrete value, the decrements reading serves as the sum of reported sizes, as it
    // does for totalBytes in summary().
    provider->addIntColumn("Total Bytes", 1, &F::decrements, k_LATEST);
    provider->addIntColumn("Max Block", 1, &F::max, k_LATEST);
    provider->addIntColumn("Max Block Ever", 1, &F::absoluteMax);
    provider->addIntColumn("Allocations", 0, &F::increments, k_LATEST);
    provider->addIntColumn("-delta-", 0, &F::incrementsDifference, k_LATEST, k_PREVIOUS);
    provider->addIntColumn("Deallocations", 0, &F::decrements, k_LATEST);
    provider->addIntColumn("-delta-", 0, &F::decrementsDifference, k_LATEST, k_PREVIOUS);
}

}  // namespace moxma
