#ifndef INCLUDED_RYHQIV_COMPILEDARGUMENT
#define INCLUDED_RYHQIV_COMPILEDARGUMENT

// What an intrinsic call receives for one argument from the formula
// compiler: a compiled node (ryhzee_compiledexpression.h), or a range
// (`ryhzx::Range`, shared) when the argument named a range of cells or a
// whole column.  It is a node, empty, until a range is set.
//
// Two arguments are equal when both are equal nodes, or both hold the same
// range object (distinct ranges over the same cells are unequal).
//
// Thread safety: as the node and the range.
//
//   ryhqiv::CompiledArgument argument(allocator);
//   argument.node().makeValue(value);             // a node
//   other.setRange(range);                        // a range

#include <ryhzee_compiledexpression.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Range;
}

namespace ryhqiv {

class CompiledArgument {
  public:
    typedef ryhzee::CompiledExpression::allocator_type allocator_type;

    // An empty node in `basicAllocator` (null: the default allocator).
    explicit CompiledArgument(kyrma::Allocator *basicAllocator = nullptr);
    explicit CompiledArgument(const allocator_type &allocator);
    CompiledArgument(const CompiledArgument &original,
                     const allocator_type   &allocator);
    CompiledArgument(CompiledArgument &&original) noexcept = default;
    CompiledArgument(CompiledArgument &&original, const allocator_type &allocator);
    CompiledArgument &operator=(const CompiledArgument &) = default;
    CompiledArgument &operator=(CompiledArgument &&)      = default;

    bool isRange() const { return d_isRange; }
    bool isNode() const { return !d_isRange; }

    // The node, the argument made a node first (a range it held let go).
    ryhzee::CompiledExpression &node();

    // The node (requires `isNode()`).
    const ryhzee::CompiledExpression &node() const;

    // Makes the argument `range` (its node emptied).
    void setRange(std::shared_ptr<ryhzx::Range> range);

    // The range (requires `isRange()`).
    const std::shared_ptr<ryhzx::Range> &range() const;

    allocator_type get_allocator() const { return d_node.get_allocator(); }

  private:
    ryhzee::CompiledExpression    d_node;
    std::shared_ptr<ryhzx::Range> d_range;
    bool                          d_isRange;
};

bool operator==(const CompiledArgument &lhs, const CompiledArgument &rhs);
bool operator!=(const CompiledArgument &lhs, const CompiledArgument &rhs);

}  // namespace ryhqiv

#endif
