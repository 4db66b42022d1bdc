#include <tujg_recordtemplateselector.h>

namespace tujg {

RecordTemplateSelector::~RecordTemplateSelector() = default;

}  // namespace tujg
