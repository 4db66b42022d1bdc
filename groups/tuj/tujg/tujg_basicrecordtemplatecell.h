#ifndef INCLUDED_TUJG_BASICRECORDTEMPLATECELL
#define INCLUDED_TUJG_BASICRECORDTEMPLATECELL

// The cell an iterator of the basic template yields: type, place and a
// property bag: the template's own bag lent for the moment (by a managed
// pointer whose deleter gives it back, or shown as it is while the
// iterator keeps the lending itself), or a copy the cell owns.  Empty:
// type 0, row and column -1, no bag.

#include <tujg_recordtemplatecell.h>

#include <tujt_propertybag.h>

#include <kyrma_managedptr.h>

namespace tujg {

class BasicRecordTemplateCell : public RecordTemplateCell {
  public:
    BasicRecordTemplateCell() = default;

    int                typeIndex() const override { return d_typeIndex; }
    int                row() const override { return d_row; }
    int                column() const override { return d_column; }
    tujt::PropertyBag *properties() const override { return d_properties_p; }

    // Back to empty, releasing (or returning) the bag.
    void reset()
    {
        d_typeIndex    = 0;
        d_row          = -1;
        d_column       = -1;
        d_properties_p = nullptr;
        d_properties.reset();
    }

    void set(int typeIndex, int row, int column)
    {
        d_typeIndex = typeIndex;
        d_row       = row;
        d_column    = column;
    }

    // The bag held through `properties` (the one held before released
    // first).
    void setProperties(kyrma::ManagedPtr<tujt::PropertyBag> properties)
    {
        d_properties   = std::move(properties);
        d_properties_p = d_properties.get();
    }

    // Shows `bag` without holding it (the one held before released
    // first): the caller gives it back when the cell moves on.
    void showLent(tujt::PropertyBag *bag)
    {
        d_properties.reset();
        d_properties_p = bag;
    }

    // `showLent` for a cell that holds no bag (reset since it last held
    // one).
    void showHeldNone(tujt::PropertyBag *bag) { d_properties_p = bag; }

  private:
    int                                  d_typeIndex = 0;
    int                                  d_row       = -1;
    int                                  d_column    = -1;
    tujt::PropertyBag                   *d_properties_p = nullptr;  // shown
    kyrma::ManagedPtr<tujt::PropertyBag> d_properties;              // held
};

}  // namespace tujg

#endif
