/*
 * Builds and fills the record of a refused table write. The cell-write form formats its text and
 * passes it to the general form, which stores all three fields.
 */
#include <tukp_tableerror.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdio>

namespace tukp {

TableError::TableError(kyrma::Allocator *basicAllocator)
: message(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The copy's message uses the allocator given here, not the original's.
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

int TableError::refuseCellWrite(const Table *refusingTable,
                                int          refusal,
                                int          row,
                                int          column,
                                const char  *inThis)
{
    // Room for 191 characters and the terminating null; `snprintf` cuts anything longer.
    char buffer[192];
    std::snprintf(buffer, sizeof buffer,
                  "Unable to set cell at (%d, %d) in this %s", row, column,
                  inThis);
    // Passing the local buffer is fine because `message` copies the text.
    return refuse(refusingTable, refusal, buffer);
}

}  // namespace tukp
