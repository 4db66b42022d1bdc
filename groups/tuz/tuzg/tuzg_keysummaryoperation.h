#ifndef INCLUDED_TUZG_KEYSUMMARYOPERATION
#define INCLUDED_TUZG_KEYSUMMARYOPERATION

// The "group_id" summary: the key of the bucket `levelsUp` parents above
// the bucket (stopping at the root).  It depends on the bucket tree alone.
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

namespace tuzg {

class KeySummaryOperation : public SummaryOperation {
  public:
    explicit KeySummaryOperation(int levelsUp = 0)
    : d_levelsUp(levelsUp)
    {}

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  numDependentColumns() const override { return 0; }
    bool isDataIndependent() const override { return true; }

    virtual int levelsUp() const { return d_levelsUp; }

  private:
    int d_levelsUp;
};

}  // namespace tuzg

#endif
