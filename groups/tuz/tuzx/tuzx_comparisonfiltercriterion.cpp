/*
 * Tests table rows by comparing two operands, each a constant or a column, with one of six
 * relational operations. A column operand needs a resolved index before it can be read, so bind
 * comes before evaluate; bind looks names up through a temporary view that ignores ASCII letter
 * case. For each row, evaluate fetches both values, tries a fast comparison for plain numbers and
 * leaves other kinds to the general comparison. Operands that cannot give a value, and error
 * values, make the row fail whatever the operation. Cloning, equality, hashing and the datum form
 * all rest on the same state: two operands and the operation.
 */
#include <tuzx_comparisonfiltercriterion.h>

#include <tukf_filtercriterionutil.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_rowref.h>
#include <tukp_table.h>

#include <jatx_valuecompare.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <list>
#include <memory_resource>

namespace tuzx {
namespace {

// A read-only view of a table whose column lookup by name ignores ASCII
// letter case, so that operands resolve "Price" to a column "price".  It
// reads through to the wrapped table and refuses or ignores every change.
class LowerCaseTable : public tukp::Table {
  public:
    LowerCaseTable(const tukp::Table *table, kyrma::Allocator *allocator)
    : d_table_p(table)
    , d_allocator_p(allocator)
    , d_copies(allocator)
    {}

    // Transaction and observer calls do nothing here, while isTransactionActive still reports the
    // wrapped table's state, so calling beginTransaction on the view does not change what it
    // returns.
    void beginTransaction() override {}
    void endTransaction() override {}
    bool isTransactionActive() const override
    {
        return d_table_p->isTransactionActive();
    }
    void appendObserver(tukp::TableObserver *) override {}
    void removeObserver(tukp::TableObserver *) override {}
    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *, int, int, const kemd::Datum &) override
    {
        return -1;
    }
    int numRows() const override { return d_table_p->numRows(); }
    int numColumns() const override { return d_table_p->numColumns(); }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override
    {
        d_table_p->getValue(result, row, column);
    }
    int getValueChecked(kemd::ManagedDatum *result, int row, int column) const override
    {
        return d_table_p->getValueChecked(result, row, column);
    }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override
    {
        return d_table_p->valuePtr(buffer, row, column);
    }
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override
    {
        return d_table_p->valuePtrChecked(buffer, row, column);
    }
    void visitCellValues(tukp::TableValueVisitor         *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override
    {
        d_table_p->visitCellValues(visitor, windows);
    }

    // The wrapped table's info, through a lower-cased copy (kept as long
    // as the view) when the name holds an upper-case letter.
    const tukp::ColumnInfo &columnInfo(int column) const override
    {
        const tukp::ColumnInfo &info = d_table_p->columnInfo(column);
        bool                    upper = false;
        for (char c : info.name) {
            upper = upper || (c >= 'A' && c <= 'Z');
        }
        // A name without upper-case letters needs no copy, so the caller gets a reference straight
        // into the wrapped table.
        if (!upper) {
            return info;
        }
        // Each call for such a column adds another copy. References handed out earlier stay valid,
        // because a list does not move its elements when it grows; a vector here could leave them
        // dangling.
        tukp::ColumnInfo &copy = d_copies.emplace_back(info, d_allocator_p);
        for (char &c : copy.name) {
            // Only the bytes A to Z change, so "Price2" becomes "price2" and digits, punctuation
            // and non-ASCII bytes stay as they are.
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        return copy;
    }

    // The first column whose name equals `name` without regard to ASCII
    // letter case, or -1.
    int columnIndex(std::string_view name) const override
    {
        const int numColumns = d_table_p->numColumns();
        for (int i = 0; i < numColumns; ++i) {
            // Reads the name from the wrapped table rather than through this view's columnInfo, so
            // a search adds nothing to d_copies. With columns "Price" and "PRICE", a search for
            // "price" gives the index of the former if it comes first.
            const std::pmr::string &candidate = d_table_p->columnInfo(i).name;
            // The cheap length test runs first and spares the character comparison for most
            // mismatches.
            if (candidate.size() == name.size()
                && 0 == kemb::StringUtil::lowerCaseCompare(candidate, name)) {
                return i;
            }
        }
        return -1;
    }

    const tukp::TableStatistics *statistics() const override
    {
        return d_table_p->statistics();
    }

  private:
    const tukp::Table                   *d_table_p;
    kyrma::Allocator                    *d_allocator_p;
    // Mutable because the const columnInfo adds to it.
    mutable std::pmr::list<tukp::ColumnInfo> d_copies;
};

// Whether `operand` can give a value at all: not empty, and a column only
// when resolved.
bool isUsable(const tukp::ColumnOrValue &operand)
{
    if (operand.kind() == tukp::ColumnOrValue::e_EMPTY) {
        return false;
    }
    const tukp::ColumnId *column = operand.column();
    // A constant has no column and passes; a column with a negative index has not been resolved
    // and must not reach valuePtr.
    return !column || column->resolvedIndex() >= 0;
}

// The value of a usable operand for `row`: the constant, or the cell (in
// the table's storage or in `*buffer`, which is still nil).
const kemd::Datum &operandValue(const tukp::ColumnOrValue &operand,
                                kemd::ManagedDatum        *buffer,
                                const tukp::RowRef        &row)
{
    if (const kemd::Datum *constant = operand.constant()) {
        return *constant;
    }
    const kemd::Datum *cell =
        row.table->valuePtr(buffer, row.row, operand.column()->resolvedIndex());
    // A null pointer from valuePtr means the cell was written to the buffer instead. The returned
    // reference may therefore point into the buffer, which has to outlive its use.
    return cell ? *cell : buffer->datum();
}

// The number of an INTEGER or a DOUBLE, the kinds that filters meet most.
bool plainNumber(double *number, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_DOUBLE:
        *number = value.theDouble();
        return true;
      // Integers are widened to double, so the integer 3 and the double 3.0 compare as equal.
      case kemd::Datum::e_INTEGER:
        *number = value.theInteger();
        return true;
      default:
        return false;
    }
}

// The expression language's comparison of two plain numbers, by value (a
// NaN makes only NOT_EQUAL true), without its general dispatch: the hot
// path of filters over numeric columns.  False when either value is of
// another kind or the operation is unknown, so the general comparison
// decides.
bool compareNumbers(bool              *result,
                    const kemd::Datum &lhs,
                    const kemd::Datum &rhs,
                    int                operation)
{
    double l, r;
    // Both numbers are set once this test is passed; on a false return `*result` is left
    // untouched.
    if (!plainNumber(&l, lhs) || !plainNumber(&r, rhs)) {
        return false;
    }
    switch (operation) {
      case ComparisonFilterCriterion::e_LESS_THAN:          *result = l < r;  return true;
      case ComparisonFilterCriterion::e_EQUALS:             *result = l == r; return true;
      case ComparisonFilterCriterion::e_GREATER_THAN:       *result = l > r;  return true;
      case ComparisonFilterCriterion::e_LESS_THAN_EQUAL:    *result = l <= r; return true;
      case ComparisonFilterCriterion::e_GREATER_THAN_EQUAL: *result = l >= r; return true;
      // With a NaN on either side l == r is false, so the negation gives true, while the other
      // five operations give false.
      case ComparisonFilterCriterion::e_NOT_EQUAL:          *result = !(l == r); return true;
      default:                                              return false;
    }
}

}  // namespace

std::string_view ComparisonFilterCriterion::operationName(int operation)
{
    switch (operation) {
      case e_LESS_THAN:          return "LESS_THAN";
      case e_EQUALS:             return "EQUALS";
      case e_GREATER_THAN:       return "GREATER_THAN";
      case e_LESS_THAN_EQUAL:    return "LESS_THAN_EQUAL";
      case e_GREATER_THAN_EQUAL: return "GREATER_THAN_EQUAL";
      case e_NOT_EQUAL:          return "NOT_EQUAL";
      // An unknown operation still gets a printable name, so toDatum can describe any criterion.
      default:                   return "UNKNOWN";
    }
}

ComparisonFilterCriterion::ComparisonFilterCriterion(
    const tukp::ColumnOrValue &lhOperand,
    const tukp::ColumnOrValue &rhOperand,
    int                        operation,
    kyrma::Allocator          *basicAllocator)
: d_lhOperand(lhOperand, basicAllocator)
, d_rhOperand(rhOperand, basicAllocator)
, d_operation(operation)
{
}

ComparisonFilterCriterion::ComparisonFilterCriterion(
    const ComparisonFilterCriterion &original,
    kyrma::Allocator                *basicAllocator)
: d_lhOperand(original.d_lhOperand, basicAllocator)
, d_rhOperand(original.d_rhOperand, basicAllocator)
, d_operation(original.d_operation)
{
}

ComparisonFilterCriterion::~ComparisonFilterCriterion() = default;

void ComparisonFilterCriterion::bind(const tukp::Table &table)
{
    // Declared before the view, whose column copies live in this memory, so that the view is
    // destroyed first.
    kemma::LocalSequentialAllocator<1024> scratch(d_lhOperand.allocator());
    const LowerCaseTable                  view(&table, &scratch);
    tukf::FilterCriterionUtil::bindOperand(&d_lhOperand, view);
    tukf::FilterCriterionUtil::bindOperand(&d_rhOperand, view);
}

kyrma::ManagedPtr<tukf::FilterCriterion>
ComparisonFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    // The allocator is passed twice: first for the new object itself, then as the copy
    // constructor's argument for its operands.
    return kyrma::ManagedPtrUtil::make<ComparisonFilterCriterion>(allocator,
                                                                  *this,
                                                                  allocator);
}

void ComparisonFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    tukf::FilterCriterionUtil::appendOperandColumn(d_lhOperand, columns);
    tukf::FilterCriterionUtil::appendOperandColumn(d_rhOperand, columns);
}

bool ComparisonFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    // An unresolved column rejects the row even for NOT_EQUAL, rather than counting as different
    // from the other side.
    if (!isUsable(d_lhOperand) || !isUsable(d_rhOperand)) {
        return false;
    }
    // Must outlive both buffers, which allocate from it; reverse order of destruction ensures
    // this.
    kemma::LocalSequentialAllocator<256> scratch(d_lhOperand.allocator());
    kemd::ManagedDatum                   lhBuffer(&scratch);
    const kemd::Datum &lhs = operandValue(d_lhOperand, &lhBuffer, row);
    // An error on the left ends the test before the right operand is read.
    if (lhs.type() == kemd::Datum::e_ERROR) {
        return false;
    }
    // The right side needs its own buffer, since lhs may still refer into lhBuffer.
    kemd::ManagedDatum rhBuffer(&scratch);
    const kemd::Datum &rhs = operandValue(d_rhOperand, &rhBuffer, row);
    if (rhs.type() == kemd::Datum::e_ERROR) {
        return false;
    }
    bool result = false;
    // For integer 3 LESS_THAN double 3.5, compareNumbers sets true and the general comparison is
    // skipped. If either side is a string, it returns false and the general comparison decides.
    // The result starts as false, so the row fails unless one of them sets it.
    if (!compareNumbers(&result, lhs, rhs, d_operation)) {
        jatx::ValueCompare::compare(&result, lhs, rhs, d_operation, &scratch);
    }
    return result;
}

bool ComparisonFilterCriterion::isEqual(const tukf::FilterCriterion &other) const
{
    // The cast gives null for a criterion of an unrelated type, which then compares as unequal.
    const ComparisonFilterCriterion *comparison =
        dynamic_cast<const ComparisonFilterCriterion *>(&other);
    return comparison && d_lhOperand == comparison->d_lhOperand
           && d_rhOperand == comparison->d_rhOperand
           && d_operation == comparison->d_operation;
}

std::uint32_t ComparisonFilterCriterion::hash() const
{
    // Takes in the same three fields that isEqual compares; a field added to one must be added to
    // the other, or equal criteria could hash differently. The left operand goes in before the
    // right, so order counts as it does in isEqual.
    kyrh::SpookyHasher hasher = tukf::FilterCriterionUtil::hasher();
    tukf::FilterCriterionUtil::hashAppendOperand(hasher, d_lhOperand);
    tukf::FilterCriterionUtil::hashAppendOperand(hasher, d_rhOperand);
    tukf::FilterCriterionUtil::appendInt(hasher, d_operation);
    return tukf::FilterCriterionUtil::finish(hasher);
}

void ComparisonFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    using Util = tukf::FilterCriterionUtil;
    // The entries and the map are built with the result's own allocator, because the result takes
    // over their memory at the end.
    kyrma::Allocator     *allocator = result->allocator();
    // The capacity matches the four entries pushed below; raise it when adding another.
    kemd::DatumMapBuilder map(4, allocator);
    Util::pushOwned(&map, "type", Util::string("comparison", allocator));
    Util::pushOwned(&map, "lh_operand", Util::operandDatum(d_lhOperand, allocator));
    Util::pushOwned(&map, "rh_operand", Util::operandDatum(d_rhOperand, allocator));
    Util::pushOwned(&map, "operation",
                    Util::string(operationName(d_operation), allocator));
    // Until commit the builder holds the map; adopt then passes ownership to the result.
    result->adopt(map.commit());
}

}  // namespace tuzx
