#ifndef INCLUDED_MEJX_CROSSJOINVIEW
#define INCLUDED_MEJX_CROSSJOINVIEW

// The script class "CrossJoinView": every pairing of a left row with a
// right row, left-major (left row 0 with each right row in order, then left
// row 1, ...), with the left columns followed by the right ones, through a
// `tukx::CrossJoinTableTransformer` that follows both bases; an empty side
// gives no rows and cell writes reach the mapped base cell.  The
// construction record holds "modelId", "leftId", "rightId" and "name"; both
// bases are checked for an ancestor transaction and each counts one use
// (the same table on both sides: one link, two uses).  No member of its
// own.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>
#include <vector>
#include <string>
#include <memory_resource>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class CrossJoinTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class CrossJoinView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "CrossJoinView";

    // The pairs of `left` and `right` (not null; may be the same table).
    CrossJoinView(zukp::Engine     *engine,
                  mejgc::Context   *context,
                  mejgc::Model     *model,
                  std::string_view  name,
                  mejgc::Table     *left,
                  mejgc::Table     *right,
                  kyrma::Allocator *basicAllocator = nullptr);
    ~CrossJoinView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::CrossJoinTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::CrossJoinTableTransformer *d_transformer_p;
};

}  // namespace mejx

#endif
