#ifndef INCLUDED_TUKP_COLUMNORVALUE
#define INCLUDED_TUKP_COLUMNORVALUE

// An operand of a row predicate: nothing, a constant datum, or a column
// (`tukp::ColumnId`) whose cell is read for the row being tested.  Filter
// and sort criteria hold their operands this way; the owner resolves the
// column against its table after every column change.
//
// Value semantics: copies clone the constant into the copy's allocator and
// keep a column's resolved index.  Two operands are equal when both are
// empty, both are columns with equal references, or both are constants
// equal by `kemd::Datum` equality.  Thread safety: a plain value.
//
//   tukp::ColumnOrValue operand(tukp::ColumnId("price", allocator), allocator);
//   operand.column()->resolve(table);
//   kemd::ManagedDatum buffer(allocator);
//   const kemd::Datum *value = operand.value(&buffer, tukp::RowRef{&table, row});

#include <tukp_columnid.h>
#include <tukp_rowref.h>

#include <kemd_manageddatum.h>

namespace kyrma {
class Allocator;
}

namespace tukp {

class ColumnOrValue {
  public:
    enum Kind { e_EMPTY = 0, e_VALUE = 1, e_COLUMN = 2 };

    // Empty, on `basicAllocator` (null: the default allocator).
    explicit ColumnOrValue(kyrma::Allocator *basicAllocator = nullptr);

    // The column `column`.
    explicit ColumnOrValue(const ColumnId   &column,
                           kyrma::Allocator *basicAllocator = nullptr);

    // The kind and a copy of the alternative of `original`.
    ColumnOrValue(const ColumnOrValue &original,
                  kyrma::Allocator    *basicAllocator = nullptr);

    ColumnOrValue &operator=(const ColumnOrValue &rhs);

    // Destroys the alternative held.
    ~ColumnOrValue();

    int kind() const { return d_kind; }

    // Holds a clone of `value` (kind e_VALUE).
    void setValue(const kemd::Datum &value);

    // Holds `column` (kind e_COLUMN).
    void setColumn(const ColumnId &column);

    // Holds nothing (kind e_EMPTY).
    void clear();

    // The column of kind e_COLUMN, to resolve; null otherwise.
    ColumnId       *column() { return d_kind == e_COLUMN ? &d_column : nullptr; }
    const ColumnId *column() const
    {
        return d_kind == e_COLUMN ? &d_column : nullptr;
    }

    // The constant of kind e_VALUE; null otherwise.
    const kemd::Datum *constant() const
    {
        return d_kind == e_VALUE ? &d_value.datum() : nullptr;
    }

    // The operand's value for `row`: `*buffer` is first reset to NIL; a
    // constant is returned as held; a resolved column's cell is read with
    // `row.table->valuePtr`(buffer, row.row, resolved index); otherwise
    // (empty, or a column not resolved) the buffer's NIL is returned.
    const kemd::Datum *value(kemd::ManagedDatum *buffer,
                             const RowRef       &row) const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    friend bool operator==(const ColumnOrValue &lhs, const ColumnOrValue &rhs);

  private:
    kemd::ManagedDatum d_value;   // kind e_VALUE
    ColumnId           d_column;  // kind e_COLUMN
    int                d_kind;
    kyrma::Allocator  *d_allocator_p;
};

}  // namespace tukp

#endif
