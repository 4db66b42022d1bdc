#ifndef INCLUDED_MEJX_ROWSEGMENTVIEW
#define INCLUDED_MEJX_ROWSEGMENTVIEW

// The script class "RowSegmentView": a window of consecutive rows of one
// base table with all of its columns, through a
// `tukx::RowSegmentTableTransformer` in its reverse-offset mode.  B base
// rows; start S = offset (>= 0), offset + B (< 0), or 0 when the limit flag
// is set and offset < -B; cut = reverse offset (>= 0) or reverse offset +
// B; row count = min(maxRows, max(minRows, tail, B - S - cut)), the tail
// -(offset + reverse offset) only while the limit flag is clear.  View row
// v shows base row S + v when that lies in the base, else a padding row.
//
// Members (after the common ones): "limitNegativeOffset" (no event: the
// mappings use the flag at once, the row count at the next recomputation),
// "setBaseTable" / "resetBaseTable" (full recording with "tableId"; the
// view, then the table checked for an ancestor transaction), "setSegment"
// / "resetSegment", "isRowInBase", "baseToView", "viewToBase" and the
// getters "offset", "minRows", "maxRows".  minRows < 0 and maxRows <
// minRows are refused ("minRows (5) must be <= maxRows (4)!") with nothing
// changed.  "baseToView" refuses a row outside the base with the bounds
// text, "viewToBase" one outside the view with the bounds text without the
// blank before "Bounds"; before any base "baseToView" answers -1.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class RowSegmentTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class RowSegmentView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "RowSegmentView";

    // No base, every parameter 0, the limit flag clear.
    RowSegmentView(zukp::Engine     *engine,
                   mejgc::Context   *context,
                   mejgc::Model     *model,
                   std::string_view  name,
                   kyrma::Allocator *basicAllocator = nullptr);
    ~RowSegmentView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    void limitNegativeOffset(bool value);
    void setBaseTable(kemd::ManagedDatum *result,
                      const kemd::Datum  &table,
                      int                 offset,
                      int                 minRows,
                      int                 maxRows);
    void resetBaseTable(kemd::ManagedDatum *result,
                        const kemd::Datum  &table,
                        int                 offset,
                        int                 reverseOffset,
                        int                 minRows,
                        int                 maxRows);
    void setSegment(kemd::ManagedDatum *result,
                    int                 offset,
                    int                 minRows,
                    int                 maxRows);
    void resetSegment(kemd::ManagedDatum *result,
                      int                 offset,
                      int                 reverseOffset,
                      int                 minRows,
                      int                 maxRows);
    bool isRowInBase(int row);
    const kemd::Datum &baseToView(kemd::ManagedDatum *result, int baseRow);
    const kemd::Datum &viewToBase(kemd::ManagedDatum *result, int viewRow);
    int getOffset();
    int getMinRows();
    int getMaxRows();

    // Clears the typed pointer and the current base, then releases.
    void releaseTable() override;

    mejgc::Table                     *currentBase() const { return d_base_p; }
    tukx::RowSegmentTableTransformer *transformer() const
    {
        return d_segment_p;
    }

  private:
    // The work of both base setters, inside their frame.
    void installBase(kemd::ManagedDatum *result,
                     mejgc::Table       *table,
                     int                 offset,
                     int                 reverseOffset,
                     int                 minRows,
                     int                 maxRows);

    tukx::RowSegmentTableTransformer *d_segment_p;
    mejgc::Table                     *d_base_p;
};

}  // namespace mejx

#endif
