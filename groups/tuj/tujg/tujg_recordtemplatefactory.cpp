/*
 * Defines the abstract factory's destructor out of line, defaulted here.
 */
#include <tujg_recordtemplatefactory.h>

namespace tujg {

RecordTemplateFactory::~RecordTemplateFactory() = default;

}  // namespace tujg
