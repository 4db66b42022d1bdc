/*
 * Sets up and tears down the memory that evaluation draws on, and makes and frees the worksheet
 * texts kept in it. One base allocator yields the tagged allocators, and the store built on it
 * supplies the fixed pools for small blocks and text records. Texts are returned by working out
 * their size class again from their length, so creation and release must pick allocators by the
 * same rule. The node resource and the record pool depend on the store, which is therefore built
 * before them and destroyed last.
 */
#include <ryhzx_runtime.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_globalgraph.h>
#include <ryhzx_sizeclassresource.h>
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>

namespace ryhzx {

Runtime::Runtime(kyrma::Allocator *basicAllocator)
: Runtime(RuntimeOptions(), basicAllocator)
{
    // The delegated constructor's frame is below this one: measure from
    // here, the frame the caller sees.
    d_stackBase_p = __builtin_frame_address(0);
}

// `d_allocator_p` is declared first and so initialised first; the later initialisers use it rather
// than `basicAllocator`, which may be null.
Runtime::Runtime(const RuntimeOptions &options, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_runtimeAllocator_p(AllocatorStore::tagged(d_allocator_p, "runtime allocator"))
, d_argumentAllocator_p(AllocatorStore::tagged(d_allocator_p, "rtd-arguments"))
, d_valueAllocator_p(AllocatorStore::tagged(d_allocator_p, "rtd-values"))
, d_errorAllocator_p(errorStackAllocator(d_allocator_p))
, d_largeStringAllocator_p(AllocatorStore::tagged(d_allocator_p, "largeString"))
, d_notSmallAllocator_p(AllocatorStore::tagged(d_allocator_p, "notSmall"))
, d_recordPool_p(nullptr)
, d_options(options)
, d_stackBudget(k_STACK_BUDGET)
, d_stackBase_p(__builtin_frame_address(0))
{
    d_graph = kyrma::ManagedPtrUtil::make<GlobalGraph>(
        AllocatorStore::tagged(d_allocator_p, "global graph"), d_allocator_p);
    d_store = kyrma::ManagedPtrUtil::make<AllocatorStore>(
        AllocatorStore::tagged(d_allocator_p, "allocatorStore"), d_allocator_p);
    // Borrowed from the store, so it is valid only between here and the reset of `d_store`.
    d_recordPool_p = d_store->fixedPool(sizeof(WorksheetSharedRep));
    d_nodes = kyrma::ManagedPtrUtil::make<SizeClassResource>(
        d_allocator_p, d_store.get(),
        AllocatorStore::tagged(d_allocator_p, "parse_arb_sz"));
    kyrma::Allocator *vvPoolAllocator = AllocatorStore::tagged(d_allocator_p, "vvPool");
    d_vvPool = kyrma::ManagedPtrUtil::make<ryhzx::ValueVectorPool>(
        vvPoolAllocator, vvPoolAllocator);
}

Runtime::~Runtime()
{
    d_numericConditions.reset();
    // The graph object itself lives until the members are destroyed, after the store has gone, so
    // it is emptied here while the pools still exist.
    d_graph->clear();
    // The pool's vectors may hold texts of this runtime: they go while the
    // store that frees them is still there.
    d_vvPool.reset();
    d_nodes.reset();
    d_store.reset();
}

kyrma::Allocator *Runtime::errorStackAllocator(kyrma::Allocator *allocator)
{
    return AllocatorStore::tagged(kyrma::DefaultAllocator::orDefault(allocator), "errorstack");
}

std::pmr::memory_resource *Runtime::nodeResource() const
{
    return d_nodes.get();
}

// `size` counts the extra byte `createString` adds: a text of 254 characters needs 255 bytes and
// is pooled, one of 255 needs 256 and is not.
kyrma::Allocator *Runtime::stringAllocator(std::size_t size)
{
    if (size > 255) {
        return d_largeStringAllocator_p;
    }
    return smallPool(size, "smallString");
}

kyrma::Allocator *Runtime::dataAllocator(std::size_t size)
{
    if (size >= 256) {
        return d_notSmallAllocator_p;
    }
    return smallPool(size, "smallData");
}

kyrma::Allocator *Runtime::smallPool(std::size_t size, const char *tag)
{
    kyrma::Allocator *pool = d_store->fixedPool(size);
    // A pooled allocator is no tagged store, so its tagged view is itself:
    // only the upstream of an unpooled store needs asking (per text).
    return d_store->isPooling() ? pool : AllocatorStore::tagged(pool, tag);
}

WorksheetSharedRep *Runtime::createString(const char *data, std::size_t length)
{
    // The shared empty representation takes no bytes or record from this runtime, and `data` is
    // not read.
    if (length == 0) {
        return WorksheetSharedRep::empty();
    }
    return makeRepresentation(stringAllocator(length + 1), d_recordPool_p,
                              WorksheetSharedRep::ownerWord(stringStore()),
                              data, length);
}

WorksheetSharedRep *Runtime::createString(const char *text)
{
    return createString(text, std::strlen(text));
}

// `d_length` must be unchanged since creation, or the bytes would go back to the wrong pool. They
// go first, because the record holds their address and length.
void Runtime::releaseString(WorksheetSharedRep *rep)
{
    stringAllocator(std::size_t(rep->d_length) + 1)
        ->deallocate(const_cast<char *>(rep->d_data_p));
    d_recordPool_p->deallocate(rep);
}

// Returns true so that `guardStack` can chain it with `&&` after its test.
bool Runtime::reportStackOverflow(ryhzx::Value *result, const char *source) const
{
    ryhzx::ErrorUtil::makeError(result, d_errorAllocator_p, true, source,
                                "stack overflow");
    return true;
}

}  // namespace ryhzx
