#ifndef INCLUDED_VUSA_NATIVEWINDOWADAPTER
#define INCLUDED_VUSA_NATIVEWINDOWADAPTER

// The script class "NativeWindowAdapter": one bare layered popup window
// (`vusm::NativeWindow`) that a script shows, moves, makes translucent or
// click-through, paints during its "paint" event and hears through one
// listener object, as the desktop module's "NativeWindow" constructor
// makes it.
//
// Members, in their order of registration: `close`, `move(rect)`,
// `fillRect(rect, colour)`, `outlineRect(rect, width, colour)`,
// `invalidate`, `setEventListener(object)`, then the properties `visible`,
// `alpha`, `topmost`, `tangible`, `capture` (read and write) and
// `windowHandle` (read only).  A rectangle is {left, top, right, bottom},
// a colour {red, green, blue} (the low 8 bits of each; see the colour
// converter below).  `fillRect` and `outlineRect` draw only while "paint"
// is being delivered.  `alpha` is clamped to [0, 1] and applied as the
// layered alpha (LWA_ALPHA below 1); the system shows a layered window only
// once its alpha was set, so a window stays unseen until the first
// assignment.  `capture = anything` takes the mouse capture.
//
// Events: the listener's function named like the event is called without
// `this` with one argument: "paint" (0), "mousedown", "mouseup",
// "mousemove" ({x, y}), "keydown", "keyup" ({keycode}).  It should return
// a boolean or null; anything else is logged at WARN, and an exception at
// ERROR then WARN (category "VUSA.NATIVEWINDOWADAPTER").  The window
// always goes on with its default processing.
//
// States:
// - live: the adapter has its window; everything works;
// - window gone (after `close`, or whatever destroyed the window): the
//   listener is dropped and the native window freed; every member but
//   `windowHandle` fails with "Window already destroyed" (code 1), and
//   `windowHandle` with the receiver error naming `vusm::NativeWindow`;
// - disposed: the listener is dropped, the window stops reporting to the
//   adapter and is closed by a posted WM_CLOSE; the adapter is not marked
//   disposed (its members keep answering until the window is gone).
//
// Thread safety: the script thread only (the window's messages arrive on
// it).
//
//   // script: var n = new kernel.NativeWindow();
//   //         n.setEventListener({ paint: function () {
//   //             n.fillRect({left: 0, top: 0, right: 50, bottom: 50},
//   //                        {red: 255, green: 0, blue: 0});
//   //             return true; } });
//   //         n.move({left: 10, top: 10, right: 60, bottom: 60});
//   //         n.visible = true; n.alpha = 0.8;

#include <vusm_nativewindow.h>

#include <zuki_adaptedobject.h>
#include <zuku_argumentconverter.h>

#include <kyrma_managedptr.h>

#include <wingdi_surface.h>

#include <winuser_types.h>

#include <memory_resource>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class NativeWindowAdapter
: public zuki::AdaptedObject<NativeWindowAdapter, vusm::NativeWindow, zukp::GarbageCollectable>
, public vusm::NativeWindow::Delegate {
  public:
    // The adapter of `engine` with a new hidden window; memory from
    // `basicAllocator` (null: the default), the window from its tagged
    // allocator "nativeWindow" when tagged allocation is on.
    explicit NativeWindowAdapter(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);
    NativeWindowAdapter(const NativeWindowAdapter &)            = delete;
    NativeWindowAdapter &operator=(const NativeWindowAdapter &) = delete;

    // Destroys the window still there without hearing of it.
    ~NativeWindowAdapter() override;

    // The class "NativeWindowAdapter" (members above, in that order).
    static void blueprint(zukt::Blueprint *blueprint);

    // Reports the listener when one is set.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Drops the listener, stops the window's reports and posts WM_CLOSE.
    void dispose() override;

    // Delivers the event `name` to the listener: whether a listener
    // function ran; `*handled` takes the boolean it returned (false for
    // null or anything logged).
    bool handleEvent(bool *handled, std::string_view name, const kemd::Datum &payload);

    // ---- vusm::NativeWindow::Delegate
    void onEvent(bool *handled, std::string_view name, const kemd::Datum &payload) override;
    void onDestroyed() override;

    // ---- Script members (`result` is the call's result slot; each stores
    // "Window already destroyed" there once the window is gone and does
    // nothing else)
    void close(kemd::ManagedDatum *result);
    void move(kemd::ManagedDatum *result, const RECT &rect);
    void fillRect(kemd::ManagedDatum *result, const RECT &rect, const RGBQUAD &colour);
    void outlineRect(kemd::ManagedDatum *result,
                     const RECT         &rect,
                     int                 width,
                     const RGBQUAD      &colour);
    void invalidate(kemd::ManagedDatum *result);
    void setEventListener(kemd::ManagedDatum *result, zukp::ScriptObject *listener);

    bool   visible(kemd::ManagedDatum *result) const;
    void   setVisible(kemd::ManagedDatum *result, bool visible);
    double alpha(kemd::ManagedDatum *result) const;
    void   setAlpha(kemd::ManagedDatum *result, double alpha);
    bool   topmost(kemd::ManagedDatum *result) const;
    void   setTopmost(kemd::ManagedDatum *result, bool topmost);
    bool   tangible(kemd::ManagedDatum *result) const;
    void   setTangible(kemd::ManagedDatum *result, bool tangible);
    bool   capture(kemd::ManagedDatum *result) const;
    void   setCapture(kemd::ManagedDatum *result, bool ignored);

    // The window (null once it is gone) and the listener (may be null).
    vusm::NativeWindow *nativeWindow() const { return native(); }
    zukp::ScriptObject *eventListener() const { return d_eventListener.get(); }

    // The layered alpha byte of `alpha` (already clamped): trunc(a x 255).
    static BYTE alphaByte(double alpha);

  private:
    // The window while it lives, else null with the error in `*result`.
    vusm::NativeWindow *guard(kemd::ManagedDatum *result) const;

    kyrma::ManagedPtr<zukp::ScriptObject> d_eventListener;
};

}  // namespace vusa

namespace zuku {

// Argument `index` as a colour {red, green, blue}
// (`vusm::Win32Conversion::readColor`): the low 8 bits of each, laid out
// blue, green, red, 0; the reader's failure becomes a
// `zukt::ConversionException` with its code and text.  The GDI adapter's
// `createSolidBrush` reads its colour with it too.
template <>
struct ArgumentConverter<RGBQUAD> {
    static RGBQUAD *convert(void              *storage,
                            int                index,
                            const kemd::Datum *argument,
                            kyrma::Allocator  *allocator);
};

}  // namespace zuku

#endif
