#include <tujg_recordtemplateiterator.h>

namespace tujg {

RecordTemplateIterator::~RecordTemplateIterator() = default;

}  // namespace tujg
