/*
 * Gives the condition interface's virtual destructor its one out-of-line definition.
 */
#include <tukx_historycondition.h>

namespace tukx {

HistoryCondition::~HistoryCondition() = default;

}  // namespace tukx
