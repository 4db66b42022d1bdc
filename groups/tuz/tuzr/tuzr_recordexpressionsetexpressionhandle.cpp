/*
 * Defines the handle interface's virtual destructor out of line, in one place.
 */
#include <tuzr_recordexpressionsetexpressionhandle.h>

namespace tuzr {

RecordExpressionSetExpressionHandle::~RecordExpressionSetExpressionHandle()
    = default;

}  // namespace tuzr
