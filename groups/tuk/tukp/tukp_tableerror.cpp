#include <tukp_tableerror.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

TableError::TableError(kyrma::Allocator *basicAllocator)
: message(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

TableError::TableError(const TableError &original,
                       kyrma::Allocator *basicAllocator)
: message(original.message, kyrma::DefaultAllocator::orDefault(basicAllocator))
, table(original.table)
, code(original.code)
{
}

int TableError::refuse(const Table *refusingTable,
                       int          refusal,
                       const char  *reason)
{
    message = reason;
    table   = refusingTable;
    code    = refusal;
    return refusal;
}

}  // namespace tukp
