/*
 * Lets a formula read one outside value and go stale with it. The constructor registers the
 * connector with its source; from then on `changed` and `destroyed` come from the source and end
 * in `markDirty`, while `call` pulls the value on demand. A null `d_source_p` is the shared sign
 * that the source is gone, tested by `call` and the destructor.
 */
#include <ryhqiv_singlesource.h>

#include <ryhzx_global.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

namespace ryhqiv {

SingleSource_ChangeListener::~SingleSource_ChangeListener() = default;

SingleSource::~SingleSource() = default;

// `source` must not be null: it is used at once, unchecked.
Connector::Connector([[maybe_unused]] ryhzx::AllocatorStore *store,
                     ryhzx::Global                           *node,
                     kyrma::Allocator                        *allocator,
                     SingleSource                            *source)
: d_source_p(source)
, d_node_p(node)
, d_allocator_p(ryhzx::Runtime::errorStackAllocator(allocator))
{
    d_source_p->addListener(this);
}

Connector::~Connector()
{
    if (d_source_p) {
        d_source_p->removeListener(this);
    }
}

bool Connector::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    if (!d_source_p) {
        ryhzx::ErrorUtil::makeError(result, d_allocator_p, context.details, "",
                                    "source destroyed");
        return false;
    }
    d_source_p->value(result);
    // An error held by the source stays in `result` as it is.
    return !result->isError();
}

void Connector::markDirty()
{
    if (d_node_p) {
        d_node_p->markDirty();
    }
}

void Connector::changed()
{
    markDirty();
}

void Connector::destroyed()
{
    // Cleared before marking, so a read set off by the marking gets the error.
    d_source_p = nullptr;
    markDirty();
}

std::shared_ptr<Connector> connectSingleSource(ryhzx::AllocatorStore *store,
                                               ryhzx::Global          *node,
                                               kyrma::Allocator       *allocator,
                                               SingleSource           *source)
{
    return ryhzx::SharedPoolAllocatorUtil::allocateShared<Connector>(
        store, nullptr, store, node, allocator, source);
}

}  // namespace ryhqiv
