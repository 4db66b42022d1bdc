/*
 * Defines the abstract cell's destructor out of line, defaulted here.
 */
#include <tujg_recordtemplatecell.h>

namespace tujg {

RecordTemplateCell::~RecordTemplateCell() = default;

}  // namespace tujg
