#ifndef INCLUDED_TUKP_ROWREF
#define INCLUDED_TUKP_ROWREF

// One row of a table, named by the table and the row index: what row
// predicates and operands read (`tukp::ColumnOrValue::value`, filter and
// sort criteria).  It refers, it does not own.
//
// Thread safety: a plain value.
//
//   const tukp::RowRef row{&table, 3};
//   const kemd::Datum *cell = operand.value(&buffer, row);

namespace tukp {

class Table;

struct RowRef {
    const Table *table = nullptr;
    int          row   = 0;

    friend bool operator==(const RowRef &, const RowRef &) = default;
};

}  // namespace tukp

#endif
