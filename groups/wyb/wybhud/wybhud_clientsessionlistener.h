#ifndef INCLUDED_WYBHUD_CLIENTSESSIONLISTENER
#define INCLUDED_WYBHUD_CLIENTSESSIONLISTENER

// What a client session tells its owner (the requester): that it ended, by
// its own `close` or by a closing answer from the server.  Called with the
// session's lock held; the listener must not call back into that session.
//
//   class Requester : public wybhud::ClientSessionListener {
//       void sessionClosed(wybhud::ClientSession *session) override;
//   };

namespace wybhud {

class ClientSession;

class ClientSessionListener {
  public:
    virtual ~ClientSessionListener();

    // `session` ended; the listener forgets it.
    virtual void sessionClosed(ClientSession *session) = 0;
};

}  // namespace wybhud

#endif
