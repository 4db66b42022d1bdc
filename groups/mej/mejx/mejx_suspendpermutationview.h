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
class RowChangeBufferTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class SuspendPermutationView
: public SingleBaseView<SuspendPermutationView, tukx::RowChangeBufferTableTransformer> {
  public:
    static constexpr const char k_TYPE_NAME[] = "SuspendPermutationView";

    // `base` (not null), not suspending.
    using SingleBaseView::SingleBaseView;
    ~SuspendPermutationView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    bool getSuspending();
    void setSuspending(bool value);

  private:
    friend SingleBaseView;

    // Makes and installs the transformer of `view` over `base`.
    static tukx::RowChangeBufferTableTransformer *construct(
                                mejpi::TablePartialImp *view,
                                mejgc::Table           *base);
};

}  // namespace mejx

#endif
