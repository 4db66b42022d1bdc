/*
 * Joins two callers to one native window side: the toolkit, which calls the plug-in's methods
 * directly, and the page, whose script functions arrive through V8 callbacks. Toolkit calls go
 * through `d_imp` and succeed without effect when it is null. A script call is checked for its
 * arguments first, then the serial stored in the function's data is looked up, and only a native
 * side still registered is acted on. The script object is built on the first request and kept, so
 * later requests return the same one.
 */
#include <vusm_hwndplugin.h>

#include <mefma_taggedallocatorutil.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <kivl_logstream.h>

#include <v8-container.h>
#include <v8-function.h>
#include <v8-function-callback.h>
#include <v8-isolate.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include <cstdint>

KIVL_LOG_SET_CATEGORY("VUSM.HWNDPLUGIN");

namespace vusm {
namespace {

// `callMethod` uses these values as indexes into `k_METHODS`, so enumerators and table rows must
// stay in the same order.
enum class Method { e_SET_HWND, e_SHOW, e_HIDE, e_ENABLE, e_DISABLE };

struct MethodEntry {
    Method      method;
    const char *name;
    const char *invalidArguments;
};

// The row order is also the order in which the functions are added to the script object, and so
// the order a script sees when it lists the keys.
const MethodEntry k_METHODS[] = {
    {Method::e_SET_HWND, "setHwnd", "setHwnd: Invalid arguments!"},
    {Method::e_SHOW, "show", "show: Invalid arguments!"},
    {Method::e_HIDE, "hide", "hide: Invalid arguments!"},
    {Method::e_ENABLE, "enable", "enable: Invalid arguments!"},
    {Method::e_DISABLE, "disable", "disable: Invalid arguments!"},
};

// Goes through the unsigned type so that a negative number is zero-extended, not sign-extended:
// -16 becomes 0xFFFFFFF0, without set bits in the upper half of a 64-bit handle. This reverses the
// narrowing done for "windowHandle".
HWND handleOf(std::int32_t value)
{
    return reinterpret_cast<HWND>(std::uintptr_t(std::uint32_t(value)));
}

// `IsInt32` converts nothing: the string '5', the fraction 1.5 and 2147483648 are all refused. The
// other methods take no arguments, and even an explicit `undefined` counts as one.
bool argumentsFit(Method method, const v8::FunctionCallbackInfo<v8::Value> &info)
{
    if (method == Method::e_SET_HWND) {
        return info.Length() == 1 && info[0]->IsInt32();
    }
    return info.Length() == 0;
}

// The functions carry the native side's serial number, never its address:
// a function kept by the page after the native side went finds nothing.
template <Method METHOD>
void callMethod(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    const MethodEntry &entry = k_METHODS[int(METHOD)];
    if (!argumentsFit(METHOD, info)) {
        KIVL_LOG_ERROR << entry.invalidArguments;
        return;
    }
    // Serial 0 is what `buildScriptObject` stores when there is no native side; registered serials
    // start at 1.
    const double   serial = info.Data().As<v8::Number>()->Value();
    HwndPluginImp *imp    = serial > 0 ? HwndPluginImp::lookUp(std::uint64_t(serial)) : nullptr;
    if (!imp) {
        KIVL_LOG_ERROR << "Method called on invalid 'plugin' object!";
        return;
    }
    switch (METHOD) {
      case Method::e_SET_HWND: {
        // The cast to Int32 relies on `argumentsFit` having accepted the argument above.
        const HWND hwnd = handleOf(info[0].As<v8::Int32>()->Value());
        // A number of the right type may still name an unsuitable window, so the native side
        // decides; its refusal is logged with the same text as a wrong argument. Zero is accepted
        // and lets the hosted window go.
        if (!imp->acceptsHwnd(hwnd)) {
            KIVL_LOG_ERROR << entry.invalidArguments;
            return;
        }
        imp->setHwnd(hwnd);
      } break;
      case Method::e_SHOW: imp->show(); break;
      case Method::e_HIDE: imp->hide(); break;
      // Enabling acts on the holder alone: a disabled parent also keeps mouse and keyboard input
      // from the windows inside it.
      case Method::e_ENABLE: EnableWindow(imp->holder(), TRUE); break;
      case Method::e_DISABLE: EnableWindow(imp->holder(), FALSE); break;
    }
}

// Turns a run-time value into the matching template instance. A new method needs a case here as
// well as a table row, or its function would be made with a null callback.
v8::FunctionCallback callbackOf(Method method)
{
    switch (method) {
      case Method::e_SET_HWND: return &callMethod<Method::e_SET_HWND>;
      case Method::e_SHOW: return &callMethod<Method::e_SHOW>;
      case Method::e_HIDE: return &callMethod<Method::e_HIDE>;
      case Method::e_ENABLE: return &callMethod<Method::e_ENABLE>;
      case Method::e_DISABLE: return &callMethod<Method::e_DISABLE>;
    }
    return nullptr;
}

// An empty callback is stored as null, so `destroy` has only the pointer to test and never calls
// an empty function.
kyrma::ManagedPtr<std::function<void()>> copyCallback(kyrma::Allocator                *allocator,
                                                      const std::function<void()> &callback)
{
    if (!callback) {
        return nullptr;
    }
    return kyrma::ManagedPtrUtil::make<std::function<void()>>(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, "d_destroy_cb"), callback);
}

}  // close unnamed namespace

// The base takes `allocator` by move, so the callback's copy asks `ComObjectData` for it instead
// of using the emptied parameter. `d_isolate_p` is declared before `d_context`, which needs it.
HwndPlugin::HwndPlugin(std::shared_ptr<kyrma::Allocator> allocator,
                       v8::Local<v8::Context>            context,
                       kyrma::ManagedPtr<HwndPluginImp>  imp,
                       const std::function<void()>      &destroyCallback)
: ComObject(std::move(allocator))
, d_isolate_p(context->GetIsolate())
, d_context(d_isolate_p, context)
, d_imp(std::move(imp))
, d_destroy_cb(copyCallback(ComObjectData::allocator(), destroyCallback))
{}

HwndPlugin::~HwndPlugin()
{
    d_context.Reset();
    d_scriptObject.Reset();
    d_destroy_cb.reset();
    // Last, because dropping the final share destroys the holder window, which runs its window
    // procedure at once; by then the script handles and the callback are gone.
    d_imp.reset();
}

HRESULT HwndPlugin::initialize(int, int)
{
    return S_OK;
}

HRESULT HwndPlugin::destroy()
{
    // The holder is hidden before the callback runs. `d_imp` is kept, so script functions still
    // find the native side until the last share of it is released.
    if (d_imp) {
        ShowWindow(d_imp->holder(), SW_HIDE);
    }
    if (d_destroy_cb) {
        (*d_destroy_cb)();
    }
    return S_OK;
}

HRESULT HwndPlugin::setGeometry(int x, int y, int width, int height, int clipX, int clipY,
                                int clipWidth, int clipHeight)
{
    if (d_imp) {
        d_imp->move(x, y, width, height, clipX, clipY, clipWidth, clipHeight);
    }
    return S_OK;
}

HRESULT HwndPlugin::setVisible(bool visible)
{
    if (d_imp) {
        d_imp->setVisible(visible);
    }
    return S_OK;
}

HRESULT HwndPlugin::setFocus(bool focused)
{
    if (d_imp) {
        d_imp->setFocus(focused);
    }
    return S_OK;
}

HRESULT HwndPlugin::scriptableObject(void *objectOut)
{
    if (!objectOut) {
        return E_POINTER;
    }
    // Handles made while building die with this scope; only the object itself is escaped into the
    // caller's scope.
    v8::EscapableHandleScope scope(d_isolate_p);
    v8::Local<v8::Context>   context = d_context.Get(d_isolate_p);
    v8::Context::Scope       contextScope(context);
    v8::Local<v8::Object>    object = d_scriptObject.IsEmpty()
                                          ? buildScriptObject(context)
                                          : d_scriptObject.Get(d_isolate_p);
    *static_cast<v8::Local<v8::Object> *>(objectOut) = scope.Escape(object);
    return S_OK;
}

v8::Local<v8::Object> HwndPlugin::buildScriptObject(v8::Local<v8::Context> context)
{
    v8::Local<v8::Object> object = v8::Object::New(d_isolate_p);
    d_scriptObject.Reset(d_isolate_p, object);
    const double serial = d_imp ? double(d_imp->serial()) : 0.0;
    v8::Local<v8::Value> data = v8::Number::New(d_isolate_p, serial);
    for (const MethodEntry &entry : k_METHODS) {
        v8::Local<v8::Function> function;
        // A function that cannot be made is left out of the object, whereas a failing `Set` ends
        // the process through `Check`.
        if (v8::FunctionTemplate::New(d_isolate_p, callbackOf(entry.method), data)
                ->GetFunction(context)
                .ToLocal(&function)) {
            object->Set(context, v8::String::NewFromUtf8(d_isolate_p, entry.name).ToLocalChecked(),
                        function)
                .Check();
        }
    }
    // Keeps the low 32 bits as a signed number, so 0xFFFFFFF0 reads as -16 in script; `handleOf`
    // restores the same bits. Without a native side the value is 0.
    const std::uintptr_t holder = d_imp ? reinterpret_cast<std::uintptr_t>(d_imp->holder()) : 0;
    object->Set(context, v8::String::NewFromUtf8Literal(d_isolate_p, "windowHandle"),
                v8::Integer::New(d_isolate_p, std::int32_t(holder)))
        .Check();
    return object;
}

// Nothing is drawn here, since the content is in real child windows that paint themselves.
HRESULT HwndPlugin::paint(void *, int, int, int, int, int, int, int)
{
    return S_OK;
}

}  // namespace vusm
