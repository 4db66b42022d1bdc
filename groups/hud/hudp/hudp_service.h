#ifndef INCLUDED_HUDP_SERVICE
#define INCLUDED_HUDP_SERVICE

// What a server implements to receive the sessions and requests of the URL
// domains it is registered for.  The interface calls it on its own threads
// (never the script thread): openSession before any handleRequest of the
// session, requests in arrival order, requestCanceled and sessionClosed
// only for contexts and sessions still open.  Sessions and contexts come as
// managed pointers whose deleters drop a shared reference, so the service
// may keep them as long as it likes.
//
//   class Echo : public hudp::Service { ... };
//   interface->registerService("echo", kyrma::ManagedPtrUtil::make<Echo>(a));

#include <kyrma_managedptr.h>

#include <string_view>

namespace hudt {
class Message;
}

namespace hudp {

class RequestContext;
class ServerSession;

class Service {
  public:
    virtual ~Service();

    // The client canceled the request of `context`.
    virtual void requestCanceled(kyrma::ManagedPtr<RequestContext> context) = 0;

    // The client closed `session`.
    virtual void sessionClosed(kyrma::ManagedPtr<ServerSession> session) = 0;

    // A client opens `session` to `url`: 0 accepts it, anything else
    // refuses it.
    virtual int openSession(std::string_view url, kyrma::ManagedPtr<ServerSession> session) = 0;

    // A request for `url` arrived with `message`: 0 when the service has
    // taken it, anything else ends the request for the client.
    virtual int handleRequest(kyrma::ManagedPtr<RequestContext> context,
                              std::string_view                  url,
                              const hudt::Message              &message) = 0;
};

}  // namespace hudp

#endif
