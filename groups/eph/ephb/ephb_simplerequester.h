#ifndef INCLUDED_EPHB_SIMPLEREQUESTER
#define INCLUDED_EPHB_SIMPLEREQUESTER

// The simplest client of a network interface: owns one requester and sends
// one-payload requests on its default session, each with its own response
// callback, which travels with the request as its correlator.  The
// callback runs once per response (success true, the response, its final
// flag), or once with (false, a message without payloads, true) when the
// request is closed without a final response (cancelled, timed out, no
// such service).  A session-closed event calls nothing.  After the final
// response or the close the routing layer forgets the correlator, which
// releases the callback.
//
// Thread safety: requests may be sent from any thread; callbacks run on
// the interface's delivery threads with no lock held, callbacks of
// different requests possibly at the same time.  Destruction destroys the
// requester first, so no callback starts afterwards.
//
//   ephb::SimpleRequester requester(interface, &factory);
//   requester.request("local://envinfo/foo", document, 700,
//       [](bool ok, const hudt::Message &reply, bool isFinal) { ... });

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>

namespace hudp {
class Interface;
class Requester;
}
namespace hudt {
class Message;
struct Request;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace ephb {

class SimpleRequester {
  public:
    // (success, response, isFinal).
    typedef std::function<void(bool, const hudt::Message &, bool)>
        ResponseCallback;

    // Creates a requester on `interface` whose events reach this object.
    // `factory` makes the payload blobs.  Neither is owned; both outlive
    // this object.
    SimpleRequester(hudp::Interface         *interface,
                    kuwb::BlobBufferFactory *factory,
                    kyrma::Allocator        *allocator = nullptr);
    SimpleRequester(const SimpleRequester &)            = delete;
    SimpleRequester &operator=(const SimpleRequester &) = delete;

    // Destroys the requester, then the handler.
    virtual ~SimpleRequester();

    // Sends to `url` a request whose one payload is `bytes` under
    // `contentType`.
    void request(std::string_view        url,
                 std::string_view        bytes,
                 std::string_view        contentType,
                 const ResponseCallback &callback);

    // Sends to `url` a request whose one payload is `document` in `format`
    // (700 BSON, 701 JSON).
    void request(std::string_view        url,
                 const kemd::Datum      &document,
                 int                     format,
                 const ResponseCallback &callback);

    // Sends `request` to `url` with a copy of `callback` as its correlator
    // (replacing the request's own).  A failure to send is not reported
    // here: the callback then runs only if the routing layer closes the
    // request.
    void sendRequest(std::string_view        url,
                     const hudt::Request    &request,
                     const ResponseCallback &callback);

  private:
    void onResponse(const hudt::Event &event);
    void onRequestClosed(const hudt::Event &event);

    kyrma::Allocator                  *d_allocator_p;
    SimpleHudEventHandler              d_handler;
    kyrma::ManagedPtr<hudp::Requester> d_requester;
    kuwb::BlobBufferFactory           *d_factory_p;
};

}  // namespace ephb

#endif
