#ifndef INCLUDED_HUDP_REQUESTCONTEXT
#define INCLUDED_HUDP_REQUESTCONTEXT

// One request a service received, through which the service answers.  It
// is open until a final response, close(), the client's cancel or the end
// of its session; afterwards sending does nothing and isCanceled() is true.
// Implementations guard their state with their own lock.
//
//   context->sendResponse(reply, true);

#include <hudt_correlator.h>

#include <memory>

namespace hudt {
class Message;
}

namespace hudp {

class ServerSession;

class RequestContext {
  public:
    virtual ~RequestContext();

    // Stores the server's own tag for the request.
    virtual void setCorrelator(const hudt::Correlator &correlator) = 0;

    // Sends a response; a final one ends the request.
    virtual void sendResponse(const hudt::Message &message, bool isFinal) = 0;

    // Ends the request without a final response, carrying `message`; this
    // default ignores the message and calls close().
    virtual void close(const hudt::Message &message);

    // The same with an empty message.
    virtual void close() = 0;

    // A copy of the stored tag.
    virtual hudt::Correlator correlator() = 0;

    // True once the request has ended.
    virtual bool isCanceled() = 0;

    // The session the request arrived on; null for a sessionless request.
    virtual std::shared_ptr<ServerSession> serverSession() = 0;
};

}  // namespace hudp

#endif
