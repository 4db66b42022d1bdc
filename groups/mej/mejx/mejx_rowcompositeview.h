#ifndef INCLUDED_MEJX_ROWCOMPOSITEVIEW
#define INCLUDED_MEJX_ROWCOMPOSITEVIEW

// The script class "RowCompositeView": the rows of its segment tables
// stacked in segment order, through a `tukx::CompositeRowTableTransformer`
// (columns named by the first segment, as wide as the widest).  Created
// empty; segments come and go by script:
// - "appendSegment" (full recording, "tableId"), "setBases" (full,
//   "tableIds"), "removeSegment" (full, "index"; an index outside the
//   segments changes nothing and raises nothing), "clear", and
//   "disableHeaderCorrection" (switches the correction off for good);
// - "segments" (read-only, label "numSegments"): the number of segments.
// Every member checks the view for an ancestor transaction, and
// "appendSegment" and "setBases" each given table, before anything
// changes.  The view keeps its own list of segment tables, mirroring the
// transformer's, and counts one dependency use per segment: the same table
// twice is two segments and one context link.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class CompositeRowTableTransformer;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class RowCompositeView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "RowCompositeView";

    // No segments, header correction on.
    RowCompositeView(zukp::Engine     *engine,
                     mejgc::Context   *context,
                     mejgc::Model     *model,
                     std::string_view  name,
                     kyrma::Allocator *basicAllocator = nullptr);
    ~RowCompositeView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    void appendSegment(kemd::ManagedDatum *result, const kemd::Datum &table);
    void removeSegment(int index);
    void clear();
    void disableHeaderCorrection();
    void setBases(kemd::ManagedDatum *result, const zuku::Reader &tables);
    int  getSegments();

    // Clears the typed pointer and the segment list, then releases.
    void releaseTable() override;

    const std::pmr::vector<mejgc::Table *> &segmentList() const
    {
        return d_segments;
    }
    tukx::CompositeRowTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::CompositeRowTableTransformer *d_transformer_p;
    std::pmr::vector<mejgc::Table *>    d_segments;
};

}  // namespace mejx

#endif
