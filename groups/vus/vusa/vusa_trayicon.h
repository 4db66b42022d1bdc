#ifndef INCLUDED_VUSA_TRAYICON
#define INCLUDED_VUSA_TRAYICON

// The script class "TrayIcon": one icon in the notification area, with its
// tooltip, balloon text, visibility and a script handler for the shell's
// notifications.
//
// The object keeps a complete `NOTIFYICONDATAW` record.  Construction adds
// the icon hidden, without image and with an empty tip (`NIM_ADD`, then
// `NIM_SETVERSION` for protocol version 3); the setters change only the
// record, and nothing reaches the shell until `update` sends the whole
// record (`NIM_MODIFY`).  Destruction removes the icon (`NIM_DELETE`) and
// destroys the message window.  Explicit disposal only marks the object
// disposed: the icon stays until the engine frees the object.
//
// Each tray icon has a message-only window of the class "VUSA.TRAYICON"
// (registered once per process) receiving the callback message 1025; its
// `lParam` (the mouse, keyboard or balloon message that happened on the
// icon) is passed to the handler as its one argument.  A notification
// that arrives before `setHandler` is dropped.  The handler and the
// icon's script object are held alive (reported as references, handler
// first).
//
// Thread safety: the script thread only: it constructs the object (so it
// owns the window), calls it and runs the window's messages.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> tray = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::TrayIcon>(a, engine, a));
//   // script: tray.setVisible(true); tray.update();

#include <zuki_adaptedobject.h>

#include <wincom_notifyicon.h>

#include <winuser_types.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace zukt {
class Blueprint;
}

namespace vusa {

class Icon;

class TrayIcon
: public zuki::AdaptedObject<TrayIcon, TrayIcon, zukp::GarbageCollectable> {
  public:
    // The message the shell sends to the window (`WM_USER` + 1).
    static constexpr UINT k_CALLBACK_MESSAGE = 0x0401;

    // A new icon of `engine`, added hidden; memory from `basicAllocator`
    // (null: the default).
    explicit TrayIcon(zukp::Engine     *engine,
                      kyrma::Allocator *basicAllocator = nullptr);

    // Removes the icon from the notification area, destroys the window.
    ~TrayIcon() override;

    // The class description: the `NIIF_*` constants, then the methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // The handler, then the icon's script object, when set.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- script members (the setters change the record only)

    void setIcon(Icon *icon);
    void clearIcon();
    void setTip(std::string_view text);
    void setVisible(bool visible);
    void setInfo(std::string_view text,
                 std::string_view title,
                 int              flags,
                 int              timeout);
    void clearInfo();
    void setHandler(zukp::ScriptObject *handler);
    void update();

    // ---- accessors

    HWND                   window() const { return d_data.hWnd; }
    const NOTIFYICONDATAW &data() const { return d_data; }

  private:
    static LRESULT windowProc(HWND      hwnd,
                                       UINT      message,
                                       WPARAM    wParam,
                                       LPARAM    lParam,
                                       UINT_PTR  id,
                                       DWORD_PTR self);

    void notify(LPARAM lParam);

    NOTIFYICONDATAW                       d_data;
    kyrma::ManagedPtr<zukp::ScriptObject> d_handler;
    kyrma::ManagedPtr<zukp::ScriptObject> d_iconObject;
};

}  // namespace vusa

#endif
