#ifndef INCLUDED_HUDP_SERVERSESSION
#define INCLUDED_HUDP_SERVERSESSION

// A session a client opened to a service, as the service sees it: the
// service sends the client messages that answer no request and closes the
// session.  Implementations guard their state with their own lock, so any
// thread may call.
//
//   session->sendMessage(message);   // the client gets a session message
//   session->close();

#include <hudt_correlator.h>

namespace hudt {
class Message;
}

namespace hudp {

class ServerSession {
  public:
    virtual ~ServerSession();

    // Closes the session and tells the client, carrying `message`; this
    // default ignores the message and calls close().
    virtual void close(const hudt::Message &message);

    // Closes the session with an empty message.
    virtual void close() = 0;

    // Sends `message` to the client outside any request.
    virtual void sendMessage(const hudt::Message &message) = 0;

    // Stores the server's own tag for the session.
    virtual void setCorrelator(const hudt::Correlator &correlator) = 0;

    // A copy of the stored tag.
    virtual hudt::Correlator correlator() = 0;

    // True once the session is closed by either side.
    virtual bool isClosed() = 0;
};

}  // namespace hudp

#endif
