#ifndef INCLUDED_TUJG_RECORDTEMPLATECELL
#define INCLUDED_TUJG_RECORDTEMPLATECELL

// One cell a template shows for a table row: its type, its place in the
// template's grid and its property bag.
//
// Slots: [0] destructor, [1] `typeIndex`, [2] `row`, [3] `column`,
// [4] `properties`.

namespace tujt {
class PropertyBag;
}

namespace tujg {

class RecordTemplateCell {
  public:
    virtual ~RecordTemplateCell();

    virtual int typeIndex() const = 0;

    // The template row of the cell.
    virtual int row() const = 0;

    // The first column of the cell within its template row.
    virtual int column() const = 0;

    // The cell's properties, or null.
    virtual tujt::PropertyBag *properties() const = 0;
};

}  // namespace tujg

#endif
