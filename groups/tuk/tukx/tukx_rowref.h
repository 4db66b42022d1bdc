#ifndef INCLUDED_TUKX_ROWREF
#define INCLUDED_TUKX_ROWREF

// The row a relational server evaluates: a row of a table the caller
// supplies (the relational view passes a one-row table and row 0).  It
// refers, it does not own.
//
// Thread safety: a plain value.
//
//   const tukx::RowRef row{&rowTable, 0};
//   handle = server->evaluate(&table, &selector, previous, row, observer);

namespace tukp {
class Table;
}

namespace tukx {

struct RowRef {
    const tukp::Table *table = nullptr;
    int                row   = 0;

    friend bool operator==(const RowRef &, const RowRef &) = default;
};

}  // namespace tukx

#endif
