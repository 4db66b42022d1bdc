/*
 * Builds the text of a router's log record and manages the events it is made from. An event's
 * setters pass names and records through `keep`, which copies them when the event has an allocator
 * and marks the copy in `d_owned`; `release` frees what is marked. `d_state` tells whether the
 * chain in `d_recorded` is one reusable event, that event with an input still to be put into it,
 * or a growing history. `log` streams a `RecordText`, which calls back into `printRecord`; that
 * prints the first input whole and the later inputs and the output against it.
 */
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>

#include <moxst_statvalueprinter.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <iterator>
#include <new>
#include <ostream>
#include <type_traits>

// The category's holder is the one `RouterLogger::wouldLog` reads in line,
// under the names the log statements expect.
constinit kivl_CategoryHolder moqr::RouterLogger_Category::holder;
[[maybe_unused]] static kivl_CategoryHolder &KIVL_LOG_HOLDER = moqr::RouterLogger_Category::holder;
[[maybe_unused]] static const char *const   KIVL_LOG_NAME   = "MOQ.R.RTR";

namespace moqr {
namespace {

std::ostream &printDataType(std::ostream &stream, int type)
{
    switch (type) {
      case moqit::SubscriberData::e_NONE:   return stream << "UNSPECIFIED";
      case moqit::SubscriberData::e_UPDATE: return stream << "UPDATE";
      case moqit::SubscriberData::e_RECAP:  return stream << "RECAP";
    }
    return stream << "(UNKNOWN: " << type << ')';
}

// The ids are printed even when `previous` has the same ones; the model and the fields are dropped
// when they equal its own. `previous` is null unless the chain's first event is a request too.
void printRequest(std::ostream                  &stream,
                  const moqit::PublisherRequest &r,
                  const moqit::PublisherRequest *previous,
                  bool                           terse)
{
    if (r.requestId != moqit::PublisherRequest::k_NO_ID) {
        stream << "ReqId:" << r.requestId << ' ';
    }
    stream << "SubId:" << r.subscriptionId;
    if (r.distance) {
        stream << " Dist: " << *r.distance;
    }
    if (r.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
        stream << " RecapReqId:" << r.recapRequestId;
    }
    if (terse) {
        return;
    }
    if (!r.model.name.str().empty() && !(previous && previous->model == r.model)) {
        stream << ' ' << r.model;
    }
    if (r.fields.empty() || (previous && previous->fields == r.fields)) {
        return;
    }
    // The limit is exclusive: a subscribe with 10 fields lists them, one with 11 prints
    // "#Fields:11". A recap request prints the count even for a single field.
    if (r.type == moqit::PublisherRequest::e_RECAP_REQUEST || r.fields.size() > 10) {
        stream << " #" << "Fields" << ':' << r.fields.size();
    }
    else {
        stream << ' ' << "Fields" << ':';
        r.fields.print(stream);
    }
}

// `hasPrevious` says that some event was printed before, of whatever kind, so the recap header is
// read for the chain's first event and not for later ones.
void printData(std::ostream &stream, const moqit::SubscriberData &d, bool hasPrevious)
{
    if (d.recapRequestId != moqit::SubscriberData::k_NO_ID) {
        stream << "ReqId:" << d.recapRequestId << ' ';
    }
    stream << "ModelId:" << d.modelId << " Size:";
    moxst::StatValuePrinter::printScaled(stream, d.message.length(), 2);
    if (d.type == moqit::SubscriberData::e_RECAP && !hasPrevious) {
        moqmsg::RecapHeader header;
        // A message whose header does not load prints no "Final" at all, rather than a default
        // value.
        if (moqmsg::HeaderUtil::loadRecapHeader(&header, d.message) == 0) {
            stream << " Final:" << (header.final ? "true" : "false");
        }
    }
}

void printResponse(std::ostream                    &stream,
                   const moqit::SubscriberResponse &r,
                   const moqit::SubscriberResponse *previous)
{
    stream << "ReqId:" << r.requestId;
    if (r.status == moqit::SubscriberResponse::e_SUCCESS) {
        stream << " ModelId:" << r.modelId;
        if (!(previous && previous->sequenceId == r.sequenceId)) {
            stream << " SeqId: " << r.sequenceId;
        }
    }
    else {
        stream << " Error:" << r.errorString;
    }
}

void printResolveResponse(std::ostream                 &stream,
                          const moqit::ResolveResponse &r,
                          const moqit::ResolveResponse *previous)
{
    stream << "ReqId: " << r.requestId << " SubId: " << r.subscriptionId;
    if (r.status == moqit::ResolveResponse::e_SUCCESS) {
        if (!(previous && previous->model == r.model)) {
            stream << " ResolvedModel: " << r.model;
        }
    }
    else if (!(previous && previous->status == r.status)) {
        // Whatever is neither success nor retryable prints as non-retryable.
        stream << (r.status == moqit::ResolveResponse::e_ERROR_RETRYABLE
                       ? " RESOLUTION_FAILED_RETRYABLE"
                       : " RESOLUTION_FAILED_NON_RETRYABLE");
    }
}

// The log statement's text.
std::string_view nameOf(const moqip::Publisher2 *publisher)
{
    // A null publisher and a null name both give an empty view; building a `string_view` from a
    // null pointer would be undefined.
    const char *name = publisher ? publisher->name() : nullptr;
    return name ? std::string_view(name) : std::string_view();
}

// Defers the formatting: `log` passes this one pointer, and `printRecord` runs when the stream
// takes it.
struct RecordText {
    const RouterLogger *logger;

    friend std::ostream &operator<<(std::ostream &stream, const RecordText &text)
    {
        text.logger->printRecord(stream);
        return stream;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// RouterLogger_Event
// ---------------------------------------------------------------------------

RouterLogger_Event::RouterLogger_Event(RouterLogger *logger, kyrma::Allocator *allocator)
: logger(logger)
, allocator(allocator)
{
}

RouterLogger_Event::~RouterLogger_Event()
{
    reset();
}

std::string_view RouterLogger_Event::keep(std::string_view text, unsigned bit)
{
    // An empty text is not copied and sets no bit, so an owned text is never empty.
    if (!allocator || text.empty()) {
        return text;
    }
    char *copy = static_cast<char *>(allocator->allocate(text.size()));
    std::memcpy(copy, text.data(), text.size());
    d_owned |= bit;
    return std::string_view(copy, text.size());
}

template <class RECORD>
const RECORD *RouterLogger_Event::keep(const RECORD *record, unsigned bit)
{
    if (!allocator || !record) {
        return record;
    }
    void   *block = allocator->allocate(sizeof(RECORD));
    RECORD *copy;
    // A record that takes an allocator is handed this one, so that its members can use it too;
    // others are copied plainly.
    if constexpr (std::is_constructible_v<RECORD, const RECORD &, kyrma::Allocator *>) {
        copy = ::new (block) RECORD(*record, allocator);
    }
    else {
        copy = ::new (block) RECORD(*record);
    }
    d_owned |= bit;
    return copy;
}

template <class RECORD>
void RouterLogger_Event::release(const RECORD *record, unsigned bit)
{
    // Without the bit the object is the caller's and is left alone. The bit speaks for whatever
    // the field holds now, so a field that holds a copy needs a `reset` before it is assigned
    // directly.
    if (record && (d_owned & bit)) {
        record->~RECORD();
        allocator->deallocate(const_cast<RECORD *>(record));
    }
}

void RouterLogger_Event::release(std::string_view text, unsigned bit)
{
    if (d_owned & bit) {
        allocator->deallocate(const_cast<char *>(text.data()));
    }
}

// The fields still point at the freed copies when this returns, which is why `reset` goes on to
// `clearFields`.
void RouterLogger_Event::releaseOwned()
{
    release(name, e_NAME);
    release(isolationText, e_ISOLATION_TEXT);
    if (newPublisherPattern) {
        release(*newPublisherPattern, e_PATTERN);
    }
    release(request, e_REQUEST);
    release(data, e_DATA);
    release(subscriberEvent, e_EVENT);
    release(response, e_RESPONSE);
    release(resolveResponse, e_RESOLVE);
    d_owned = 0;
}

// The arguments must not be this event's own copies, for `reset` frees those before `keep` reads
// them. The setters below share this order.
void RouterLogger_Event::setRequest(std::string_view                name,
                                    const moqit::PublisherRequest *record)
{
    reset();
    this->name = keep(name, e_NAME);
    request    = keep(record, e_REQUEST);
}

void RouterLogger_Event::setSubscriberEvent(std::string_view              name,
                                            const moqit::SubscriberEvent *record)
{
    reset();
    this->name      = keep(name, e_NAME);
    subscriberEvent = keep(record, e_EVENT);
}

void RouterLogger_Event::setResponse(std::string_view                 name,
                                     const moqit::SubscriberResponse *record)
{
    reset();
    this->name = keep(name, e_NAME);
    response   = keep(record, e_RESPONSE);
}

void RouterLogger_Event::setResolveResponse(std::string_view              name,
                                            const moqit::ResolveResponse *record)
{
    reset();
    this->name      = keep(name, e_NAME);
    resolveResponse = keep(record, e_RESOLVE);
}

// Relies on `setData` having reset the event: otherwise the pointer to an earlier copy would be
// overwritten before that copy was freed.
void RouterLogger_Event::keepData(std::string_view name, const moqit::SubscriberData *record)
{
    this->name = keep(name, e_NAME);
    data       = keep(record, e_DATA);
}

void RouterLogger_Event::setIsolationText(std::string_view text)
{
    release(isolationText, e_ISOLATION_TEXT);
    // `keep` sets no bit for an empty text. Going from "3 models" to "", a bit left set would make
    // the next `release` free a pointer that was not allocated.
    d_owned &= ~unsigned(e_ISOLATION_TEXT);
    isolationText = keep(text, e_ISOLATION_TEXT);
}

void RouterLogger_Event::setNewPublisherPattern(std::string_view pattern)
{
    if (newPublisherPattern) {
        release(*newPublisherPattern, e_PATTERN);
    }
    d_owned &= ~unsigned(e_PATTERN);
    // An empty pattern still gives the optional a value, so the event prints "New Publisher for: "
    // with nothing after it.
    newPublisherPattern = keep(pattern, e_PATTERN);
}

// ---------------------------------------------------------------------------
// RouterLogger
// ---------------------------------------------------------------------------

RouterLogger::RouterLogger(const RouterLoggerConfig &config, kyrma::Allocator *allocator)
: d_terse(config.terse)
, d_name(config.name, kyrma::DefaultAllocator::orDefault(allocator))
, d_arena(d_buffer, sizeof d_buffer, allocator)
, d_recorded(kyrma::DefaultAllocator::orDefault(allocator))
, d_current(this)
{
    // `addEvent` returns `back()` unchecked in the plain state, so the list must hold one event
    // from the start. It has no allocator and refers to the caller's objects.
    d_recorded.emplace_back(this);
}

RouterLogger::~RouterLogger()
{
    // Copies go back to `d_arena`, which is declared before the list and the output event and
    // therefore outlives them.
    d_current.reset();
    clearRecorded();
}

RouterLogger::Event &RouterLogger::addRecorded()
{
    return d_recorded.emplace_back(this, &d_arena);
}

void RouterLogger::recordInput(const moqip::Publisher2     *publisher,
                               const moqit::SubscriberData *data)
{
    addRecorded().setData(nameOf(publisher), data);
}

RouterLogger::Event &RouterLogger::otherEvent()
{
    if (d_state == e_RECORDING) {
        return addRecorded();
    }
    // The kept input goes into the event first: a caller that sets one field, such as
    // `subscriptionId`, then finds the rest as if `setData` had been called at once.
    fillInput();
    return d_recorded.back();
}

void RouterLogger::fillInput()
{
    d_state = e_PLAIN;
    d_recorded.back().setData(nameOf(d_inputPublisher), d_input);
    // `d_inputPublisher` may keep its old value: it is read in the input state only, which
    // `setInput` enters after setting both pointers.
    d_input = nullptr;
}

void RouterLogger::clearRecorded()
{
    // Each event frees its copies before the list lets go of it.
    d_recorded.clear();
}

void RouterLogger::setRecording(bool on)
{
    if (on == isRecording()) {
        return;
    }
    if (!on) {
        // The plain state's one event is made before the recorded ones go:
        // a failure to make it leaves the logger recording.
        d_recorded.emplace_back(this);
        // Destroying the recorded events frees their copies, which has to happen before the arena
        // releases its memory below.
        d_recorded.erase(d_recorded.begin(), std::prev(d_recorded.end()));
    }
    else {
        clearRecorded();
    }
    d_state = on ? e_RECORDING : e_PLAIN;   // a kept input goes: the chain starts again
    d_input = nullptr;
    if (!on) {
        d_arena.release();
    }
}

void RouterLogger::log() const
{
    // The output alone sets the severity: a recap that led to an update is logged at DEBUG.
    KIVL_LOG_STREAM(severityOf(d_current.data)) << RecordText{this};
}

bool RouterLogger::wouldLogAtLinked(int severity)
{
    return kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME, severity);
}

void RouterLogger::printRecord(std::ostream &stream) const
{
    if (!d_name.empty()) {
        stream << d_name << ": ";
    }
    const Event *first = d_recorded.empty() ? nullptr : &d_recorded.front();
    // A kept input is the reusable event's content (recording is off):
    // printed from a stand-in, so the chain need not change here.
    Event input;
    if (d_state == e_INPUT) {
        input.setData(nameOf(d_inputPublisher), d_input);
        first = &input;
    }
    if (!first) {
        stream << "[NOTHING] -> ";
    }
    else {
        print(stream, *first, nullptr);
        // `std::next` needs a non-empty list, which `first` implies: a kept input goes with the
        // one reusable event, and then the loop has nothing to visit.
        for (auto event = std::next(d_recorded.begin()); event != d_recorded.end(); ++event) {
            stream << ", ";
            print(stream, *event, first);
        }
        stream << " -> ";
    }
    // Compared with the first input and not the last, so the start of the chain is enough to fill
    // in what is left out.
    print(stream, d_current, first);
}

void RouterLogger::print(std::ostream &stream, const Event &event, const Event *previous) const
{
    const Event  none;
    // An empty event in place of a null `previous` makes the record pointers of `p` null, which
    // the comparisons below take as nothing to repeat.
    const Event &p = previous ? *previous : none;
    stream << event.name << '[';
    // The order of the tests decides when several fields are set: `logoff` with `down` prints
    // "LOGOFF", and a bare subscription id is tried last.
    if (event.request) {
        printRequest(stream, *event.request, p.request, d_terse);
    }
    else if (event.data) {
        printData(stream, *event.data, previous != nullptr);
    }
    else if (event.subscriberEvent) {
        stream << "SubId:" << event.subscriberEvent->subscriptionId << ' ';
        moqit::SubscriberEventType::print(stream, event.subscriberEvent->type);
        if (event.subscriberEvent->flags) {
            stream << " Flags:" << event.subscriberEvent->flags;
        }
    }
    else if (event.response) {
        printResponse(stream, *event.response, p.response);
    }
    else if (event.resolveResponse) {
        printResolveResponse(stream, *event.resolveResponse, p.resolveResponse);
    }
    else if (event.logoff) {
        stream << "LOGOFF";
    }
    else if (event.down) {
        stream << "DOWN";
    }
    else if (event.unblacklist) {
        stream << "UNBLACKLIST";
    }
    else if (event.isolation) {
        stream << "SUBSCRIPTION ISOLATION MAINTENANCE(" << event.isolationText << ')';
    }
    else if (event.requestTimeout) {
        stream << "SUBSCRIPTION REQUEST TIMEOUT MAINTENANCE(" << "PubId: " << event.publisherId
               << ", SubId: " << event.subscriptionId << ')';
    }
    else if (event.newPublisherPattern) {
        stream << "New Publisher for: " << *event.newPublisherPattern;
    }
    else if (event.subscriptionId != Event::k_NO_SUBSCRIPTION) {
        stream << "SubId:" << event.subscriptionId;
    }
    else {
        stream << "NOTHING";
    }
    stream << ']';

    if (event.request) {
        if (!(p.request && p.request->type == event.request->type)) {
            moqit::PublisherRequest::printType(stream << ' ', event.request->type);
        }
    }
    else if (event.data) {
        if (!(p.data && p.data->type == event.data->type)) {
            printDataType(stream << ' ', event.data->type);
        }
    }
    else if (event.response) {
        if (!(p.response && p.response->type == event.response->type)) {
            moqit::SubscriberResponse::printType(stream << ' ', event.response->type);
        }
    }
    else if (event.resolveResponse) {
        if (!p.resolveResponse) {
            stream << " RESOLVE RESPONSE";
        }
    }
    else if (!event.subscriberEvent && event.subscriptionId != Event::k_NO_SUBSCRIPTION) {
        // Reached by flagged events as well: a request timeout for subscription 6 also ends in "
        // FORCE CANCEL".
        stream << " FORCE CANCEL";
    }
}

}  // namespace moqr
