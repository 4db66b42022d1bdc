#ifndef INCLUDED_TUZG_LITERALOVERRIDEOPERATION
#define INCLUDED_TUZG_LITERALOVERRIDEOPERATION

// The override that shows one constant on every data row; computed once
// when the row is built.
//
// Thread safety: the script thread.

#include <tuzg_overrideoperation.h>

#include <kemd_manageddatum.h>

namespace tuzg {

class LiteralOverrideOperation : public OverrideOperation {
  public:
    explicit LiteralOverrideOperation(const kemd::Datum &value,
                                      kyrma::Allocator  *basicAllocator = nullptr);

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket, BucketRow *row) override;
    int  numDependentColumns() const override { return 0; }
    int  dependentColumn(int) const override { return -1; }
    bool hasExpression() const override { return false; }
    bool dependsOnRowOrder() const override { return false; }
    bool isDataIndependent() const override { return true; }
    bool isConstant() const override { return true; }

    // "Literal Column Override = " and the value on one line, for negative
    // `spacesPerLevel`.
    std::ostream &print(std::ostream &stream,
                        int           level,
                        int           spacesPerLevel) const override;

  private:
    kemd::ManagedDatum d_value;
};

}  // namespace tuzg

#endif
