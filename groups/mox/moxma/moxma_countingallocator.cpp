/*
 * Hands out memory from an underlying allocator and, when it holds a statistics context, books
 * each block's size in that context on allocate and takes it off again on deallocate. The size
 * travels in a header in front of the block, so deallocate needs only the address, and the
 * header's magic decides whether the block is accepted. Without a context, both calls go straight
 * through and blocks carry no header. The stack table is independent of the context and sees
 * requests before either path is chosen.
 */
#include <moxma_countingallocator.h>

#include <moxst_statcontext.h>

#include <kofst_stacktraceutil.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_mutex.h>
#include <kyrs_assert.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

namespace moxma {
namespace {

KIVL_LOG_SET_CATEGORY("MOXMA.COUNTINGALLOCATOR");

// The 8 bytes in front of every counted block.
struct Header {
    struct Data {
        std::uint32_t d_size;   // bytes taken, header included
        std::uint32_t d_magic;
    } d_data;
};
static_assert(sizeof(Header) == 8, "blocks stay 8-aligned");

const std::uint32_t MAGIC = CountingAllocator::k_MAGIC;

// Null when the allocator is of another kind, which the constructors take to mean there is no
// parent.
CountingAllocator *asCounting(kyrma::Allocator *allocator)
{
    return dynamic_cast<CountingAllocator *>(allocator);
}

}  // namespace

// ---------------------------------------------------------------------------
// CountingAllocator_StackKey

bool CountingAllocator_StackKey::operator<(const CountingAllocator_StackKey &other) const
{
    // Slots past `count` are never compared. With equal counts, the first differing address
    // decides.
    if (count != other.count) {
        return count < other.count;
    }
    for (int i = 0; i < count; ++i) {
        const auto a = reinterpret_cast<std::uintptr_t>(addresses[i]);
        const auto b = reinterpret_cast<std::uintptr_t>(other.addresses[i]);
        if (a != b) {
            return a < b;
        }
    }
    return false;
}

bool CountingAllocator_StackKey::operator==(const CountingAllocator_StackKey &other) const
{
    return !(*this < other) && !(other < *this);
}

// ---------------------------------------------------------------------------
// CountingAllocator

struct CountingAllocator::StackTable {
    size_type     threshold = 0;
    kyrmt::Mutex  lock;
    StackCounts   counts;
};

CountingAllocator::CountingAllocator(std::string_view name, kyrma::Allocator *allocator)
: d_underlying_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_stackTable_p(nullptr)
{
    // One step is enough to reach the real allocator: a parent has already replaced its own
    // underlying allocator in the same way. Going round the parent keeps a block from getting two
    // headers.
    if (CountingAllocator *parent = asCounting(d_underlying_p)) {
        d_underlying_p = parent->d_underlying_p;
        if (parent->d_context) {
            d_context = parent->d_context->addSubcontext(
                                        moxst::StatContextConfiguration(name));
        }
    }
}

CountingAllocator::CountingAllocator(kyrma::ManagedPtr<moxst::StatContext> context,
                                     kyrma::Allocator                     *allocator)
: d_context(std::move(context))
, d_underlying_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_stackTable_p(nullptr)
{
    // Only the memory source is taken from the parent; its context is not used here.
    if (CountingAllocator *parent = asCounting(d_underlying_p)) {
        d_underlying_p = parent->d_underlying_p;
    }
}

CountingAllocator::~CountingAllocator()
{
    if (d_stackTable_p) {
        // The table was built with placement new, so it is destroyed by hand before its memory
        // goes back to the allocator it came from.
        d_stackTable_p->~StackTable();
        d_underlying_p->deallocate(d_stackTable_p);
    }
    d_context.reset();
}

void CountingAllocator::enableStackTraceTable(size_type threshold)
{
    if (!d_stackTable_p) {
        void *memory   = d_underlying_p->allocate(sizeof(StackTable));
        d_stackTable_p = new (memory) StackTable();
    }
    d_stackTable_p->threshold = threshold;
}

CountingAllocator::StackCounts CountingAllocator::stackTraceCounts() const
{
    if (!d_stackTable_p) {
        return StackCounts();
    }
    std::lock_guard<kyrmt::Mutex> guard(d_stackTable_p->lock);
    return d_stackTable_p->counts;
}

void CountingAllocator::recordStack()
{
    StackKey key;
    key.count = kofst::StackTraceUtil::captureAddresses(key.addresses,
                                                         StackKey::k_MAX_ADDRESSES);
    // A negative count becomes the empty key, so such captures share one entry and the comparison
    // loop never sees a negative length.
    if (key.count < 0) {
        key.count = 0;
    }
    std::lock_guard<kyrmt::Mutex> guard(d_stackTable_p->lock);
    ++d_stackTable_p->counts[key];
}

void *CountingAllocator::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    // The threshold is compared with the requested size, before rounding and header.
    if (d_stackTable_p && size >= d_stackTable_p->threshold) {
        recordStack();
    }
    if (!d_context) {
        return d_underlying_p->allocate(size);
    }
    // The largest accepted request, 0xFFFFFFF0, gives a total of 0xFFFFFFF8; one byte more would
    // round up to a total of 2^32, which `d_size` cannot hold.
    const size_type limit = std::numeric_limits<std::uint32_t>::max() - 15;
    if (size > limit) {
        throw std::bad_alloc();
    }
    // For 13 bytes: 13 + 7 = 20, cut to 16, plus the header makes 24.
    const size_type total = ((size + 7) & ~size_type(7)) + sizeof(Header);
    d_context->adjustValue(0, static_cast<std::int64_t>(total));
    auto *header            = static_cast<Header *>(d_underlying_p->allocate(total));
    header->d_data.d_size   = static_cast<std::uint32_t>(total);
    header->d_data.d_magic  = MAGIC;
    return header + 1;
}

void CountingAllocator::reportBadHeader(std::uint32_t magic) const
{
    std::ostringstream stack;
    kofst::StackTraceUtil::printFormatted(stack, -1, true);
    const std::string  trace = stack.str();
    const std::string_view name = d_context->name();
    // The name is a string_view and need not end in a null, hence the explicit length.
    KIVL_LOGF_ERROR("%s.  Allocator: %.*s.  Stack:\n%s",
                    magic == k_FREED_MAGIC ? "freeing previously freed memory"
                                           : "freeing unallocated memory",
                    static_cast<int>(name.size()), name.data(), trace.c_str());
}

void CountingAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    // Must mirror the test in allocate, as blocks made without a context have no header to step
    // back to.
    if (!d_context) {
        d_underlying_p->deallocate(address);
        return;
    }
    Header *header = static_cast<Header *>(address) - 1;
    if (header->d_data.d_magic != MAGIC) {
        reportBadHeader(header->d_data.d_magic);
        KYRS_ASSERT_OPT(header->d_data.d_magic == MAGIC);
        // The header cannot be trusted: neither count the block down nor
        // free it (a second free would corrupt the heap).
        return;
    }
    // `d_size` holds the full total, so this subtracts exactly what allocate added.
    d_context->adjustValue(0, -static_cast<std::int64_t>(header->d_data.d_size));
    // Marked before the block is returned, since afterwards the memory belongs to the underlying
    // allocator.
    header->d_data.d_magic = k_FREED_MAGIC;
    d_underlying_p->deallocate(header);
}

}  // namespace moxma
