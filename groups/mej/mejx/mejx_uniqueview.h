#ifndef INCLUDED_MEJX_UNIQUEVIEW
#define INCLUDED_MEJX_UNIQUEVIEW

// The script class "UniqueView": a read-only view of one base that shows
// one row per distinct combination of the key columns, through a
// `tukx::UniqueTableTransformer`: select mode 0 keeps, of the base rows
// sharing a key, the one with the smallest index, mode 1 the one with the
// largest.  A key column named twice counts once (the transformer drops
// the repetition), while the construction record ("modelId", "baseId",
// "name", "columns", "type") lists the names as given.  The factory
// refuses a select mode above 1 (compared unsigned) before the view is
// made.  No member of its own.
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
class UniqueTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class UniqueView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "UniqueView";

    // The distinct `keyColumns` of `base` (not null), each shown by the
    // row `selectMode` (0 or 1) chooses.
    UniqueView(zukp::Engine                             *engine,
               mejgc::Context                           *context,
               mejgc::Model                             *model,
               std::string_view                          name,
               mejgc::Table                             *base,
               int                                       selectMode,
               const std::pmr::vector<std::pmr::string> &keyColumns,
               kyrma::Allocator                         *basicAllocator = nullptr);
    ~UniqueView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::UniqueTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::UniqueTableTransformer *d_transformer_p;
};

}  // namespace mejx

#endif
