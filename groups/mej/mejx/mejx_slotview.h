#ifndef INCLUDED_MEJX_SLOTVIEW
#define INCLUDED_MEJX_SLOTVIEW

// The script class "SlotView": a view whose base can be swapped at any
// time.  It shows the rows and columns of the table last put into its slot
// ("setBase" or the write-only property "base"; null empties the slot),
// through a `tukx::SlotTableTransformer`, which announces each swap as one
// event (every old row deleted, every new row inserted, columns matched by
// name) and ignores the table it already holds.  The dependency map holds
// the current base only: a swap unlinks the old base and links the new
// one, also when the same table is put again (no event then).
// "disableOptimisation" switches the transformer to its plain column
// matching for good.  Both members are recorded with their arguments at
// levels 2 and 3 ("setBase" with "baseId" for a table) and check the view,
// then the new base, for an ancestor transaction.  A value that is neither
// null nor a table is refused before anything is recorded or changed.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class SlotTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class SlotView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "SlotView";

    // An empty slot, optimisation on.
    SlotView(zukp::Engine     *engine,
             mejgc::Context   *context,
             mejgc::Model     *model,
             std::string_view  name,
             kyrma::Allocator *basicAllocator = nullptr);
    ~SlotView() override;

    // The common members, the class name, "base", "setBase",
    // "disableOptimisation".
    static void blueprint(zukt::Blueprint *blueprint);

    // Puts the table of `value` into the slot, or empties it for null; a
    // refusal is stored in `*result`.
    void setBase(kemd::ManagedDatum *result, const kemd::Datum &value);

    void disableOptimisation();

    // Clears the typed pointer and the current base, then releases.
    void releaseTable() override;

    mejgc::Table              *currentBase() const { return d_base_p; }
    tukx::SlotTableTransformer *transformer() const { return d_slot_p; }

  private:
    // Forgets the current base as a dependency.
    void dropBase();

    tukx::SlotTableTransformer *d_slot_p;
    mejgc::Table               *d_base_p;
};

}  // namespace mejx

#endif
