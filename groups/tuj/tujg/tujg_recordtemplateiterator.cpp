/*
 * Builds `nextCell` on the pure virtual `next` and `cell`, and makes `nextCells` decline by
 * default.
 */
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
    // All four out pointers are written unchecked, so none may be null.
    const RecordTemplateCell &current = cell();
    *typeIndex  = current.typeIndex();
    *row        = current.row();
    *column     = current.column();
    *properties = current.properties();
    return true;
}

int RecordTemplateIterator::nextCells(RecordTemplateCellView *, int)
{
    // Distinct from 0, which would end the caller's walk.
    return -1;
}

}  // namespace tujg
