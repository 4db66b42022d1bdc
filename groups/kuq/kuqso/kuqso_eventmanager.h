#ifndef INCLUDED_KUQSO_EVENTMANAGER
#define INCLUDED_KUQSO_EVENTMANAGER

// The protocol of a socket event manager: its owner registers interest in
// an event on a socket handle together with a callback, then calls
// `dispatch`, which waits for readiness and runs the callbacks of the ready
// registrations on the calling thread.  A callback may register and
// deregister events, its own included, while it runs.
//
// Thread safety: up to the implementation (`kuqso_DefaultEventManager`
// takes no lock: one thread at a time).
//
//   manager.registerSocketEvent(handle, kuqso_EventType::READ,
//                               [&] { onReadable(handle); });
//   int ran = manager.dispatch(0);

#include <kuqso_sockethandle.h>

#include <functional>

namespace kyrs { class TimeInterval; }

class kuqso_EventManager {
  public:
    typedef kuqso_SocketHandle::Handle Handle;
    typedef std::function<void()>      Callback;

    virtual ~kuqso_EventManager();

    // Waits until a registered event is ready or the absolute UTC
    // `deadline` passes and runs the ready callbacks.  Returns the number
    // of callbacks run, 0 at the deadline, or a negative value on failure.
    virtual int dispatch(const kyrs::TimeInterval &deadline, int flags) = 0;

    // As above without a deadline; 0 at once when nothing is registered.
    // An interrupted wait is retried unless bit 0 of `flags` is set.
    virtual int dispatch(int flags) = 0;

    // Registers `callback` for `event` (a `kuqso_EventType`) on `handle`,
    // replacing the callback of an existing registration; 0 on success.
    virtual int registerSocketEvent(Handle          handle,
                                    int             event,
                                    const Callback &callback) = 0;

    // Removes the registration, if any.
    virtual void deregisterSocketEvent(Handle handle, int event) = 0;

    // Removes every registration of `handle`; returns how many.
    virtual int deregisterSocket(Handle handle) = 0;

    // Removes every registration.
    virtual void deregisterAll() = 0;

    // True when sockets may be registered.
    virtual bool canRegisterSockets() const = 0;

    // True when `event` is registered on `handle`.
    virtual bool isRegistered(Handle handle, int event) const = 0;

    // The number of registrations.
    virtual int numEvents() const = 0;

    // The number of events registered on `handle`.
    virtual int numSocketEvents(Handle handle) const = 0;
};

#endif
