#ifndef INCLUDED_MEJX_INDEXPROVIDERVIEW
#define INCLUDED_MEJX_INDEXPROVIDERVIEW

// The script class "IndexProviderView": a view that shows its one base
// unchanged (cell writes go to the base) and keeps, through its
// `tukx::IndexProviderTableTransformer`, the per-value row sets from which
// filter views over it take the rows of one equality.  It adds no member of
// its own.  The construction record holds "modelId", "baseId" and "name";
// the base is checked for an ancestor transaction and is the view's one
// dependency.
//
// Thread safety: the script thread.

#include <mejx_singlebaseview.h>

#include <string_view>

namespace tukx {
class IndexProviderTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class IndexProviderView
: public SingleBaseView<IndexProviderView, tukx::IndexProviderTableTransformer> {
  public:
    static constexpr const char k_TYPE_NAME[] = "IndexProviderView";

    // A provider over `base` (not null).
    using SingleBaseView::SingleBaseView;
    ~IndexProviderView() override;

    static void blueprint(zukt::Blueprint *blueprint);

  private:
    friend SingleBaseView;

    // Makes and installs the transformer of `view` over `base`.
    static tukx::IndexProviderTableTransformer *construct(
                                mejpi::TablePartialImp *view,
                                mejgc::Table           *base);
};

}  // namespace mejx

#endif
