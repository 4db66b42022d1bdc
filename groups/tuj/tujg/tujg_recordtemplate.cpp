#include <tujg_recordtemplate.h>

namespace tujg {

RecordTemplate::~RecordTemplate() = default;

}  // namespace tujg
