#ifndef INCLUDED_VUSA_SYSTEMMESSAGELISTENER
#define INCLUDED_VUSA_SYSTEMMESSAGELISTENER

// The script class "SystemMessageListener": a hidden top-level window of
// the script's own through which it hears and answers window messages.
//   callback = f                    the session callback; creates the window
//   setMessageHandler(message, h)   adds h for that message number unless
//                                   one is set (the first wins); creates
//                                   the window
//   removeMessageHandler(message)   removes that message's handler
//   hwnd                            the window handle, 0 for none
//
// The window (class "vusa::SystemMessageListener-" and a new 22-character
// identifier for each creation; never shown) is registered for session
// notifications when the system has them.  Its procedure:
// - WM_QUERYENDSESSION asks the callback ("queryEndSession"): a truthy
//   answer refuses the end of the session (FALSE); a falsy answer, a throw
//   or no callback allow it (TRUE);
// - WM_ENDSESSION tells the callback ("endSession", {isSessionEnding});
// - any other message goes to its handler, called with no 'this' and (the
//   window handle as a signed integer, message and wParam unsigned, lParam
//   signed; a value outside the 32-bit integers as a number); an integer
//   result (or an integral number in range) is the message's result,
//   anything else leaves the message to DefWindowProcW;
// - WM_DESTROY clears the listener's handle and withdraws the session
//   notifications.
// Callback calls log INFO "SessionMessageListener emitting <event>" and a
// throw ERROR "Error on '<event>': <message>" under
// "VUSA.SYSTEMMESSAGELISTENER".
//
// Disposal clears the callback, destroys the window and unregisters its
// class; the handlers stay until the listener is destroyed.
//
// Thread safety: the script thread only; its messages are dispatched there.
//
//   auto listener = kyrma::ManagedPtrUtil::make<vusa::SystemMessageListener>(
//       a, engine, disposables, a);
//   // script: systemMessages.callback = function (event, data) { ... };

#include <vusa_wtsapi.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <winuser_types.h>

#include <map>
#include <memory_resource>

namespace zukt {
class Blueprint;
}

namespace vusa {

class SystemMessageListener
: public zuki::AdaptedObject<SystemMessageListener, SystemMessageListener,
                             zukp::GarbageCollectable> {
  public:
    typedef std::pmr::map<unsigned, kyrma::ManagedPtr<zukp::ScriptObject>> Handlers;

    // A listener of `engine` without a window, enrolled in `disposables`
    // (null: none); memory from `basicAllocator` (null: the default), the
    // handler map from its "d_messageHandlers" tag when tagging is on.
    SystemMessageListener(zukp::Engine              *engine,
                          zukp::DisposablesRegistry *disposables,
                          kyrma::Allocator          *basicAllocator = nullptr);

    // Disposes, then frees the handlers.
    ~SystemMessageListener() override;

    // The class description: "SystemMessageListener" with its members.
    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the callback, destroys the window, unregisters the class, and
    // disposes the base; only the first call acts.
    void dispose() override;

    // The callback, then every handler in message order.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- bound members

    void setCallback(zukp::ScriptObject *callback);
    void setMessageHandler(unsigned message, zukp::ScriptObject *handler);
    void removeMessageHandler(unsigned message);
    int  hwnd() const;

    // ---- accessors

    HWND            window() const { return d_window; }
    ATOM            atom() const { return d_atom; }
    const Handlers &messageHandlers() const { return d_messageHandlers; }

    // The process's session entry points (tests re-arm the load).
    static WtsApi &api();

  private:
    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void    createWindow();
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL    queryEndSession();
    void    endSession(bool isSessionEnding);

    ATOM                                  d_atom;
    HWND                                  d_window;
    kyrma::ManagedPtr<zukp::ScriptObject> d_callback;
    Handlers                              d_messageHandlers;
};

}  // namespace vusa

#endif
