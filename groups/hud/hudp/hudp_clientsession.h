#ifndef INCLUDED_HUDP_CLIENTSESSION
#define INCLUDED_HUDP_CLIENTSESSION

// A session a client opened to a URL through a requester.  Nothing is sent
// until its first request, which opens the session at the server; answers
// arrive as events at the requester's callback, carrying this session.  The
// server-side context implements it too, so that a service can send
// requests to its client on the same session.  Implementations guard their
// state with their own lock: any thread may call.
//
//   session->sendRequest(request);   // 0 when the router took it
//   session->close();                // no events follow

#include <hudt_correlator.h>

namespace hudt {
struct Request;
}

namespace hudp {

class ClientSession {
  public:
    virtual ~ClientSession();

    // Cancels the pending request of this session sent with `correlator`.
    virtual void cancelRequest(const hudt::Correlator &correlator) = 0;

    // Closes the session; no events follow for it.
    virtual void close() = 0;

    // Sends `request` on the session: 0 when the router accepted it.
    virtual int sendRequest(const hudt::Request &request) = 0;

    // The correlator given when the session was opened.
    virtual const hudt::Correlator &correlator() const = 0;
};

}  // namespace hudp

#endif
