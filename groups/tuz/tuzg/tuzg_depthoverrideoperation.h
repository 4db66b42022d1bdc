#ifndef INCLUDED_TUZG_DEPTHOVERRIDEOPERATION
#define INCLUDED_TUZG_DEPTHOVERRIDEOPERATION

// The override that shows, on every data row, how deep the row's bucket
// lies (the root 0; no bucket -1).  It reads no column and no row value.
//
// Thread safety: the script thread.

#include <tuzg_overrideoperation.h>

namespace tuzg {

class DepthOverrideOperation : public OverrideOperation {
  public:
    DepthOverrideOperation() = default;

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket, BucketRow *row) override;
    int  numDependentColumns() const override { return 0; }
    int  dependentColumn(int) const override { return -1; }
    bool hasExpression() const override { return false; }
    bool dependsOnRowOrder() const override { return false; }
    bool isDataIndependent() const override { return true; }
    bool isConstant() const override { return false; }

    // "Node Depth Column Override" (no line end) for negative
    // `spacesPerLevel`.
    std::ostream &print(std::ostream &stream,
                        int           level,
                        int           spacesPerLevel) const override;

    // The slot after `print` where the expression override gives its
    // text: this override carries none.
    virtual bool carriesExpressionText() const { return false; }
};

}  // namespace tuzg

#endif
