/*
 * Defines the interface's virtual destructor, through which derived operations are destroyed.
 */
#include <tuzg_expressionbinding.h>

namespace tuzg {

ExpressionBinding::~ExpressionBinding() = default;

}  // namespace tuzg
