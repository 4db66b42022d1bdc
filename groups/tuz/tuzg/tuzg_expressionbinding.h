#ifndef INCLUDED_TUZG_EXPRESSIONBINDING
#define INCLUDED_TUZG_EXPRESSIONBINDING

// What a group template needs of an operation that carries an expression
// (`hasExpression` true): its text, the name to compile it under, and a
// place for the handle the template's record expression set returns.  The
// expression summary and override operations implement it beside their
// operation protocol; the template finds it by `dynamic_cast`.
//
// Thread safety: the script thread.

#include <string_view>

namespace tuzr {
class RecordExpressionSetExpressionHandle;
}

namespace tuzg {

class ExpressionBinding {
  public:
    virtual ~ExpressionBinding();

    // The expression text.
    virtual std::string_view expressionText() const = 0;

    // The name to compile the expression under; empty: unnamed.
    virtual std::string_view expressionName() const = 0;

    // Keeps `handle` (owned by the template's set).
    virtual void setHandle(tuzr::RecordExpressionSetExpressionHandle *handle) = 0;

    // The kept handle, null until compiled.
    virtual tuzr::RecordExpressionSetExpressionHandle *handle() const = 0;
};

}  // namespace tuzg

#endif
