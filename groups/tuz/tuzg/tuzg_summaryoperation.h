#ifndef INCLUDED_TUZG_SUMMARYOPERATION
#define INCLUDED_TUZG_SUMMARYOPERATION

// The protocol of the operation behind a header or footer cell of a group
// template: it computes the cell's value for a bucket and tells the
// template which columns, row orders and expand states change that value
// and what a write into the cell means.  Default answers: binding and the
// column setters do nothing, `writeAction` refuses (-1), no dependent
// column, every query false.
//
// Slots: [0] destructor, [1] `resolveColumns`, [2] `evaluate`, [3]
// `writeAction`, [4] `setColumnName`, [5] `setColumnIndex`, [6]
// `numDependentColumns`, [7] `dependentColumn`, [8] `hasExpression`, [9]
// `dependsOnRowOrder`, [10] `dependsOnCollapseState`, [11]
// `isDataIndependent`, [12] `isConstant`, [13] `acceptsColumn`.
//
// Thread safety: the script thread.

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukp {
class Table;
}

namespace tuzg {

class Bucket;

class SummaryOperation {
  public:
    // `writeAction` answers.
    enum WriteAction {
        e_REFUSE     = -1,
        e_STORE      = 0,
        e_WRITE_DOWN = 1,
        e_EXPAND     = 2,
        e_COLLAPSE   = 3
    };

    virtual ~SummaryOperation();

    // Turns column names given at construction into indexes of `table`.
    virtual void resolveColumns(const tukp::Table &table);

    // The cell's value for `bucket`, into `*result`.
    virtual void evaluate(kemd::ManagedDatum *result, Bucket *bucket) = 0;

    // What a write of `value` into the cell means (`WriteAction`).
    virtual int writeAction(const kemd::Datum &value);

    virtual void setColumnName(std::string_view name);
    virtual void setColumnIndex(int index);

    // The source columns whose changes make the cell dirty; -1 means any.
    virtual int numDependentColumns() const;
    virtual int dependentColumn(int k) const;

    // Whether the template compiles an expression of the operation.
    virtual bool hasExpression() const;

    virtual bool dependsOnRowOrder() const;
    virtual bool dependsOnCollapseState() const;

    // Whether the value depends on the bucket tree alone.
    virtual bool isDataIndependent() const;

    // Whether the value is computed once, when the bucket is built.
    virtual bool isConstant() const;

    // Whether the configuration passes the cell's column to the setters.
    virtual bool acceptsColumn() const;
};

}  // namespace tuzg

#endif
