#ifndef INCLUDED_TUKP_TABLEERROR
#define INCLUDED_TUKP_TABLEERROR

// What a checked table write that was refused reports: a message, the table
// that refused and a code.  Views that cannot be written fill it from
// `setValueChecked` with code -2 and a message that begins "Unable to set
// cell at (" row ", " column.
//
// Value semantics; the message lives in the allocator given at
// construction.  Thread safety: a plain value.
//
//   tukp::TableError error(allocator);
//   if (table->setValueChecked(&error, row, column, value) != 0) {
//       log(error.message);
//   }

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace tukp {

class Table;

class TableError {
  public:
    std::pmr::string message;
    const Table     *table = nullptr;  // the table that refused
    int              code  = 0;

    // Empty, on `basicAllocator` (null: the default allocator).
    explicit TableError(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` on `basicAllocator`.
    TableError(const TableError &original,
               kyrma::Allocator *basicAllocator = nullptr);

    TableError &operator=(const TableError &rhs) = default;

    // Records that `refusingTable` refused with `refusal` for `reason`, and
    // returns `refusal` for the refused call to return.
    int refuse(const Table *refusingTable, int refusal, const char *reason);

    // `refuse` for a write of cell (`row`, `column`), the reason "Unable to
    // set cell at (row, column) in this " followed by `inThis` (the view
    // and why), cut at 191 characters as the views always cut it.
    int refuseCellWrite(const Table *refusingTable,
                        int          refusal,
                        int          row,
                        int          column,
                        const char  *inThis);
};

}  // namespace tukp

#endif
