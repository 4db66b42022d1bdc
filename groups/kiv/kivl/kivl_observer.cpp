/*
 * Keeps each observer's holders in a doubly linked list threaded through the links themselves, so
 * attaching and detaching allocate nothing. Attach and detach run under one process-wide lock, and
 * a dying observer empties its list, telling each holder in turn. The handle form of publish falls
 * through to the record form.
 */
#include <kivl_observer.h>

#include <kyrmt_mutex.h>
#include <kyrs_assert.h>

#include <new>

namespace {

// The link lock lives as long as the process (observers may be destroyed
// during static destruction).
kyrmt::Mutex &linkMutex()
{
    alignas(kyrmt::Mutex) static unsigned char s_storage[sizeof(kyrmt::Mutex)];
    static kyrmt::Mutex *s_mutex_p = ::new (s_storage) kyrmt::Mutex;
    return *s_mutex_p;
}

}  // close unnamed namespace

kivl_ObserverLink::Guard::Guard()
{
    linkMutex().lock();
}

kivl_ObserverLink::Guard::~Guard()
{
    linkMutex().unlock();
}

kivl_ObserverLink::kivl_ObserverLink()
: d_observer_p(nullptr)
, d_next_p(nullptr)
, d_prev_p(nullptr)
{
}

kivl_ObserverLink::~kivl_ObserverLink()
{
    KYRS_ASSERT(!d_observer_p);
}

void kivl_ObserverLink::attach(kivl_Observer *observer)
{
    KYRS_ASSERT(observer && !d_observer_p);
    d_observer_p = observer;
    d_prev_p     = nullptr;
    d_next_p     = observer->d_links_p;
    if (d_next_p) {
        d_next_p->d_prev_p = this;
    }
    observer->d_links_p = this;
}

void kivl_ObserverLink::detach()
{
    if (!d_observer_p) {
        return;
    }
    if (d_prev_p) {
        d_prev_p->d_next_p = d_next_p;
    }
    else {
        // With no predecessor this link is the head, so the observer's own pointer must move on.
        d_observer_p->d_links_p = d_next_p;
    }
    if (d_next_p) {
        d_next_p->d_prev_p = d_prev_p;
    }
    d_observer_p = nullptr;
    d_next_p     = nullptr;
    d_prev_p     = nullptr;
}

kivl_Observer::~kivl_Observer()
{
    detachFromHolders();
}

void kivl_Observer::detachFromHolders()
{
    kivl_ObserverLink::Guard guard;
    // The head is read afresh each round, because detaching moves it and the callback may free the
    // link.
    while (kivl_ObserverLink *link = d_links_p) {
        link->detach();
        link->observerDestroyed(this);
    }
}

void kivl_Observer::publish(const kivl_RecordHandle &record,
                            const kivl_Context      &context)
{
    // Dereferences the handle, so it must not be null.
    publish(*record, context);
}

void kivl_Observer::publish(const kivl_Record &, const kivl_Context &)
{
    KYRS_ASSERT(false);
}

void kivl_Observer::releaseRecords()
{
}
