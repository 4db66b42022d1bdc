#ifndef INCLUDED_WYBR_ROUTINGLOGRECORD
#define INCLUDED_WYBR_ROUTINGLOGRECORD

// What the router knows about one routing step, written as one line of the
// routing log (category "WYB.R.ROUTER").  A step that follows another in the
// same operation (a handler's log-off, a time-out, a handler becoming
// available) keeps the earlier record and prints it first, joined by " => ".
//
// Values are optional: each item of the line is written only when its value
// is present.  Texts (URL, group name) are copied, or shared with the
// message buffer that holds them, so a record outlives the request records
// it was filled from.
//
// Thread safety: a value; one thread at a time.
//
//   wybr::RoutingLogRecord record;
//   record.sending = {wybr::RoutingLogRecord::e_HANDLER, source, 7, 1, url};
//   record.opcode  = wybp::MessageHeader::e_REQUEST;
//   record.print(stream);   // "source[7, 1, hv://svc/x] REQUEST"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wybip { class WybHandler; }

namespace wybr {

struct RoutingLogRecord_Side {
    RoutingLogRecord_Side() = default;
    RoutingLogRecord_Side(int                kind,
                          wybip::WybHandler *handler,
                          std::uint32_t      sessionId,
                          std::uint32_t      requestId,
                          std::string        url = std::string())
    : kind(kind)
    , handler(handler)
    , sessionId(sessionId)
    , requestId(requestId)
    , url(std::move(url))
    {
    }

    int                kind      = 0;
    wybip::WybHandler *handler   = nullptr;
    std::uint32_t      sessionId = 0;
    std::uint32_t      requestId = 0;
    std::string        url;
    // A URL shared rather than copied: the bytes, and what keeps them alive
    // (a message buffer); printed when `url` is empty.
    std::string_view            sharedUrl;
    std::shared_ptr<const char> sharedUrlOwner;

    // The URL that the side prints.
    std::string_view urlText() const
    {
        return url.empty() ? sharedUrl : std::string_view(url);
    }

    // Sets the URL to `text`, kept alive by `owner`; copied when there is no
    // owner.
    void setUrl(std::string_view text, const std::shared_ptr<const char> &owner);

    // Sets the URL to `text` without copying or sharing it: for a record
    // (and its copies) that ends before the caller's `text` does.  No count
    // on the buffer then passes between the threads that share it.  In
    // line, as `assign` is: every request fills a side, mostly of a record
    // the routing log will not take, and a fresh side needs no clearing
    // that the compiler can see.
    void referToUrl(std::string_view text)
    {
        url.clear();
        sharedUrl = text;
        sharedUrlOwner.reset();
    }

    // Becomes the side of `kind`, `handler` and the ids with no URL, as a
    // side made from them and assigned would, without making one.
    void assign(int kind, wybip::WybHandler *handler, std::uint32_t sessionId,
                std::uint32_t requestId)
    {
        this->kind      = kind;
        this->handler   = handler;
        this->sessionId = sessionId;
        this->requestId = requestId;
        referToUrl(std::string_view());
    }
};

// One open request in the " Outstanding Requests: {...}" list.
struct RoutingLogRecord_OpenRequest {
    std::uint32_t requestId     = 0;
    int           responseCount = 0;
    std::int64_t  responseBytes = 0;
};

class RoutingLogRecord {
  public:
    typedef RoutingLogRecord_Side        Side;
    typedef RoutingLogRecord_OpenRequest OpenRequest;

    enum SideKind {
        e_UNSET             = 0,
        e_HANDLER           = 1,
        e_LOGOFF            = 2,
        e_BUFFER            = 3,
        e_DROP              = 4,
        e_HANDLER_AVAILABLE = 5,
        e_TIMED_OUT         = 6
    };

    RoutingLogRecord() = default;
    RoutingLogRecord(const RoutingLogRecord &original);
    RoutingLogRecord &operator=(const RoutingLogRecord &rhs);
    RoutingLogRecord(RoutingLogRecord &&)            = default;
    RoutingLogRecord &operator=(RoutingLogRecord &&) = default;

    // Every value absent, both kinds 0, attempts 1, no earlier record.
    void reset();

    // Keeps a copy of `earlier` to print before this record's step.
    void setEarlier(const RoutingLogRecord &earlier);
    const RoutingLogRecord *earlier() const { return d_earlier.get(); }

    // A request ended by a cancel, a log-off or a time-out.
    void setFinalCounts(int responses, std::int64_t bytes, std::int64_t taken);

    // A forwarded response: the responses so far.
    void setRunningCounts(int responses, std::int64_t bytes, std::int64_t taken);

    // WARN (96) after a timed-out earlier record; DEBUG (160) for a partial
    // RESPONSE that is not the first of its request; else INFO (128).
    int severity() const;

    // The severity the record will have once its opcode and flags are
    // `opcode` and `flags` (a check before filling a line that may not be
    // written).
    int severityWith(int opcode, int flags) const;

    // Writes the line (without a newline).
    std::ostream &print(std::ostream &stream) const;

    // " Outstanding Requests: {...}"; nothing for an empty list.
    static std::ostream &printOpenRequests(std::ostream                   &stream,
                                           const std::vector<OpenRequest> &list);

    // Writes one side as the table of kinds says.
    static std::ostream &printSide(std::ostream &stream, const Side &side);

    Side sending;
    Side receiving;
    bool hasReceiving = false;

    std::optional<int>          opcode;
    std::optional<int>          status;
    std::optional<int>          flags;
    std::optional<std::int64_t> messageSize;
    std::optional<int>          responseCount;        // forwarded response
    std::optional<int>          finalResponseCount;   // ended request
    std::optional<std::int64_t> responseBytes;
    std::optional<std::int64_t> bufferedTime;
    std::optional<std::int64_t> timeTaken;
    std::optional<std::int64_t> sessionDuration;
    int                         attempts = 1;
    std::optional<std::int64_t> attemptsDuration;
    std::optional<std::string>  group;
    bool                        groupCancelled = false;

  private:
    std::unique_ptr<RoutingLogRecord> d_earlier;
};

}  // namespace wybr

#endif
