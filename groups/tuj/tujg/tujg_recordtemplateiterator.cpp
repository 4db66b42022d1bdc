#include <tujg_recordtemplateiterator.h>

namespace tujg {

RecordTemplateIterator::~RecordTemplateIterator() = default;

bool RecordTemplateIterator::nextCell(int                *typeIndex,
                                      int                *row,
                                      int                *column,
                                      tujt::PropertyBag **properties)
{
    if (!next()) {
        return false;
    }
    const RecordTemplateCell &current = cell();
    *typeIndex  = current.typeIndex();
    *row        = current.row();
    *column     = current.column();
    *properties = current.properties();
    return true;
}

bool RecordTemplateIterator::nextCells(std::vector<RecordTemplateCellView> *)
{
    return false;
}

}  // namespace tujg
