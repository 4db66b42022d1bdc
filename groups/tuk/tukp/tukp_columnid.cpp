/*
 * Builds, copies, resolves and compares column references. A reference is a kind with either a
 * name or an index, and resolving it stores the matching position in one table beside it. Nothing
 * here follows the table, so that position is good only until the columns change and the caller
 * resolves again.
 */
#include <tukp_columnid.h>

#include <tukp_table.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

ColumnId::ColumnId(kyrma::Allocator *basicAllocator)
: d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(0)
, d_kind(e_NONE)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resolvedIndex(-1)
{
}

ColumnId::ColumnId(std::string_view name, kyrma::Allocator *basicAllocator)
: d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(0)
, d_kind(e_NAME)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resolvedIndex(-1)
{
}

ColumnId::ColumnId(int index, kyrma::Allocator *basicAllocator)
: d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(index)
, d_kind(e_INDEX)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resolvedIndex(-1)
{
}

ColumnId::ColumnId(const ColumnId &original, kyrma::Allocator *basicAllocator)
: d_name(original.d_name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(original.d_index)
, d_kind(original.d_kind)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resolvedIndex(original.d_resolvedIndex)
{
}

ColumnId &ColumnId::operator=(const ColumnId &rhs)
{
    // The target's d_allocator_p is left alone: the name's bytes are copied into the string the
    // target already has, on its own allocator.
    if (this != &rhs) {
        d_name          = rhs.d_name;
        d_index         = rhs.d_index;
        d_kind          = rhs.d_kind;
        d_resolvedIndex = rhs.d_resolvedIndex;
    }
    return *this;
}

void ColumnId::resolve(const Table &table)
{
    // Reset first, so a failed lookup cannot leave a position from an earlier table. With five
    // columns, index 4 resolves to 4, while 5 and -1 both stay at -1.
    d_resolvedIndex = -1;
    if (d_kind == e_NAME) {
        d_resolvedIndex = table.columnIndex(d_name);
    }
    else if (d_kind == e_INDEX && d_index >= 0
             && d_index < table.numColumns()) {
        d_resolvedIndex = d_index;
    }
}

bool operator==(const ColumnId &lhs, const ColumnId &rhs)
{
    if (lhs.d_kind != rhs.d_kind) {
        return false;
    }
    switch (lhs.d_kind) {
      case ColumnId::e_NAME:
        return lhs.d_name == rhs.d_name;
      case ColumnId::e_INDEX:
        return lhs.d_index == rhs.d_index;
      // Two references of kind e_NONE have nothing left to compare and are equal.
      default:
        return true;
    }
}

}  // namespace tukp
