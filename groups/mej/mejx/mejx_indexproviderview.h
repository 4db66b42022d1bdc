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

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace tukx {
class IndexProviderTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class IndexProviderView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "IndexProviderView";

    // A provider over `base` (not null).
    IndexProviderView(zukp::Engine     *engine,
                      mejgc::Context   *context,
                      mejgc::Model     *model,
                      std::string_view  name,
                      mejgc::Table     *base,
                      kyrma::Allocator *basicAllocator = nullptr);
    ~IndexProviderView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::IndexProviderTableTransformer *transformer() const
    {
        return d_provider_p;
    }

  private:
    tukx::IndexProviderTableTransformer *d_provider_p = nullptr;
};

}  // namespace mejx

#endif
