#include <vusa_systemmessagelistener.h>

#include <vusa_adaptervalueutil.h>

#include <ephu_stringutil.h>

#include <mefma_taggedallocatorutil.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <wincom_guidstring.h>
#include <winuser_session.h>
#include <winuser_window.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.SYSTEMMESSAGELISTENER");

// Position and size of the window (never shown, so never seen).
const int k_WINDOW_EXTENT = 0x9001F;

const char k_QUERY_END_SESSION[] = "queryEndSession";
const char k_END_SESSION[]       = "endSession";

// A message parameter as a script value: an integer when it fits one,
// else a number.
kemd::Datum parameterDatum(std::int64_t value)
{
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
        return kemd::Datum::createInteger(static_cast<int>(value));
    }
    return kemd::Datum::createDouble(static_cast<double>(value));
}

kemd::Datum unsignedDatum(std::uint64_t value)
{
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return kemd::Datum::createInteger(static_cast<int>(value));
    }
    return kemd::Datum::createDouble(static_cast<double>(value));
}

// Whether a handler's answer is a 32-bit integer, and which.
bool messageResult(LRESULT *result, const kemd::Datum &value)
{
    int answer = 0;
    if (!AdapterValueUtil::readWholeInt(value, &answer)) {
        return false;
    }
    *result = answer;
    return true;
}

// What a script `if` makes of `value`.
bool isTruthy(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        return false;
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean();
      case kemd::Datum::e_INTEGER:
        return value.theInteger() != 0;
      case kemd::Datum::e_INTEGER64:
        return value.theInteger64() != 0;
      case kemd::Datum::e_DOUBLE: {
        const double v = value.theDouble();
        return v != 0 && !std::isnan(v);
      }
      case kemd::Datum::e_STRING:
        return !value.theString().empty();
      default:
        return !zuku::DatumUtil::isUndefined(value);
    }
}

// "vusa::SystemMessageListener-" and a new identifier.
std::string newClassName()
{
    GUID guid = {};
    CoCreateGuid(&guid);
    std::string suffix;
    ephu::StringUtil::toBase64Url(&suffix, reinterpret_cast<const unsigned char *>(&guid));
    return "vusa::SystemMessageListener-" + suffix;
}

kyrma::Allocator *handlerAllocator(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, "d_messageHandlers"));
}

// The `callback` setter: the value as a script object argument.
zukt::Blueprint::Setter callbackSetter()
{
    return [](zukp::ScriptObject *self, zukt::CallContext *context, const kemd::Datum &value) {
        zuku::CallUtil::invokeMethodMember(
            &SystemMessageListener::resolveAdapter,
            zuku::TypeNameUtil::name<SystemMessageListener>(),
            &SystemMessageListener::setCallback, self, context, zukt::CallArgs(&value, 1));
    };
}

}  // namespace

WtsApi &SystemMessageListener::api()
{
    static WtsApi entryPoints;
    return entryPoints;
}

SystemMessageListener::SystemMessageListener(zukp::Engine              *engine,
                                             zukp::DisposablesRegistry *disposables,
                                             kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, disposables, basicAllocator)
, d_atom(0)
, d_window(nullptr)
, d_messageHandlers(handlerAllocator(allocator()))
{
}

SystemMessageListener::~SystemMessageListener()
{
    dispose();
}

void SystemMessageListener::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("SystemMessageListener");
    blueprint->addAccessorProperty("callback", zukt::Blueprint::Getter(), callbackSetter());
    blueprint->addMethod("setMessageHandler",
                         bindAdapterMethod(&SystemMessageListener::setMessageHandler));
    blueprint->addMethod("removeMessageHandler",
                         bindAdapterMethod(&SystemMessageListener::removeMessageHandler));
    blueprint->addAccessorProperty("hwnd", bindAdapterGetter(&SystemMessageListener::hwnd));
}

void SystemMessageListener::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_callback.reset();
    if (d_window) {
        DestroyWindow(d_window);  // its WM_DESTROY withdraws the notifications
        d_window = nullptr;
    }
    if (d_atom) {
        UnregisterClassA(reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(d_atom)), nullptr);
        d_atom = 0;
    }
    AdaptedObject::dispose();
}

void SystemMessageListener::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_callback) {
        references->push_back(d_callback.get());
    }
    for (const auto &entry : d_messageHandlers) {
        references->push_back(entry.second.get());
    }
}

void SystemMessageListener::setCallback(zukp::ScriptObject *callback)
{
    d_callback = engine()->makeStrongReference(callback);
    if (!d_window) {
        createWindow();
    }
}

void SystemMessageListener::setMessageHandler(unsigned message, zukp::ScriptObject *handler)
{
    if (d_messageHandlers.find(message) == d_messageHandlers.end()) {
        d_messageHandlers.emplace(message, engine()->makeStrongReference(handler));
    }
    if (!d_window) {
        createWindow();
    }
}

void SystemMessageListener::removeMessageHandler(unsigned message)
{
    d_messageHandlers.erase(message);
}

int SystemMessageListener::hwnd() const
{
    kemd::Datum value;
    AdapterValueUtil::handleToDatum(&value, d_window, nullptr);
    return value.theInteger();
}

void SystemMessageListener::createWindow()
{
    std::string failure;
    if (api().load(&failure) != 0) {
        KIVL_LOGF_ERROR("%s", failure.c_str());
    }
    if (d_atom) {
        // The class of a window destroyed from outside goes with it.
        UnregisterClassA(reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(d_atom)), nullptr);
        d_atom = 0;
    }
    const std::string className = newClassName();
    WNDCLASSA         windowClass = {};
    windowClass.lpfnWndProc       = &SystemMessageListener::windowProc;
    windowClass.lpszClassName     = className.c_str();
    d_atom                        = RegisterClassA(&windowClass);
    // A failure is not reported: `hwnd` reads 0 and the next setter tries
    // again.
    d_window = CreateWindowExA(0, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(d_atom)),
                               nullptr, 0, k_WINDOW_EXTENT, k_WINDOW_EXTENT, k_WINDOW_EXTENT,
                               k_WINDOW_EXTENT, nullptr, nullptr, nullptr, this);
    if (d_window && api().registerFn) {
        api().registerFn(d_window, NOTIFY_FOR_THIS_SESSION);
    }
}

LRESULT SystemMessageListener::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWL_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    auto *listener =
        reinterpret_cast<SystemMessageListener *>(GetWindowLongPtrW(window, GWL_USERDATA));
    switch (message) {
      case WM_DESTROY:
        if (listener) {
            listener->d_window = nullptr;
        }
        SetWindowLongPtrW(window, GWL_USERDATA, 0);
        if (api().unregisterFn) {
            api().unregisterFn(window);
        }
        return 0;
      case WM_QUERYENDSESSION:
        return listener ? listener->queryEndSession() : TRUE;
      case WM_ENDSESSION:
        if (listener) {
            listener->endSession(wParam != 0);
        }
        return 0;
      default:
        if (listener) {
            return listener->handle(window, message, wParam, lParam);
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT SystemMessageListener::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto found = d_messageHandlers.find(message);
    if (found == d_messageHandlers.end()) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    kemd::Datum                          arguments[4];
    AdapterValueUtil::handleToDatum(&arguments[0], window, &arena);
    arguments[1] = unsignedDatum(message);
    arguments[2] = unsignedDatum(wParam);
    arguments[3] = parameterDatum(lParam);
    zukt::CallContext context(&arena);
    const kemd::Datum answer =
        zuku::CallUtil::callFunction(found->second.get(), 4, &context, arguments, &arena);
    if (context.hasError()) {
        // Logged as the call utility logs a notification's failure.
        const std::string_view text = context.pendingError().message();
        KIVL_LOGF_ERROR("%.*s", int(text.size()), text.data());
        return DefWindowProcW(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (messageResult(&result, answer)) {
        return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL SystemMessageListener::queryEndSession()
{
    if (!d_callback) {
        return TRUE;
    }
    KIVL_LOGF_INFO("SessionMessageListener emitting %s", k_QUERY_END_SESSION);
    kemma::LocalSequentialAllocator<512> arena(allocator());
    zukt::CallContext                    context(&arena);
    const kemd::Datum argument = kemd::Datum::createStringRef(k_QUERY_END_SESSION, &arena);
    const kemd::Datum answer =
        zuku::CallUtil::callFunction(d_callback.get(), 1, &context, &argument, &arena);
    if (context.hasError()) {
        const std::string message(context.pendingError().message());
        KIVL_LOGF_ERROR("Error on '%s': %s", k_QUERY_END_SESSION, message.c_str());
        return TRUE;
    }
    return isTruthy(answer) ? FALSE : TRUE;
}

void SystemMessageListener::endSession(bool isSessionEnding)
{
    if (!d_callback) {
        return;
    }
    KIVL_LOGF_INFO("SessionMessageListener emitting %s", k_END_SESSION);
    kemma::LocalSequentialAllocator<512> arena(allocator());
    zukt::CallContext                    context(&arena);
    kemd::DatumMapBuilder                builder(1, &arena);
    builder.pushBack("isSessionEnding", kemd::Datum::createBoolean(isSessionEnding));
    const kemd::Datum arguments[] = {kemd::Datum::createStringRef(k_END_SESSION, &arena),
                                     builder.commit()};
    zuku::CallUtil::callFunction(d_callback.get(), 2, &context, arguments, &arena);
    if (context.hasError()) {
        const std::string message(context.pendingError().message());
        KIVL_LOGF_ERROR("Error on '%s': %s", k_END_SESSION, message.c_str());
    }
}

}  // namespace vusa
