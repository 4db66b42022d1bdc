#ifndef INCLUDED_HUDP_REQUESTER
#define INCLUDED_HUDP_REQUESTER

// The client side of the network interface: sends sessionless requests and
// opens client sessions.  Everything that comes back reaches the event
// callback given when the requester was created, on the interface's own
// threads.  Implementations guard their state with their own lock.
//
//   kyrma::ManagedPtr<hudp::ClientSession> session;
//   requester->openSession(&session, hudt::Correlator(), "hv://svc");
//   requester->sendRequest("hv://svc/echo", request);

#include <hudt_correlator.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace hudt {
struct Request;
}

namespace hudp {

class ClientSession;

class Requester {
  public:
    virtual ~Requester();

    // Cancels the pending sessionless request sent with `correlator`;
    // nothing happens when there is none.
    virtual void cancelRequest(const hudt::Correlator &correlator) = 0;

    // Creates a session to `url` tagged with `correlator` into `*result`;
    // nothing is sent until its first request.  Returns 0.
    virtual int openSession(kyrma::ManagedPtr<ClientSession> *result,
                            const hudt::Correlator           &correlator,
                            std::string_view                  url) = 0;

    // Sends `request` to `url` outside any session: 0 when the router
    // accepted it, else the router's code.
    virtual int sendRequest(std::string_view url, const hudt::Request &request) = 0;
};

}  // namespace hudp

#endif
