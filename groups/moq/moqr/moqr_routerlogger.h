#ifndef INCLUDED_MOQR_ROUTERLOGGER
#define INCLUDED_MOQR_ROUTERLOGGER

// One log record (category "MOQ.R.RTR") per output of a data-model router:
// the input event or events that led to it, " -> ", and the event the
// router sent out.  The router fills an input event from `addEvent` for
// every input, fills `current()` when it emits, and calls `log`.
//
// Normally the logger keeps only the latest input event, which refers to
// the router's objects without copying them.  While recording is on it
// keeps every input event since recording began, each holding copies in the
// logger's arena (a 1024-byte buffer that grows as needed), so a record
// shows the whole history.  Printing is delta-based: what repeats the
// chain's first event is left out.
//
// A record is written at DEBUG when the output is an update, at INFO
// otherwise, and is only formatted when that severity is enabled.
//
// Thread safety: none; a logger belongs to one router or model partition
// and is used on the thread that serves its queue.
//
//   moqr::RouterLogger logger({false, "Router 0"});
//   logger.addEvent().setRequest(subscriber->name(), request.get());
//   logger.current().setResponse(publisher->name(), response.get());
//   logger.log();   // Router 0: S[ReqId:1 SubId:2 [m]] SUBSCRIBE -> P[...]

#include <moqit_publisherrequest.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <kemma_bufferedsequentialallocator.h>

#include <kivl_categoryholder.h>
#include <kivl_severity.h>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }
namespace moqip { class Publisher2; }

namespace moqr {

class RouterLogger;

struct RouterLoggerConfig {
    bool        terse = false;   // requests print neither model nor fields
    std::string name;            // in front of every record when not empty
};

// One input or output event.  It carries at most one of the five records,
// or one flag, or the new publisher's pattern, or only a subscription id.
// With an allocator the setters copy what they are given into it (and
// `reset` frees the copies); without one the event refers to the caller's
// objects, which must outlive its printing.  Fields the router assigns
// directly are never freed by the event.
class RouterLogger_Event {
  public:
    static constexpr std::uint64_t k_NO_SUBSCRIPTION = ~std::uint64_t(0);

    explicit RouterLogger_Event(RouterLogger     *logger    = nullptr,
                                kyrma::Allocator *allocator = nullptr);
    RouterLogger_Event(const RouterLogger_Event &) = delete;
    RouterLogger_Event &operator=(const RouterLogger_Event &) = delete;
    ~RouterLogger_Event();

    // Frees the copies held, clears the flags and texts, no subscription
    // id, no records.  In line: the input event of every routed update is
    // reset, and it holds copies only while recording.
    void reset()
    {
        if (d_owned) {
            releaseOwned();
        }
        clearFields();
    }

    // Each resets the event first, then takes the name and the record.
    void setRequest(std::string_view name, const moqit::PublisherRequest *request);
    void setSubscriberEvent(std::string_view name, const moqit::SubscriberEvent *event);
    void setResponse(std::string_view name, const moqit::SubscriberResponse *response);
    void setResolveResponse(std::string_view name, const moqit::ResolveResponse *response);
    void setData(std::string_view name, const moqit::SubscriberData *record)
    {
        reset();
        if (!allocator) {
            // The reusable input event, set for every update a model
            // routes: nothing to copy.
            this->name = name;
            data       = record;
            return;
        }
        keepData(name, record);
    }

    // Takes `text` as the isolation text or the new publisher's pattern
    // (copied, with an allocator); the flags and ids are set directly.
    void setIsolationText(std::string_view text);
    void setNewPublisherPattern(std::string_view pattern);

    RouterLogger                    *logger;
    kyrma::Allocator                *allocator;
    std::string_view                 name;
    bool                             logoff         = false;
    bool                             down           = false;
    bool                             unblacklist    = false;
    bool                             isolation      = false;
    bool                             requestTimeout = false;
    std::uint32_t                    publisherId    = 0;
    std::string_view                 isolationText;
    std::optional<std::string_view>  newPublisherPattern;
    std::uint64_t                    subscriptionId = k_NO_SUBSCRIPTION;
    const moqit::PublisherRequest   *request         = nullptr;
    const moqit::SubscriberData     *data            = nullptr;
    const moqit::SubscriberEvent    *subscriberEvent = nullptr;
    const moqit::SubscriberResponse *response        = nullptr;
    const moqit::ResolveResponse    *resolveResponse = nullptr;

  private:
    enum Owned {
        e_NAME            = 1 << 0,
        e_REQUEST         = 1 << 1,
        e_DATA            = 1 << 2,
        e_EVENT           = 1 << 3,
        e_RESPONSE        = 1 << 4,
        e_RESOLVE         = 1 << 5,
        e_ISOLATION_TEXT  = 1 << 6,
        e_PATTERN         = 1 << 7
    };

    // `text`, copied into the allocator when there is one (`bit` marks
    // the copy as owned).
    std::string_view keep(std::string_view text, unsigned bit);

    // A copy of `record` in the allocator, or `record` itself without one.
    template <class RECORD>
    const RECORD *keep(const RECORD *record, unsigned bit);

    template <class RECORD>
    void release(const RECORD *record, unsigned bit);
    void release(std::string_view text, unsigned bit);

    // Frees every copy held (`d_owned` not 0) and clears `d_owned`.
    void releaseOwned();

    // Every field at its default but the logger, the allocator and
    // `d_owned`.
    void clearFields()
    {
        name           = std::string_view();
        logoff         = false;
        down           = false;
        unblacklist    = false;
        isolation      = false;
        requestTimeout = false;
        publisherId    = 0;
        isolationText  = std::string_view();
        newPublisherPattern.reset();
        subscriptionId  = k_NO_SUBSCRIPTION;
        request         = nullptr;
        data            = nullptr;
        subscriberEvent = nullptr;
        response        = nullptr;
        resolveResponse = nullptr;
    }

    // `setData` of an event with an allocator: the name and the record
    // copied into it.
    void keepData(std::string_view name, const moqit::SubscriberData *record);

    unsigned d_owned = 0;   // the `Owned` bits of the copies held
};

// The holder of the "MOQ.R.RTR" category that this component's log
// statements use, where `RouterLogger::wouldLog` reads its threshold in
// line; for this component only.
struct RouterLogger_Category {
    static constinit kivl_CategoryHolder holder;
};

class RouterLogger {
  public:
    typedef RouterLogger_Event Event;

    static constexpr int k_ARENA_SIZE = 1024;

    // Recording off: one reusable input event, held by reference.
    explicit RouterLogger(const RouterLoggerConfig &config,
                          kyrma::Allocator         *allocator = nullptr);
    RouterLogger(const RouterLogger &) = delete;
    RouterLogger &operator=(const RouterLogger &) = delete;
    ~RouterLogger();

    // The input event to fill: while recording, a new one at the end of the
    // chain (copying into the arena); otherwise the single reusable one.
    Event &addEvent() { return d_state == e_PLAIN ? d_recorded.back() : otherEvent(); }

    // The input event of `data` from `publisher` (may be null), named by
    // the publisher: `addEvent().setData(publisher->name(), data)`.  While
    // recording is off only the two pointers are kept, and the event is
    // filled when the chain is read (`addEvent`, `log`, `printRecord`): an
    // update that no record shows costs no name and no event.  Both must
    // then live until the chain is read or replaced, as the event's own
    // references must.  In line: a model sets it for every update.
    void setInput(const moqip::Publisher2 *publisher, const moqit::SubscriberData *data)
    {
        if (d_state == e_RECORDING) {
            recordInput(publisher, data);
            return;
        }
        d_inputPublisher = publisher;
        d_input          = data;
        d_state          = e_INPUT;
    }

    // The output event.
    Event &current() { return d_current; }

    // Switches recording on (the chain starts empty) or off (the chain
    // becomes one reusable event and the arena lets go of its memory); a
    // switch to the state it is in does nothing.
    void setRecording(bool on);
    bool isRecording() const { return d_state == e_RECORDING; }

    // Writes the record of the current chain under "MOQ.R.RTR".
    void log() const;

    // Whether `log` would write a record now if the output event carried
    // `data`: a caller asks before it fills the output event, so that an
    // output nobody reads costs neither the event nor its name.  In line
    // while the category's threshold turns the severity away (a router
    // asks on every delivery); a holder not linked yet, or a threshold
    // that lets the severity through, asks the logging core.
    bool wouldLog(const moqit::SubscriberData *data) const
    {
        const int severity = severityOf(data);
        if (RouterLogger_Category::holder.threshold() < severity) {
            return false;
        }
        return wouldLogAtLinked(severity);
    }

    // The record's text: the name and ": " (when named), the input events,
    // the first printed whole and each further one against it (", "
    // between them) or "[NOTHING]" when there is none, " -> ", and the
    // output event against the first input event.
    void printRecord(std::ostream &stream) const;

    // One event, leaving out what repeats `previous` (may be null).
    void print(std::ostream &stream, const Event &event, const Event *previous) const;

    bool               terse() const { return d_terse; }
    std::string_view   name() const { return d_name; }
    int                numRecorded() const { return int(d_recorded.size()); }

  private:
    // An output update is logged at DEBUG, anything else at INFO.
    static int severityOf(const moqit::SubscriberData *data)
    {
        return data && data->type == moqit::SubscriberData::e_UPDATE ? kivl_Severity::e_DEBUG
                                                                      : kivl_Severity::e_INFO;
    }

    // `wouldLog` past its in-line answer: the logging core's call-site test.
    static bool wouldLogAtLinked(int severity);

    void   clearRecorded();
    Event &addRecorded();
    void   recordInput(const moqip::Publisher2 *publisher, const moqit::SubscriberData *data);
    // `addEvent` while recording or holding a kept input (filled first).
    Event &otherEvent();
    void   fillInput();

    bool                               d_terse;
    std::pmr::string                   d_name;
    char                               d_buffer[k_ARENA_SIZE];
    kemma::BufferedSequentialAllocator d_arena;
    std::pmr::list<Event>              d_recorded;
    Event                              d_current;
    // Recording off, plain or with an input `setInput` kept and not yet in
    // the reusable event, or on: one state, so that `addEvent` tests once.
    enum State : unsigned char { e_PLAIN, e_INPUT, e_RECORDING };
    State                              d_state          = e_PLAIN;
    const moqip::Publisher2           *d_inputPublisher = nullptr;   // e_INPUT
    const moqit::SubscriberData       *d_input          = nullptr;
};

}  // namespace moqr

#endif
