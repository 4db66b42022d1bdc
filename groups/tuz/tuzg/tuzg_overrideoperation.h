#ifndef INCLUDED_TUZG_OVERRIDEOPERATION
#define INCLUDED_TUZG_OVERRIDEOPERATION

// The protocol of an operation that replaces a source column in the data
// rows of a group template: it computes the row's value and tells the
// template which source columns make the cached values dirty.
//
// Slots: [0] destructor, [1] `resolveColumns`, [2] `evaluate`, [3]
// `numDependentColumns`, [4] `dependentColumn`, [5] `hasExpression`, [6]
// `dependsOnRowOrder`, [7] `isDataIndependent`, [8] `isConstant`, [9]
// `print`.
//
// Thread safety: the script thread.

#include <iosfwd>

namespace kemd {
class ManagedDatum;
}
namespace tukp {
class Table;
}

namespace tuzg {

class Bucket;
class BucketRow;

class OverrideOperation {
  public:
    virtual ~OverrideOperation();

    // Binds column names; every override does nothing.
    virtual void resolveColumns(const tukp::Table &table);

    // The overridden value of `row`, an own row of `bucket` (both may be
    // null for a constant override computed when the row is built).
    virtual void evaluate(kemd::ManagedDatum *result,
                          Bucket             *bucket,
                          BucketRow          *row) = 0;

    virtual int  numDependentColumns() const = 0;
    virtual int  dependentColumn(int k) const = 0;
    virtual bool hasExpression() const = 0;
    virtual bool dependsOnRowOrder() const = 0;
    virtual bool isDataIndependent() const = 0;
    virtual bool isConstant() const = 0;

    // A one-line description when `spacesPerLevel` is negative, nothing
    // otherwise.
    virtual std::ostream &print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const = 0;
};

}  // namespace tuzg

#endif
