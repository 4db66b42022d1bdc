/*
 * Compiles a reference to one element of an array source into a call whose callee is also a
 * listener on that source. Evaluating the call reads the element at the current index, while the
 * source's notifications adjust that index or mark the dependent node dirty. A plain connection
 * stays at its position whatever row is there; a sticky one follows its row as rows are inserted,
 * removed or moved. Once the source is destroyed, or a sticky connection's row is removed, the
 * source pointer is null and evaluation gives an error.
 */
#include <ryhqiv_arrayconnector.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_global.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace ryhqiv {

namespace {

void compileArrayConnector(ryhzee::CompiledExpression *result,
                           ArraySource                *source,
                           std::uint32_t               index,
                           ryhzx::AllocatorStore      *store,
                           kyrma::Allocator           *allocator,
                           ryhzx::Global              *node,
                           bool                        sticky,
                           bool                        previous)
{
    std::shared_ptr<ArrayConnector> connector =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<ArrayConnector>(
            store, nullptr, source, index, node, sticky, allocator, previous);
    // The expression takes over this shared pointer, so the connector stays registered with the
    // source for as long as something holds the callee.
    ryhzee::CompiledCall &call = result->makeCall();
    call.callee.makeValue().setForeignFunction(std::move(connector));
}

}  // close unnamed namespace

ArrayConnector::ArrayConnector(ArraySource      *source,
                               std::uint32_t     index,
                               ryhzx::Global    *node,
                               bool              sticky,
                               kyrma::Allocator *allocator,
                               bool              previous)
: d_source_p(source)
, d_index(index)
, d_node_p(node)
, d_sticky(sticky)
, d_allocator_p(ryhzx::Runtime::errorStackAllocator(allocator))
, d_previous(previous)
{
    // The address is passed, not the value, because a sticky connection changes d_index after
    // registration.
    watchElement(&d_index);   // a value change elsewhere does nothing here
    d_source_p->addListener(this);
}

ArrayConnector::~ArrayConnector()
{
    // A null source has been destroyed or has lost this sticky row, so there is nothing to
    // unregister from.
    if (d_source_p) {
        d_source_p->removeListener(this);
    }
}

bool ArrayConnector::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    if (!d_source_p) {
        ryhzx::ErrorUtil::makeError(result, d_allocator_p, context.details,
                                    "array source", "destroyed");
        return false;
    }
    // Checked on each call, since a plain index stays put while the source shrinks. An empty
    // source fails here for any index.
    if (d_index >= d_source_p->size()) {
        ryhzx::ErrorUtil::makeError(result, d_allocator_p, context.details,
                                    "array source", "out of bounds");
        return false;
    }
    d_source_p->value(result, context.allocator, d_index, d_previous);
    // An error value stored by the source itself also counts as a failed call.
    return !result->isError();
}

void ArrayConnector::markDirty()
{
    // The node is optional: without one, a change invalidates nothing here.
    if (d_node_p) {
        d_node_p->markDirty();
    }
}

void ArrayConnector::valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count)
{
    // The end is computed in 64 bits so it can't wrap: first 4294967290 with count 10 ends at
    // 4294967300, which would be 4 in 32 bits.
    if (d_index >= first && std::uint64_t(d_index) < std::uint64_t(first) + count) {
        markDirty();
    }
}

void ArrayConnector::sourceDestroyed(ArraySource *)
{
    // Cleared before the node is marked, so that an evaluation from then on reports the error
    // instead of reaching the dying source.
    d_source_p = nullptr;
    markDirty();
}

void ArrayConnector::rowsInserted(ArraySource *, std::uint32_t position,
                                  std::uint32_t count)
{
    if (d_index < position) {
        return;
    }
    // The row keeps its value and only its index shifts: with 2 rows inserted at 3, index 3
    // becomes 5. A plain connection now faces another row, so its node is marked instead.
    if (d_sticky) {
        d_index += count;
    }
    else {
        markDirty();
    }
}

bool ArrayConnector::rowsRemoved(ArraySource *, std::uint32_t position,
                                 std::uint32_t count)
{
    if (d_index < position) {
        return false;
    }
    if (!d_sticky) {
        markDirty();
        return false;
    }
    // With 3 rows removed at 4, index 5 falls within 4 to 6 and is gone, while index 8 becomes 5.
    // True is returned only when the row is gone; the pointer is cleared as well, so the
    // destructor won't call removeListener.
    if (std::uint64_t(d_index) < std::uint64_t(position) + count) {
        // Its row is gone.
        d_source_p = nullptr;
        markDirty();
        return true;
    }
    d_index -= count;
    return false;
}

void ArrayConnector::rowsMoved(ArraySource *,
                               std::uint32_t from,
                               std::uint32_t count,
                               std::uint32_t to,
                               std::uint32_t firstAffected,
                               std::uint32_t affectedCount)
{
    if (!d_sticky) {
        // Another row is there now when its position lies between the two
        // places of the block.
        if (d_index >= std::min(from, to)
            && std::uint64_t(d_index) < std::uint64_t(std::max(from, to)) + count) {
            markDirty();
        }
        return;
    }
    if (d_index < firstAffected
        || std::uint64_t(d_index) >= std::uint64_t(firstAffected) + affectedCount) {
        return;
    }
    // A row inside the block travels with it; one between the two places shifts by the block's
    // size the other way. Moving 2 rows from 2 to 5 takes index 3 to 6, and index 4 to 2.
    if (d_index >= from && std::uint64_t(d_index) < std::uint64_t(from) + count) {
        d_index = d_index + to - from;
    }
    else if (from < to) {
        d_index -= count;
    }
    else {
        d_index += count;
    }
    if (std::uint64_t(d_index) < std::uint64_t(count) + std::max(from, to)) {
        markDirty();
    }
}

void compileConnection(ryhzee::CompiledExpression *result,
                       ArraySource                *source,
                       std::uint32_t               index,
                       ryhzx::AllocatorStore      *store,
                       kyrma::Allocator           *allocator,
                       ryhzx::Global              *node,
                       bool                        previous)
{
    // Not sticky: with index 2, a row inserted at 0 leaves the index at 2, and the node is marked
    // dirty.
    compileArrayConnector(result, source, index, store, allocator, node, false,
                          previous);
}

void compileStickyConnection(ryhzee::CompiledExpression *result,
                             ArraySource                *source,
                             std::uint32_t               index,
                             ryhzx::AllocatorStore      *store,
                             kyrma::Allocator           *allocator,
                             ryhzx::Global              *node,
                             bool                        previous)
{
    // Sticky: the same insertion turns index 2 into 3, and the node isn't marked.
    compileArrayConnector(result, source, index, store, allocator, node, true,
                          previous);
}

}  // namespace ryhqiv
