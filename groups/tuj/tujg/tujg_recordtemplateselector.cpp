/*
 * Defines the selector's destructor and a cautious default for `isConstant`.
 */
#include <tujg_recordtemplateselector.h>

namespace tujg {

RecordTemplateSelector::~RecordTemplateSelector() = default;

bool RecordTemplateSelector::isConstant() const { return false; }

}  // namespace tujg
