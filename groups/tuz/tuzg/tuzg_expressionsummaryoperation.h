#ifndef INCLUDED_TUZG_EXPRESSIONSUMMARYOPERATION
#define INCLUDED_TUZG_EXPRESSIONSUMMARYOPERATION

// The "expr" summary: an expression of the template's record expression
// set evaluated for the bucket (column reads give null; the bucket's
// functions and named summaries see the bucket).  The template compiles
// the text under the cell's name and keeps the handle here.
//
// Thread safety: the script thread; an evaluation changes the current
// record of the template's set and puts it back.

#include <tuzg_expressionbinding.h>
#include <tuzg_summaryoperation.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tuzg {

class ExpressionSummaryOperation : public SummaryOperation, public ExpressionBinding {
  public:
    ExpressionSummaryOperation(std::string_view  expression,
                               std::string_view  name,
                               kyrma::Allocator *basicAllocator = nullptr);

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  numDependentColumns() const override;
    int  dependentColumn(int k) const override;
    bool hasExpression() const override { return true; }

    std::string_view expressionText() const override { return d_expression; }
    std::string_view expressionName() const override { return d_name; }
    void setHandle(tuzr::RecordExpressionSetExpressionHandle *handle) override
    {
        d_handle = handle;
    }
    tuzr::RecordExpressionSetExpressionHandle *handle() const override { return d_handle; }

  private:
    tuzr::RecordExpressionSetExpressionHandle *d_handle;
    std::pmr::string                           d_expression;
    std::pmr::string                           d_name;
};

}  // namespace tuzg

#endif
