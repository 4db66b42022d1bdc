/*
 * Keeps an argument as either a compiled node or a shared range, with d_isRange telling which one
 * counts. The non-const node() and setRange() switch the kind and empty the member they leave,
 * while the const accessors assert the kind.
 */
#include <ryhqiv_compiledargument.h>

#include <ryhzx_range.h>

#include <kyrs_assert.h>

#include <utility>

namespace ryhqiv {

CompiledArgument::CompiledArgument(kyrma::Allocator *basicAllocator)
: d_node(basicAllocator)
, d_isRange(false)
{
}

CompiledArgument::CompiledArgument(const allocator_type &allocator)
: d_node(allocator)
, d_isRange(false)
{
}

CompiledArgument::CompiledArgument(const CompiledArgument &original,
                                   const allocator_type   &allocator)
: d_node(original.d_node, allocator)
, d_range(original.d_range)
, d_isRange(original.d_isRange)
{
}

// The flag is copied, not cleared: a moved-from range argument still reports isRange(), with a
// null pointer.
CompiledArgument::CompiledArgument(CompiledArgument    &&original,
                                   const allocator_type &allocator)
: d_node(std::move(original.d_node), allocator)
, d_range(std::move(original.d_range))
, d_isRange(original.d_isRange)
{
}

ryhzee::CompiledExpression &CompiledArgument::node()
{
    if (d_isRange) {
        d_range.reset();
        d_isRange = false;
    }
    return d_node;
}

const ryhzee::CompiledExpression &CompiledArgument::node() const
{
    KYRS_ASSERT(!d_isRange);
    return d_node;
}

void CompiledArgument::setRange(std::shared_ptr<ryhzx::Range> range)
{
    d_node.reset();
    d_range   = std::move(range);
    d_isRange = true;
}

const std::shared_ptr<ryhzx::Range> &CompiledArgument::range() const
{
    KYRS_ASSERT(d_isRange);
    return d_range;
}

// The kinds are compared first because node() and range() assert theirs; const operands select the
// node() that leaves a range in place.
bool operator==(const CompiledArgument &lhs, const CompiledArgument &rhs)
{
    if (lhs.isRange() != rhs.isRange()) {
        return false;
    }
    return lhs.isRange() ? lhs.range() == rhs.range() : lhs.node() == rhs.node();
}

bool operator!=(const CompiledArgument &lhs, const CompiledArgument &rhs)
{
    return !(lhs == rhs);
}

}  // namespace ryhqiv
