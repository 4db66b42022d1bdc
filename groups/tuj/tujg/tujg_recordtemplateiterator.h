#ifndef INCLUDED_TUJG_RECORDTEMPLATEITERATOR
#define INCLUDED_TUJG_RECORDTEMPLATEITERATOR

// Walks the cells a template reports for one table row.  The first `next`
// positions on the first cell; `cell` is valid until the next `next`.
//
// Slots: [0] destructor, [1] `next`, [2] `cell`, [3] `nextCell`.

#include <tujg_recordtemplatecell.h>

namespace tujt {
class PropertyBag;
}

namespace tujg {

class RecordTemplateIterator {
  public:
    virtual ~RecordTemplateIterator();

    // Advances; false when no cell is left.
    virtual bool next() = 0;

    virtual const RecordTemplateCell &cell() = 0;

    // `next`, then the fields of `cell` (the bag valid as `cell`'s is);
    // false, nothing written, when no cell is left.  One call a cell for
    // readers walking every cell.
    virtual bool nextCell(int                *typeIndex,
                          int                *row,
                          int                *column,
                          tujt::PropertyBag **properties);
};

}  // namespace tujg

#endif
