#ifndef INCLUDED_KUQSO_TIMEREVENTMANAGER
#define INCLUDED_KUQSO_TIMEREVENTMANAGER

// The protocol of an event manager that also runs timers: socket events as
// `kuqso_EventManager` has them, plus timers at absolute UTC times.  Its
// implementation runs its own dispatcher thread; which threads may call
// what, and when a call takes effect, is the implementation's.
//
//   void *timer = manager->registerTimer(expiry, [] { onTimeout(); });
//   manager->rescheduleTimer(timer, later);
//   manager->deregisterTimer(timer);

#include <kuqso_sockethandle.h>

#include <functional>

namespace kyrs { class TimeInterval; }

class kuqso_TimerEventManager {
  public:
    typedef kuqso_SocketHandle::Handle Handle;
    typedef std::function<void()>      Callback;

    virtual ~kuqso_TimerEventManager();

    // Registers `callback` for `event` (a `kuqso_EventType`) on `handle`;
    // 0 on success.
    virtual int registerSocketEvent(Handle          handle,
                                    int             event,
                                    const Callback &callback) = 0;

    // Runs `callback` once at the absolute UTC `expiryTime`; returns an
    // opaque id for the timer.
    virtual void *registerTimer(const kyrs::TimeInterval &expiryTime,
                                const Callback           &callback) = 0;

    // Moves the timer `timerId` to `expiryTime`; 0 when done.
    virtual int rescheduleTimer(const void               *timerId,
                                const kyrs::TimeInterval &expiryTime) = 0;

    virtual void deregisterSocketEvent(Handle handle, int event) = 0;
    virtual void deregisterSocket(Handle handle) = 0;
    virtual void deregisterAllSocketEvents() = 0;
    virtual void deregisterTimer(const void *timerId) = 0;
    virtual void deregisterAllTimers() = 0;

    // Removes every timer, then every socket event.
    virtual void deregisterAll() = 0;

    virtual bool canRegisterSockets() const = 0;
    virtual int  numTimers() const = 0;
    virtual int  numSocketEvents(Handle handle) const = 0;

    // Socket events plus timers.
    virtual int  numEvents() const = 0;
    virtual bool isRegistered(Handle handle, int event) const = 0;
};

#endif
