#ifndef INCLUDED_TUJG_RECORDTEMPLATEITERATOR
#define INCLUDED_TUJG_RECORDTEMPLATEITERATOR

// Walks the cells a template reports for one table row.  The first `next`
// positions on the first cell; `cell` is valid until the next `next`.
//
// Slots: [0] destructor, [1] `next`, [2] `cell`, [3] `nextCell`, [4]
// `nextCells`.

#include <tujg_recordtemplatecell.h>

namespace tujt {
class PropertyBag;
}

namespace tujg {

// A cell as `nextCell` writes it out, for a reader given several at once:
// `record` is the template row `nextCell` gives as `row` (a cursor's
// reader is given the record in the translator's numbering).
struct RecordTemplateCellView {
    int                typeIndex;
    int                record;
    int                column;
    tujt::PropertyBag *properties;
};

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

    // Up to `capacity` of the cells left, written to `cells` as that many
    // `nextCell` calls would give them (the same fields, values and marks,
    // in order), their bags valid together until the next call of any of
    // these or the iterator's end: their number, 0 when none is left; -1,
    // nothing done, where the kind lends one bag at a time (the default),
    // and the caller takes them by `nextCell`.
    virtual int nextCells(RecordTemplateCellView *cells, int capacity);
};

}  // namespace tujg

#endif
