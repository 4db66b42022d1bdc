#ifndef INCLUDED_TUZG_UNIQUEIDSUMMARYOPERATION
#define INCLUDED_TUZG_UNIQUEIDSUMMARYOPERATION

// The "node_id" summary: the id of the bucket `levelsUp` parents above the
// bucket (stopping at the root), as an integer.  It depends on the bucket
// tree alone.
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

namespace tuzg {

class UniqueIdSummaryOperation : public SummaryOperation {
  public:
    explicit UniqueIdSummaryOperation(int levelsUp = 0)
    : d_levelsUp(levelsUp)
    {}

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    bool isDataIndependent() const override { return true; }

    virtual int levelsUp() const { return d_levelsUp; }

  private:
    int d_levelsUp;
};

}  // namespace tuzg

#endif
