/*
 * Keeps one notification area icon in step with a record that scripts edit. The setters write to
 * the record, and `update` hands it to the shell in one call. In the other direction the shell
 * posts a callback message to the object's hidden window, whose subclass procedure finds the
 * object through its reference data and calls the script handler. The record's window handle ties
 * the two paths together: it names the icon to the shell and receives its messages, so it must
 * stay valid from construction to destruction.
 */
#include <vusa_trayicon.h>

#include <vusa_icon.h>

#include <zuku_callutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>

#include <winuser_subclass.h>
#include <winuser_window.h>

#include <winbase_module.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vusa {
namespace {

const char k_CLASS_NAME[] = "VUSA.TRAYICON";

// Registers the message window's class the first time; the class stays for
// the life of the process.  A failure is not reported: the icon is built
// regardless and simply gets no window.
void registerWindowClassOnce()
{
    // The initialiser of a local static runs on the first call only, so later icons skip the
    // registration.
    static const ATOM atom = [] {
        WNDCLASSA windowClass     = {};
        // The class itself has only default behaviour; what belongs to one icon is added to its
        // window by the subclass.
        windowClass.lpfnWndProc   = &DefWindowProcW;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = k_CLASS_NAME;
        return RegisterClassA(&windowClass);
    }();
    (void)atom;
}

// Copies `text` into the N-unit field `field`, cut to N - 1 units and
// terminated.
template <std::size_t N>
void copyText(WCHAR (&field)[N], std::string_view text)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    // Counted in UTF-16 units after the conversion, not in UTF-8 bytes. For a 64-unit field and
    // 100 units of text, length is 63 and the terminator goes to index 63. Units behind the
    // terminator keep their old contents.
    const std::size_t length = std::min(wide.size(), N - 1);
    std::copy_n(wide.data(), length, field);
    field[length] = 0;
}

}  // namespace

TrayIcon::TrayIcon(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_data()
{
    // Fields not set below stay zero. Among them is uID, so the shell knows the icon by its window
    // handle and the id 0.
    std::memset(&d_data, 0, sizeof d_data);
    registerWindowClassOnce();
    const HWND window = CreateWindowExA(0, k_CLASS_NAME, nullptr, 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, nullptr, nullptr);
    // The address of this object travels as reference data and comes back as `self` in
    // `windowProc`.
    SetWindowSubclass(window, &TrayIcon::windowProc, 0,
                      reinterpret_cast<DWORD_PTR>(this));
    d_data.cbSize           = sizeof d_data;
    d_data.hWnd             = window;
    // These are the bits 1, 2, 4 and 8, together 15; `setInfo` adds NIF_INFO, 16, for 31.
    d_data.uFlags           = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE;
    d_data.uCallbackMessage = k_CALLBACK_MESSAGE;
    d_data.dwState          = NIS_HIDDEN;
    d_data.dwStateMask      = NIS_HIDDEN;
    d_data.uVersion         = NOTIFYICON_VERSION;
    Shell_NotifyIconW(NIM_ADD, &d_data);
    // The version can only be set for an icon that was added, hence the order.
    Shell_NotifyIconW(NIM_SETVERSION, &d_data);
}

TrayIcon::~TrayIcon()
{
    // The icon goes first, while the window that identifies it still exists.
    Shell_NotifyIconW(NIM_DELETE, &d_data);
    DestroyWindow(d_data.hWnd);  // its WM_DESTROY removes the subclass
}

void TrayIcon::blueprint(zukt::Blueprint *blueprint)
{
    static const struct {
        const char *name;
        DWORD       value;
    } k_CONSTANTS[] = {
        {"NIIF_NONE", NIIF_NONE},       {"NIIF_INFO", NIIF_INFO},
        {"NIIF_WARNING", NIIF_WARNING}, {"NIIF_ERROR", NIIF_ERROR},
        {"NIIF_USER", NIIF_USER},       {"NIIF_NOSOUND", NIIF_NOSOUND},
        {"NIIF_ICON_MASK", NIIF_ICON_MASK},
    };
    blueprint->setName("TrayIcon");
    for (const auto &constant : k_CONSTANTS) {
        blueprint->addConstant(
            constant.name,
            kemd::Datum::createInteger(static_cast<int>(constant.value)));
    }
    blueprint->addMethod("setIcon", bindAdapterMethod(&TrayIcon::setIcon));
    blueprint->addMethod("clearIcon", bindAdapterMethod(&TrayIcon::clearIcon));
    blueprint->addMethod("setTip", bindAdapterMethod(&TrayIcon::setTip));
    blueprint->addMethod("setVisible", bindAdapterMethod(&TrayIcon::setVisible));
    blueprint->addMethod("setInfo", bindAdapterMethod(&TrayIcon::setInfo));
    blueprint->addMethod("clearInfo", bindAdapterMethod(&TrayIcon::clearInfo));
    blueprint->addMethod("setHandler", bindAdapterMethod(&TrayIcon::setHandler));
    blueprint->addMethod("update", bindAdapterMethod(&TrayIcon::update));
}

void TrayIcon::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_handler) {
        references->push_back(d_handler.get());
    }
    if (d_iconObject) {
        references->push_back(d_iconObject.get());
    }
}

// ---- script members

void TrayIcon::setIcon(Icon *icon)
{
    // The record holds a bare handle, so the icon's script object is referenced beside it: without
    // that, a collection could destroy the image while the record still names it.
    d_data.hIcon = icon->iconHandle();
    d_iconObject = icon->scriptObject()
                       ? engine()->makeStrongReference(icon->scriptObject())
                       : kyrma::ManagedPtr<zukp::ScriptObject>();
}

void TrayIcon::clearIcon()
{
    d_data.hIcon = nullptr;
    d_iconObject.reset();
}

void TrayIcon::setTip(std::string_view text)
{
    copyText(d_data.szTip, text);
}

void TrayIcon::setVisible(bool visible)
{
    if (visible) {
        // Only the hidden bit changes. dwStateMask keeps that bit set in both cases, which is what
        // makes the shell heed it when it is cleared as well.
        d_data.dwState &= ~NIS_HIDDEN;
    }
    else {
        d_data.dwState |= NIS_HIDDEN;
    }
}

void TrayIcon::setInfo(std::string_view text,
                       std::string_view title,
                       int              flags,
                       int              timeout)
{
    copyText(d_data.szInfo, text);
    copyText(d_data.szInfoTitle, title);
    // The flag stays set, so every later `update` sends the balloon again until `clearInfo`.
    d_data.uFlags |= NIF_INFO;
    d_data.dwInfoFlags = static_cast<DWORD>(flags);
    d_data.uTimeout    = static_cast<UINT>(timeout);
}

void TrayIcon::clearInfo()
{
    // Text, title, flags and timeout stay in the record; without the flag the shell does not read
    // them.
    d_data.uFlags &= ~NIF_INFO;
}

void TrayIcon::setHandler(zukp::ScriptObject *handler)
{
    d_handler = engine()->makeStrongReference(handler);
}

void TrayIcon::update()
{
    Shell_NotifyIconW(NIM_MODIFY, &d_data);
}

// ---- window

LRESULT TrayIcon::windowProc(HWND      hwnd,
                             UINT      message,
                             WPARAM    wParam,
                             LPARAM    lParam,
                             UINT_PTR  id,
                             DWORD_PTR self)
{
    if (message == WM_DESTROY) {
        RemoveWindowSubclass(hwnd, &TrayIcon::windowProc, id);
    }
    else if (message == k_CALLBACK_MESSAGE) {
        // The pointer is good here because the destructor destroys the window before the object's
        // memory goes.
        reinterpret_cast<TrayIcon *>(self)->notify(lParam);
    }
    // Both messages handled above are passed on down the chain as well.
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void TrayIcon::notify(LPARAM lParam)
{
    if (!d_handler) {
        return;  // no handler yet: the notification is dropped
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    const kemd::Datum arguments[] = {
        kemd::Datum::createInteger(static_cast<int>(lParam))};
    zuku::CallUtil::callFunction(d_handler.get(), 1, nullptr, arguments, &arena);
}

}  // namespace vusa
