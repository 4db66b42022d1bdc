/*
 * Constructs column descriptions, passing the allocator through orDefault so that null selects the
 * default one.
 */
#include <tukp_columninfo.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

ColumnInfo::ColumnInfo(kyrma::Allocator *basicAllocator)
: name(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ColumnInfo::ColumnInfo(std::string_view  columnName,
                       ColumnType        columnType,
                       kyrma::Allocator *basicAllocator)
: name(columnName, kyrma::DefaultAllocator::orDefault(basicAllocator))
, type(columnType)
{
}

// The allocator comes from the argument, not from the original: a copy made without one puts its
// name on the default allocator.
ColumnInfo::ColumnInfo(const ColumnInfo &original,
                       kyrma::Allocator *basicAllocator)
: name(original.name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, type(original.type)
{
}

}  // namespace tukp
