#ifndef INCLUDED_VUSA_GDIPAINTSTRUCT
#define INCLUDED_VUSA_GDIPAINTSTRUCT

// The script class "GdiPaintStruct": the paint structure that
// `BeginPaint` filled for one paint cycle of a window, as `beginPaint`
// hands it to the script and `endPaint` takes it back.  The object keeps
// its own copy of the structure (in the allocator it was made with) and
// the "GdiObject" of its DC, a `Gdi::DC` that releases nothing: the DC
// belongs to the paint cycle and goes with `EndPaint`, so disposing or
// collecting that object only forgets the handle.  The DC's script object
// lives at least as long as the paint structure (it is reported to the
// collector and held).
//
// Script class (read-only properties, no methods): `dc`, the same DC
// object on every read; `erase`, whether the background must be erased;
// `paintRect`, the rectangle to paint as {left, top, right, bottom}.
// There is no script dispose; the collector frees the object (the binding
// layer's disposal frees the copy, after which every property fails with
// DISPOSED_OBJECT).
//
// Thread safety: the script thread only.
//
//   PAINTSTRUCT ps;
//   BeginPaint(window, &ps);
//   kyrma::ManagedPtr<zukp::ScriptObject> paint =
//       vusa::Gdi::PaintStruct::create(engine, allocator, ps);

#include <vusa_gdi.h>

#include <zuki_adaptedobject.h>

#include <wingdi_dc.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class Gdi::PaintStruct
: public zuki::AdaptedObject<Gdi::PaintStruct, PAINTSTRUCT, zukp::GarbageCollectable> {
  public:
    // A paint structure of `engine` holding a copy of `paint` (made in
    // `basicAllocator`, null: the default) and no DC yet.
    PaintStruct(zukp::Engine *engine, const PAINTSTRUCT &paint, kyrma::Allocator *basicAllocator);

    // A new paint structure for `paint` with its DC object, both made in
    // `allocator` (null: the default) and wrapped as script objects of
    // `engine`.  When the engine makes no script object the process ends
    // (`zuki::FactoryUtil::abortConstructionFailure`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine      *engine,
                                                        kyrma::Allocator  *allocator,
                                                        const PAINTSTRUCT &paint);

    // The script class "GdiPaintStruct".
    static void blueprint(zukt::Blueprint *blueprint);

    // Reports the DC's script object.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- properties

    // The DC's script object (null before `create` set it).
    zukp::ScriptObject *dc() const { return d_dc.get(); }

    // Whether the structure's `fErase` is set.
    bool erase() const;

    // `rcPaint` as {left, top, right, bottom}, left in `*result`.
    const kemd::Datum &paintRect(kemd::ManagedDatum *result) const;

    // The structure, for `EndPaint` (null once disposed).
    const PAINTSTRUCT *paint() const { return native(); }

  private:
    kyrma::ManagedPtr<zukp::ScriptObject> d_dc;  // a strong reference
};

}  // namespace vusa

#endif
