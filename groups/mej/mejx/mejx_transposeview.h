#ifndef INCLUDED_MEJX_TRANSPOSEVIEW
#define INCLUDED_MEJX_TRANSPOSEVIEW

// The script class "TransposeView": a read-only view of one base with rows
// and columns exchanged, through a `tukx::TransposeTableTransformer`.  The
// construction record holds "modelId", "baseId" and "name"; the base is
// checked for an ancestor transaction and is the view's one dependency.
// No member of its own.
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
class TransposeTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class TransposeView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "TransposeView";

    // `base` (not null) transposed.
    TransposeView(zukp::Engine     *engine,
                  mejgc::Context   *context,
                  mejgc::Model     *model,
                  std::string_view  name,
                  mejgc::Table     *base,
                  kyrma::Allocator *basicAllocator = nullptr);
    ~TransposeView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::TransposeTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::TransposeTableTransformer *d_transformer_p = nullptr;
};

}  // namespace mejx

#endif
