#ifndef INCLUDED_KIVL_OBSERVER
#define INCLUDED_KIVL_OBSERVER

// The protocol of log observers, which receive the records that loggers
// publish (kivl_Logger): consoles, files, the host link, and the
// multiplexing observer that forwards to a set of them.
//
// A concrete observer overrides the handle form of `publish` (or the older
// record form) and, when it keeps record handles, `releaseRecords`.
//
// Lifetime.  Whatever holds an observer pointer (a multiplexing observer, a
// logger as its root observer) is attached to the observer through a
// `kivl_ObserverLink`.  When an observer is destroyed while still attached,
// it detaches itself and tells each holder, which drops the pointer (and
// reports the mistake where it used to), so a destroyed observer is never
// called.  The base destructor does this; an observer that other threads
// may be publishing to while it is destroyed calls `detachFromHolders()`
// first thing in its own destructor, so that no call reaches it half
// destroyed.  The process-wide link lock (`kivl_ObserverLink::Guard`) orders
// every attach and detach; holders take it before their own locks.
//
// Thread safety: `publish` is called concurrently from every logging thread
// and from trigger dumps; implementations must accept that.  An observer
// must not be destroyed, registered or deregistered from inside a `publish`
// that reaches it.
//
//   class MyObserver : public kivl_Observer {
//       void publish(const kivl_RecordHandle &r, const kivl_Context &c) override;
//   };

#include <kivl_record.h>

class kivl_Context;
class kivl_Observer;

// One holder's attachment to an observer.  Holders derive from it and learn
// through `observerDestroyed` that the observer went away.
class kivl_ObserverLink {
  public:
    // Holds the process-wide link lock (recursive) for its lifetime.
    class Guard {
      public:
        Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();
    };

    kivl_ObserverLink();
    kivl_ObserverLink(const kivl_ObserverLink &) = delete;
    kivl_ObserverLink &operator=(const kivl_ObserverLink &) = delete;

    // Requires: detached.
    virtual ~kivl_ObserverLink();

    // Attaches this link to `observer`.  Requires: the guard held, this
    // link detached, `observer` not null.
    void attach(kivl_Observer *observer);

    // Detaches this link (nothing when detached).  Requires: the guard held.
    void detach();

    // The observer this link is attached to, null when detached.  Stable
    // while the guard is held.
    kivl_Observer *observer() const { return d_observer_p; }

  private:
    friend class kivl_Observer;

    // Called with the guard held when `observer` is being destroyed; this
    // link is already detached and may be freed by the call.
    virtual void observerDestroyed(kivl_Observer *observer) = 0;

    kivl_Observer     *d_observer_p;
    kivl_ObserverLink *d_next_p;
    kivl_ObserverLink *d_prev_p;
};

class kivl_Observer {
  public:
    kivl_Observer() : d_links_p(nullptr) {}
    kivl_Observer(const kivl_Observer &) = delete;
    kivl_Observer &operator=(const kivl_Observer &) = delete;

    // Detaches from every holder still attached (see above).
    virtual ~kivl_Observer();

    // Receives `record` with its `context`.  The base implementation calls
    // the record form with the record and the context.
    virtual void publish(const kivl_RecordHandle &record,
                         const kivl_Context      &context);

    // The older form.  The base implementation is a failed contract check
    // ("false"): a concrete observer overrides one of the two forms.
    virtual void publish(const kivl_Record &record, const kivl_Context &context);

    // Drops every record handle the observer still holds.  The base
    // implementation does nothing.
    virtual void releaseRecords();

  protected:
    // Detaches from every holder, telling each; idempotent.  Called by the
    // base destructor, and by derived destructors that must stop calls
    // before their own members go.
    void detachFromHolders();

  private:
    friend class kivl_ObserverLink;

    kivl_ObserverLink *d_links_p;  // under the link lock
};

#endif
