#ifndef INCLUDED_MEJX_PIVOTVIEW
#define INCLUDED_MEJX_PIVOTVIEW

// The script class "PivotView": takes a configuration object and always
// shows an empty table, its own `tukb::NullTable` (made on the view's
// allocator, not a process-wide one).  It still depends on its base in the
// context graph.  The configuration is written to the construction record
// ("modelId", "baseId", "name", "config") and never read otherwise.  The
// typed transformer pointer stays null.  No member of its own.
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
namespace zukt {
class Blueprint;
}

namespace mejx {

class PivotView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "PivotView";

    // An empty view depending on `base` (not null); `config` is recorded.
    PivotView(zukp::Engine       *engine,
              mejgc::Context     *context,
              mejgc::Model       *model,
              std::string_view    name,
              mejgc::Table       *base,
              zukp::ScriptObject *config,
              kyrma::Allocator   *basicAllocator = nullptr);
    ~PivotView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    // Always null: the view has no transformer.
    tukp::Table *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukp::Table *d_transformer_p;
};

}  // namespace mejx

#endif
