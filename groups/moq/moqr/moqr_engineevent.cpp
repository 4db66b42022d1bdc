#include <moqr_engineevent.h>

#include <moqip_publisher2.h>
#include <moqmsg_headerutil.h>

#include <ostream>

namespace moqr {
namespace {

// The symbol of the empty text, which every event's pattern is reset to.
// Never destroyed: events may still be reset during exit.
const moxu::Symbol &emptyPattern()
{
    static const moxu::Symbol *const s_empty = new moxu::Symbol();
    return *s_empty;
}

}  // namespace

// Two cache lines: a model queue that runs far behind its producer holds
// tens of thousands of events, and every line of each is one more miss.
static_assert(sizeof(Engine_Event) <= 128, "an event fills two cache lines");

const char *Engine_Event::typeName(int type)
{
    static const char *const k_NAMES[] = {
        "PUBLISHER_REQUEST",   "SUBSCRIPTION_EVENT",    "SUBSCRIBE_RESPONSE",
        "RESUBSCRIBE_RESPONSE", "RESOLVE_RESPONSE",     "SYNC",
        "UPDATE",              "RECAP",                 "PUBLISHER_LOGOFF",
        "SUBSCRIBER_LOGOFF",   "NEW_PUBLISHER",         "CANCEL_SUBSCRIPTION",
        "STOP_PUBLISHER_MODELS", "UNBLACKLIST_PUBLISHER", "SUBSCRIPTION_ISOLATION"};
    if (type < 0 || type >= static_cast<int>(sizeof k_NAMES / sizeof *k_NAMES)) {
        return "(UNKNOWN)";
    }
    return k_NAMES[type];
}

void Engine_Event::reset()
{
    type = 0;
    d_payload.reset();
    d_payloadKind = e_NO_PAYLOAD;
    sharedData.reset();
    publisher            = nullptr;
    subscriber           = nullptr;
    gracefulShutdown     = true;
    if (!(pattern == emptyPattern())) {
        // Most events carry no pattern: spare them the symbol-table look-up.
        // Symbols of one text share one entry, so comparing with the empty
        // text's symbol asks what `str().empty()` asks without reading it.
        pattern = emptyPattern();
    }
    uniqueSubscriptionId = -1;
    syncTarget           = nullptr;
    gen                  = 0;
    waiter               = nullptr;
    processingRouters.store(0, std::memory_order_relaxed);
    // Only the one thread that hands the event back resets it (the pool's
    // hand-off orders it after the last one), so a plain release store of
    // the next count is enough; a SYNC only reads it.  It spares every
    // event a locked instruction.
    reuseCount.store(reuseCount.load(std::memory_order_relaxed) + 1,
                     std::memory_order_release);
}

std::ostream &Engine_Event::print(std::ostream &stream) const
{
    stream << "[ Type = " << typeName(type);
    if (const moqit::PublisherRequest *r = request()) {
        stream << " Request = ";
        r->print(stream, 0, -1);
    }
    else if (const moqit::SubscriberEvent *e = subscriberEvent()) {
        stream << " Event = ";
        e->print(stream, 0, -1);
    }
    else if (const moqit::SubscriberResponse *r = response()) {
        stream << " Response = ";
        r->print(stream, 0, -1);
    }
    else if (const moqit::ResolveResponse *r = resolveResponse()) {
        stream << " ResolveResponse = ";
        r->print(stream, 0, -1);
    }
    else if (const moqit::SubscriberData *d = data() ? data() : sharedData.get()) {
        stream << " Publisher = \""
               << (d->publisher ? d->publisher->name() : "NULL") << "\" Data = ";
        moqmsg::HeaderUtil::printMessage(stream, d->message, 0);
    }
    if (publisher) {
        stream << " Publisher = " << static_cast<const void *>(publisher);
    }
    if (subscriber) {
        stream << " Subscriber = " << static_cast<const void *>(subscriber);
    }
    stream << " GracefulShutdown = " << (gracefulShutdown ? "true" : "false");
    if (type == e_NEW_PUBLISHER) {
        stream << " Pattern = " << pattern.str();
    }
    if (type == e_CANCEL_SUBSCRIPTION) {
        stream << " UniqueSubscriptionId = " << uniqueSubscriptionId;
    }
    if (type == e_SYNC) {
        stream << " Event = " << static_cast<const void *>(syncTarget) << " Gen = " << gen;
    }
    return stream << " ProcessingRouters = " << processingRouters.load() << " ]";
}

std::ostream &operator<<(std::ostream &stream, const Engine_Event &event)
{
    return event.print(stream);
}

}  // namespace moqr
