#ifndef INCLUDED_A_HLZHUD_HUDTRANSPORT
#define INCLUDED_A_HLZHUD_HUDTRANSPORT

// The resolver transport over the in-process network interface: sends one
// request message (one payload element) to a service URL through a
// requester and hands every event of that request back to the request's
// callback as a status datum and a payload blob.  A response with exactly
// one payload gives the status map {"type": content type} and that payload;
// any other event gives an error status (code = the event type's number,
// "Received unexpected HUD event: " + its name), a response with another
// number of payloads the error -1 "Invalid response message size" and an
// empty payload.  Every event calls back, so a response followed by
// REQUEST_CLOSED calls the callback twice.
//
// URLs: `sendTo` builds "hv://kla" (or the option "servicePrefix"), then
// "." and the option "machineOverride" when given, then "/", the name of
// the encoding (0 RAW, 1 XML, 2 BER, 3 RUVI, 4 DODI, 5 JSON) and the path;
// the payload's content type is the lower-case name ("application/json"
// for 5).  `send` takes the option "serviceUrl" as it is, with the machine
// inserted before its third "/" (appended when it has exactly two), and
// the option "encoding" as the content type.  Synchronous failures return
// -1 (options not a map), -2 ("Failed to parse service URL: " + reason),
// -3 ("Failed to parse encoding: " + reason) or -4 ("Failed to send
// request", with the requester's code) and an error datum in the status;
// no callback follows them.  When the interface gives no requester, one
// ERROR record is logged and every send fails with -4 (code -1).  Log
// category "A.HLZHUD.HUDTRANSPORT".
//
// Thread safety: `sendTo` and `send` from any thread; callbacks run on the
// network interface's threads.  The interface must outlive the transport;
// a request's callback lives as long as the interface keeps the request.
//
//   a_hlzhud::HudTransport transport(&interface, allocator);
//   kemd::ManagedDatum status;
//   transport.sendTo(&status, "/201712/1/1", payload, 2,
//                    kemd::Datum::createNull(), cb);

#include <hlzp_transport.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hudp {
class Interface;
class Requester;
}
namespace hudt {
struct Event;
}
namespace kyrma {
class Allocator;
}

namespace a_hlzhud {

class HudTransport : public hlzp::Transport {
  public:
    // Creates the requester of `interface` (borrowed); per-request
    // callback holders come from `basicAllocator` (null: the default).
    explicit HudTransport(hudp::Interface  *interface,
                          kyrma::Allocator *basicAllocator = nullptr);

    HudTransport(const HudTransport &) = delete;
    HudTransport &operator=(const HudTransport &) = delete;

    // Releases the requester.
    ~HudTransport() override;

    int sendTo(kemd::ManagedDatum     *status,
               std::string_view        path,
               const kuwb::Blob       &payload,
               int                     encoding,
               const kemd::Datum      &options,
               const ResponseCallback &callback) override;

    int send(kemd::ManagedDatum     *status,
             const kuwb::Blob       &payload,
             const kemd::Datum      &options,
             const ResponseCallback &callback) override;

    // The name of `encoding` in a URL ("BER" ...), "(* UNKNOWN *)" for a
    // code outside the table.
    static const char *encodingName(int encoding);

    // The payload content type of `encoding`: the lower-case name, or
    // "application/json" for 5.
    static std::string contentType(int encoding);

    // The requester's event handler: calls back each event's request.
    static void handleEvents(const std::vector<hudt::Event> &events);

  private:
    // Hands one request to the requester: 0 or -4.
    int sendRequest(kemd::ManagedDatum     *status,
                    std::string_view        url,
                    std::string_view        contentType,
                    const kuwb::Blob       &payload,
                    const ResponseCallback &callback);

    kyrma::Allocator                 *d_allocator_p;
    std::shared_ptr<hudp::Requester>  d_requester;
};

}  // namespace a_hlzhud

#endif
