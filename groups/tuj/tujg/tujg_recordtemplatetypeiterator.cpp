/*
 * The iterator's virtual destructor is defined here, out of line.
 */
#include <tujg_recordtemplatetypeiterator.h>

namespace tujg {

RecordTemplateTypeIterator::~RecordTemplateTypeIterator() = default;

}  // namespace tujg
