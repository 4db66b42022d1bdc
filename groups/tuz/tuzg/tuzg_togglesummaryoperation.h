#ifndef INCLUDED_TUZG_TOGGLESUMMARYOPERATION
#define INCLUDED_TUZG_TOGGLESUMMARYOPERATION

// The "node_collapsed" summary: whether the bucket is collapsed; writing a
// non-zero number collapses it (3), zero expands it (2), anything else is
// kept in the cell (0).
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

namespace tuzg {

class ToggleSummaryOperation : public SummaryOperation {
  public:
    ToggleSummaryOperation() = default;

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  writeAction(const kemd::Datum &value) override;
    int  numDependentColumns() const override { return 0; }
    bool dependsOnCollapseState() const override { return true; }
};

}  // namespace tuzg

#endif
