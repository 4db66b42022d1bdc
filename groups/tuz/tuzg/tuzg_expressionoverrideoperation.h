#ifndef INCLUDED_TUZG_EXPRESSIONOVERRIDEOPERATION
#define INCLUDED_TUZG_EXPRESSIONOVERRIDEOPERATION

// The override that shows, on every data row, an expression over that
// row's base-table values.  The template compiles the text into its
// record expression set (unnamed) and keeps the handle here; the cached
// values go dirty when a column the expression reads changes.
//
// Thread safety: the script thread; an evaluation changes the current
// record of the template's set and puts it back.

#include <tuzg_expressionbinding.h>
#include <tuzg_overrideoperation.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tuzg {

class ExpressionOverrideOperation : public OverrideOperation, public ExpressionBinding {
  public:
    explicit ExpressionOverrideOperation(std::string_view  expression,
                                         kyrma::Allocator *basicAllocator = nullptr);

    void evaluate(kemd::ManagedDatum *result, Bucket *bucket, BucketRow *row) override;
    int  numDependentColumns() const override;
    int  dependentColumn(int k) const override;
    bool hasExpression() const override { return true; }
    bool dependsOnRowOrder() const override { return false; }
    bool isDataIndependent() const override { return false; }
    bool isConstant() const override { return false; }

    // "Expression Override Column = <text>" for negative `spacesPerLevel`.
    std::ostream &print(std::ostream &stream,
                        int           level,
                        int           spacesPerLevel) const override;

    virtual const std::pmr::string &expression() const { return d_expression; }

    std::string_view expressionText() const override { return d_expression; }
    std::string_view expressionName() const override { return std::string_view(); }
    void setHandle(tuzr::RecordExpressionSetExpressionHandle *handle) override
    {
        d_handle = handle;
    }
    tuzr::RecordExpressionSetExpressionHandle *handle() const override { return d_handle; }

  private:
    std::pmr::string                           d_expression;
    tuzr::RecordExpressionSetExpressionHandle *d_handle;
};

}  // namespace tuzg

#endif
