/*
 * Defines the abstract sink's destructor out of line, defaulted here.
 */
#include <tujg_recordtemplatecellsink.h>

namespace tujg {

RecordTemplateCellSink::~RecordTemplateCellSink() = default;

}  // namespace tujg
