#include <tuzr_recordexpressionrecord.h>

namespace tuzr {

RecordExpressionRecord::~RecordExpressionRecord() = default;

}  // namespace tuzr
