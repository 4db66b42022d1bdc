#ifndef INCLUDED_MEJX_SUSPENDPERMUTATIONVIEW
#define INCLUDED_MEJX_SUSPENDPERMUTATIONVIEW

// The script class "SuspendPermutationView": one base whose row set and
// order a script freezes with "suspending" = true and releases with false,
// through a `tukx::RowChangeBufferTableTransformer`.  While suspending,
// the base's row inserts, deletes and moves are held, and cell updates of
// rows still in the base reach their frozen positions; the release emits
// what was held as one event (none when nothing changed).  Setting the
// state that holds already changes nothing.  "suspending" is read with the
// label "getSuspending" and written with "setSuspending" (argument
// "value"), both standard recording after the object's transaction check.
// Release does not end a suspension.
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
class RowChangeBufferTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class SuspendPermutationView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "SuspendPermutationView";

    // `base` (not null), not suspending.
    SuspendPermutationView(zukp::Engine     *engine,
                           mejgc::Context   *context,
                           mejgc::Model     *model,
                           std::string_view  name,
                           mejgc::Table     *base,
                           kyrma::Allocator *basicAllocator = nullptr);
    ~SuspendPermutationView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    bool getSuspending();
    void setSuspending(bool value);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::RowChangeBufferTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::RowChangeBufferTableTransformer *d_transformer_p = nullptr;
};

}  // namespace mejx

#endif
