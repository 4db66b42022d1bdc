#ifndef INCLUDED_OSTREL_SUBMAN
#define INCLUDED_OSTREL_SUBMAN

// The stand-in host's subscription service at "local://subman".  A client
// opens a session with a start message ({"msgtype": "STRT", "sessionTag":
// tag}, BSON); the service answers it with a final response and then pushes
// one event batch holding a single STARTED event (or STARTFAILED when so
// set).  Subscribe, resubscribe, cancel and cancel-all messages ("SUBS",
// "RSUB", "CNCL", "CNCA") are answered with a final response and recorded
// (a message is recorded once it has been answered).
// Tests push further event batches on a session by its tag; a batch is a
// BSON array of events ({"subscriptionId": int64, "eventType": int64,
// "data": value}), sent as a message of the server on the session.
//
// Thread safety: every operation from any thread.  The service may be
// destroyed before or after its host; requests that arrive afterwards are
// not served.
//
//   ostrel::Host   host;
//   ostrel::Subman subman(&host);
//   subman.waitForRequests([](auto &r) { return r.size() == 1; });
//   subman.push("oldstyle", {ostrel::Subman::event(5, 0, "1.5")});

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Host;
struct Subman_State;

class Subman {
  public:
    // One message received on a subscription session.
    struct Request {
        std::string   sessionTag;  // the tag its session started with
        std::string   msgtype;     // "STRT", "SUBS", ...; empty when unreadable
        std::string   json;        // the document as relaxed extended JSON
        std::uint32_t sessionId = 0;
    };
    typedef std::function<bool(const std::vector<Request> &)> Condition;

    // Serves "local://subman" on `host` (not owned).
    explicit Subman(Host *host);
    Subman(const Subman &)            = delete;
    Subman &operator=(const Subman &) = delete;

    // Stops serving.
    ~Subman();

    // Whether start messages are answered with STARTFAILED (false: STARTED).
    void setStartFails(bool fails);

    // Copies of the messages received so far, in order.
    std::vector<Request> requests() const;

    // Waits until `condition` holds for the messages received: whether it
    // did within `timeout`.
    bool waitForRequests(const Condition          &condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Sends the events `events` (each made by `event`) as one batch on the
    // newest session started with `sessionTag`: 0, or -1 without such a
    // session or connection.
    int push(std::string_view sessionTag, const std::vector<std::string> &events);

    // Sends raw bytes as a BSON payload on that session (for malformed
    // batches): 0 or -1.
    int pushBytes(std::string_view sessionTag, const std::string &bytes);

    // Ends that session from the host's side: 0 or -1.
    int closeSession(std::string_view sessionTag);

    // The JSON of one event: the id and the type as 64-bit integers and
    // `dataJson` as its data.
    static std::string event(std::int64_t subscriptionId, int eventType,
                             std::string_view dataJson = "null");

  private:
    Host                         *d_host;
    std::shared_ptr<Subman_State> d_state;
};

}  // namespace ostrel

#endif
