/*
 * Ties one native window to one script object and carries traffic both ways. Script calls come in
 * through the blueprint, have their arguments converted, and pass guard(), which turns a missing
 * window into an error before any system call is made. Window events come back through the
 * Delegate interface: onEvent() hands them to handleEvent(), which looks up a function of the same
 * name on the listener and calls it. The window's end arrives through onDestroyed(), which drops
 * listener and window together, while dispose() cuts the link first and lets the window close
 * later.
 */
#include <vusa_nativewindowadapter.h>

#include <vusa_adaptervalueutil.h>

#include <vusm_win32conversion.h>

#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <meft_objectpath.h>
#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winuser_focus.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_paint.h>
#include <winuser_position.h>

#include <cmath>
#include <new>
#include <sstream>
#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.NATIVEWINDOWADAPTER");

const char k_NATIVE_WINDOW_GONE[] = "Window already destroyed";

// A property setter calling `member` of the adapter with the value as
// argument 0 (the value converts like a method's first argument).
template <class MEMBER>
zukt::Blueprint::Setter bindNativeWindowSetter(MEMBER member)
{
    // The closure holds just the member pointer; the adapter is resolved from `self` at the time
    // of the call, so one blueprint can serve many instances.
    return [member](zukp::ScriptObject *self, zukt::CallContext *context,
                    const kemd::Datum &value) {
        zuku::CallUtil::invokeMethodMember(&NativeWindowAdapter::resolveAdapter,
                                           zuku::TypeNameUtil::name<NativeWindowAdapter>(),
                                           member, self, context, zukt::CallArgs(&value, 1));
    };
}

// The `windowHandle` getter: bound to the window itself, so that an
// adapter whose window is gone fails with the receiver error naming it.
kemd::Datum nativeWindowHandleGetter(zukp::ScriptObject *self, zukt::CallContext *context)
{
    return zuku::CallUtil::invokeMethod(
        &NativeWindowAdapter::resolveThis, zuku::TypeNameUtil::name<vusm::NativeWindow>(), self,
        context, zukt::CallArgs(),
        [](vusm::NativeWindow *window, zukt::CallContext *callContext, const zukt::CallArgs &) {
            kemd::Datum value = kemd::Datum::createNull();
            // After dispose() the native object can outlive its window with the handle cleared;
            // the receiver then still resolves and the script reads 0 instead of getting an error.
            AdapterValueUtil::handleToDatum(&value, window->window(), callContext->allocator());
            return value;
        });
}

// The datum printed on one line; the undefined value reads as scripts
// write it.
std::string nativePrintedOnOneLine(const kemd::Datum &value)
{
    if (zuku::DatumUtil::isUndefined(value)) {
        return "undefined";
    }
    std::ostringstream printed;
    value.print(printed, 0, -1);
    return printed.str();
}

}  // close unnamed namespace

// ---- Life

NativeWindowAdapter::NativeWindowAdapter(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    kyrma::Allocator *windowAllocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "nativeWindow", 1));
    // The window gets a plain pointer back to this adapter, which is why the destructor and
    // dispose() both clear it.
    setNative(kyrma::ManagedPtrUtil::make<vusm::NativeWindow>(
        windowAllocator, static_cast<vusm::NativeWindow::Delegate *>(this)));
}

NativeWindowAdapter::~NativeWindowAdapter()
{
    // The window's WM_DESTROY must reach nobody while the adapter goes:
    // the native window's destructor clears its delegate before destroying
    // the window; clearing it here first makes sure of it.
    if (vusm::NativeWindow *window = native()) {
        window->setDelegate(nullptr);
    }
    // Releasing the window here matters: the Delegate base is destroyed before the AdaptedObject
    // base, so a window left to the latter would outlive the delegate it was given.
    setNative(kyrma::ManagedPtr<vusm::NativeWindow>());
}

void NativeWindowAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("NativeWindowAdapter");
    blueprint->addMethod("close", bindAdapterMethod(&NativeWindowAdapter::close));
    blueprint->addMethod("move", bindAdapterMethod(&NativeWindowAdapter::move));
    blueprint->addMethod("fillRect", bindAdapterMethod(&NativeWindowAdapter::fillRect));
    blueprint->addMethod("outlineRect", bindAdapterMethod(&NativeWindowAdapter::outlineRect));
    blueprint->addMethod("invalidate", bindAdapterMethod(&NativeWindowAdapter::invalidate));
    blueprint->addMethod("setEventListener",
                         bindAdapterMethod(&NativeWindowAdapter::setEventListener));
    blueprint->addAccessorProperty("visible", bindAdapterGetter(&NativeWindowAdapter::visible),
                                   bindNativeWindowSetter(&NativeWindowAdapter::setVisible));
    blueprint->addAccessorProperty("alpha", bindAdapterGetter(&NativeWindowAdapter::alpha),
                                   bindNativeWindowSetter(&NativeWindowAdapter::setAlpha));
    blueprint->addAccessorProperty("topmost", bindAdapterGetter(&NativeWindowAdapter::topmost),
                                   bindNativeWindowSetter(&NativeWindowAdapter::setTopmost));
    blueprint->addAccessorProperty("tangible", bindAdapterGetter(&NativeWindowAdapter::tangible),
                                   bindNativeWindowSetter(&NativeWindowAdapter::setTangible));
    blueprint->addAccessorProperty("capture", bindAdapterGetter(&NativeWindowAdapter::capture),
                                   bindNativeWindowSetter(&NativeWindowAdapter::setCapture));
    // Registered without a setter, so an assignment from a script leaves the value as it was.
    blueprint->addAccessorProperty("windowHandle", &nativeWindowHandleGetter);
}

// The listener is the one script object this class holds; a further ScriptObject member would have
// to be reported here as well.
void NativeWindowAdapter::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_eventListener) {
        references->push_back(d_eventListener.get());
    }
}

void NativeWindowAdapter::dispose()
{
    // The window closes on its own time; the adapter keeps the object
    // (freed with the adapter) and is not marked disposed.
    d_eventListener.reset();
    if (vusm::NativeWindow *window = native()) {
        // The delegate goes before the message is posted, so onDestroyed() is not called when the
        // window later closes. The native object therefore stays, with a null handle, until the
        // adapter's destructor.
        window->setDelegate(nullptr);
        PostMessageW(window->window(), WM_CLOSE, 0, 0);
    }
}

// Covers two states with one error: no native object, as after onDestroyed(), and an object whose
// handle is already cleared, as after dispose() once the window has closed. Callers must stop on
// null, because the error is already in the result slot.
vusm::NativeWindow *NativeWindowAdapter::guard(kemd::ManagedDatum *result) const
{
    vusm::NativeWindow *window = native();
    if (!window || !window->window()) {
        zuku::CallUtil::setUnspecifiedError(result, k_NATIVE_WINDOW_GONE);
        return nullptr;
    }
    return window;
}

BYTE NativeWindowAdapter::alphaByte(double alpha)
{
    // The cast drops the fraction: 0.5 gives 127.5 and so 127, 0.999 gives 254.745 and so 254. A
    // NaN must not come here, as converting it to int is undefined.
    return BYTE(int(alpha * 255) & 0xFF);
}

// ---- Events

bool NativeWindowAdapter::handleEvent(bool               *handled,
                                      std::string_view    name,
                                      const kemd::Datum  &payload)
{
    *handled = false;
    // `*handled` is already false, so the early returns below need not touch it; the one place
    // that can make it true is the boolean branch.
    if (!d_eventListener) {
        return false;
    }
    zukp::EngineGuard                    engineGuard(engine());
    // Declared before `property` and `result`, which draw on it, so that it is destroyed after
    // them.
    kemma::LocalSequentialAllocator<512> arena(allocator());
    kemd::ManagedDatum                   property(&arena);
    const kemd::Datum &field = d_eventListener->getField(name, &property);
    // A listener without this name, or with a plain value such as 5 under it, ends here quietly:
    // nothing is called or logged.
    if (!zuku::DatumUtil::isScriptObject(field)) {
        return false;
    }
    // The call keeps its own reference: the listener may drop itself.
    kyrma::ManagedPtr<zukp::ScriptObject> function =
        engine()->makeStrongReference(zuku::DatumUtil::scriptObject(field));
    // An object that cannot be called, as in {paint: {}}, passes the test above and is turned away
    // here.
    if (!function || function->kind() != zukp::ScriptObject::e_FUNCTION) {
        return false;
    }
    kemd::ManagedDatum result(&arena);
    function->call(nullptr, &payload, 1, &result);
    const kemd::Datum &value = result.datum();
    // There is no return in this branch. An error is neither null nor boolean, so a throwing
    // listener also reaches the warning at the end, and the event still counts as delivered.
    if (value.type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "Error invoking callback ('" << name
                       << "'): " << value.theError().message();
    }
    if (value.type() == kemd::Datum::e_NIL) {
        return true;
    }
    if (value.type() == kemd::Datum::e_BOOLEAN) {
        *handled = value.theBoolean();
        return true;
    }
    KIVL_LOG_WARN << "Error: NativeWindowAdapter delegate ('" << name
                  << "') returned a non-boolean: " << nativePrintedOnOneLine(value);
    return true;
}

void NativeWindowAdapter::onEvent(bool *handled, std::string_view name, const kemd::Datum &payload)
{
    // Whether a listener function ran is dropped here; the window gets back just `*handled`.
    handleEvent(handled, name, payload);
}

void NativeWindowAdapter::onDestroyed()
{
    // The window is gone already (its handle cleared), so freeing the
    // object destroys nothing a second time.
    if (native()) {
        d_eventListener.reset();
        // This frees the object that is making the call, so the native window must not use its own
        // members once onDestroyed() returns.
        setNative(kyrma::ManagedPtr<vusm::NativeWindow>());
    }
}

// ---- Methods

void NativeWindowAdapter::close(kemd::ManagedDatum *result)
{
    if (vusm::NativeWindow *window = guard(result)) {
        // Posting defers the end of the window until the message is dispatched. A listener may
        // thus call close() from inside an event without losing the window under it, and calls
        // made in between still find a live window.
        PostMessageW(window->window(), WM_CLOSE, 0, 0);
    }
}

namespace {

// The coordinate range the drawing system takes: corners within it keep
// every extent and every sum of the window calls inside an int.
constexpr LONG k_NATIVE_WINDOW_COORD_MIN = -(LONG(1) << 27);
// The widest possible extent is 134217727 + 134217728 = 268435455, well below the int limit of
// 2147483647.
constexpr LONG k_NATIVE_WINDOW_COORD_MAX = (LONG(1) << 27) - 1;

const char k_NATIVE_WINDOW_RECT_RANGE[] =
    "Rectangle corners must lie between -134217728 and 134217727";

bool nativeWindowRectInRange(const RECT &rect)
{
    for (const LONG corner : {rect.left, rect.top, rect.right, rect.bottom}) {
        if (corner < k_NATIVE_WINDOW_COORD_MIN || corner > k_NATIVE_WINDOW_COORD_MAX) {
            return false;
        }
    }
    return true;
}

}  // namespace

void NativeWindowAdapter::move(kemd::ManagedDatum *result, const RECT &rect)
{
    vusm::NativeWindow *window = guard(result);
    if (!window) {
        return;
    }
    // This has to precede the subtractions below: left -2147483648 with right 1 would need an
    // extent of 2147483649, which a 32-bit int cannot hold.
    if (!nativeWindowRectInRange(rect)) {
        KIVL_LOG_WARN << "NativeWindowAdapter: move refused: " << k_NATIVE_WINDOW_RECT_RANGE;
        zuku::CallUtil::setUnspecifiedError(result, k_NATIVE_WINDOW_RECT_RANGE);
        return;
    }
    // The system takes a size, not a far corner: (15, 25, 115, 75) becomes 100 by 50 at (15, 25).
    // SWP_NOZORDER makes the null insert-after handle meaningless, and SWP_NOACTIVATE leaves the
    // active window alone.
    SetWindowPos(window->window(), nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOACTIVATE | SWP_NOZORDER);
}

void NativeWindowAdapter::fillRect(kemd::ManagedDatum *result,
                                   const RECT         &rect,
                                   const RGBQUAD      &colour)
{
    if (vusm::NativeWindow *window = guard(result)) {
        window->fillRect(rect, colour);  // -1 outside "paint": nothing to report
    }
}

void NativeWindowAdapter::outlineRect(kemd::ManagedDatum *result,
                                      const RECT         &rect,
                                      int                 width,
                                      const RGBQUAD      &colour)
{
    if (vusm::NativeWindow *window = guard(result)) {
        window->outlineRect(rect, width, colour);
    }
}

void NativeWindowAdapter::invalidate(kemd::ManagedDatum *result)
{
    if (vusm::NativeWindow *window = guard(result)) {
        // Marks the whole client area without erasing it. The "paint" event follows when WM_PAINT
        // is handled, so several calls in a row can end in a single paint.
        InvalidateRect(window->window(), nullptr, FALSE);
    }
}

void NativeWindowAdapter::setEventListener(kemd::ManagedDatum *result,
                                           zukp::ScriptObject *listener)
{
    if (guard(result)) {
        // A null or missing argument fails in the conversion before this method runs, so a script
        // silences the adapter by passing an empty object.
        d_eventListener = engine()->makeStrongReference(listener);
    }
}

// ---- Properties

bool NativeWindowAdapter::visible(kemd::ManagedDatum *result) const
{
    // When the window is gone the false returned is a filler; the script sees the error that
    // guard() stored. The other getters work the same way.
    const vusm::NativeWindow *window = guard(result);
    return window && window->visibleRequested();
}

void NativeWindowAdapter::setVisible(kemd::ManagedDatum *result, bool visible)
{
    if (vusm::NativeWindow *window = guard(result)) {
        window->setVisible(visible);
    }
}

double NativeWindowAdapter::alpha(kemd::ManagedDatum *result) const
{
    const vusm::NativeWindow *window = guard(result);
    return window ? window->alpha() : 0;
}

void NativeWindowAdapter::setAlpha(kemd::ManagedDatum *result, double alpha)
{
    vusm::NativeWindow *window = guard(result);
    if (!window) {
        return;
    }
    // A NaN fails both comparisons and is stored as it came.
    const double stored = alpha < 0 ? 0.0 : alpha > 1 ? 1.0 : alpha;
    // The clamped double is kept as well as applied, so 0.999 reads back as 0.999 although the
    // system gets the byte 254.
    window->setAlpha(stored);
    // A NaN gets byte 0 to stay out of alphaByte(), and since it is not below 1.0 its flags are 0,
    // as for full opacity. The call is made even at 1.0, because a layered window is not shown
    // until its attributes have been set.
    SetLayeredWindowAttributes(window->window(), 0, std::isnan(stored) ? BYTE(0) : alphaByte(stored),
                               stored < 1.0 ? LWA_ALPHA : 0);
}

bool NativeWindowAdapter::topmost(kemd::ManagedDatum *result) const
{
    const vusm::NativeWindow *window = guard(result);
    return window && window->topmost();
}

void NativeWindowAdapter::setTopmost(kemd::ManagedDatum *result, bool topmost)
{
    if (vusm::NativeWindow *window = guard(result)) {
        window->setTopmost(topmost);
    }
}

bool NativeWindowAdapter::tangible(kemd::ManagedDatum *result) const
{
    const vusm::NativeWindow *window = guard(result);
    return window && window->tangible();
}

void NativeWindowAdapter::setTangible(kemd::ManagedDatum *result, bool tangible)
{
    if (vusm::NativeWindow *window = guard(result)) {
        window->setTangible(tangible);
    }
}

bool NativeWindowAdapter::capture(kemd::ManagedDatum *result) const
{
    const vusm::NativeWindow *window = guard(result);
    // Asks the system at the time of the call, so capture lost to another window shows up without
    // any bookkeeping here.
    return window && GetCapture() == window->window();
}

void NativeWindowAdapter::setCapture(kemd::ManagedDatum *result, bool)
{
    // Whichever boolean is assigned: releasing is not offered.
    if (vusm::NativeWindow *window = guard(result)) {
        SetCapture(window->window());
    }
}

}  // namespace vusa

namespace zuku {

RGBQUAD *ArgumentConverter<RGBQUAD>::convert(void              *storage,
                                             int                index,
                                             const kemd::Datum *argument,
                                             kyrma::Allocator  *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result(allocator);
    RGBQUAD                colour{};
    vusm::Win32Conversion::readColor(&result, &colour, *argument, &path);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError error = result.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
    // Reached when the reader succeeded, since raise() leaves by exception. The caller supplies
    // storage large and aligned enough for an RGBQUAD; the type is trivial, so nothing needs
    // destroying later.
    return new (storage) RGBQUAD(colour);
}

}  // namespace zuku
