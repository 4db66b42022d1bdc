#ifndef INCLUDED_MEJX_TRANSPOSEVIEW
#define INCLUDED_MEJX_TRANSPOSEVIEW

// The script class "TransposeView": a read-only view of one base with rows
// and columns exchanged, through a `tukx::TransposeTableTransformer`.  The
// construction record holds "modelId", "baseId" and "name"; the base is
// checked for an ancestor transaction and is the view's one dependency.
// No member of its own.
//
// Thread safety: the script thread.

#include <mejx_singlebaseview.h>

#include <string_view>
#include <vector>
#include <string>
#include <memory_resource>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class TransposeTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class TransposeView
: public SingleBaseView<TransposeView, tukx::TransposeTableTransformer> {
  public:
    static constexpr const char k_TYPE_NAME[] = "TransposeView";

    // `base` (not null) transposed.
    using SingleBaseView::SingleBaseView;
    ~TransposeView() override;

    static void blueprint(zukt::Blueprint *blueprint);

  private:
    friend SingleBaseView;

    // Makes and installs the transformer of `view` over `base`.
    static tukx::TransposeTableTransformer *construct(
                                mejpi::TablePartialImp *view,
                                mejgc::Table           *base);
};

}  // namespace mejx

#endif
