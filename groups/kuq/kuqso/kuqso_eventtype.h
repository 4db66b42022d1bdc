#ifndef INCLUDED_KUQSO_EVENTTYPE
#define INCLUDED_KUQSO_EVENTTYPE

// The socket events an event manager watches.  ACCEPT and READ are
// readiness to read (a connection to accept, bytes or end of file to read);
// CONNECT and WRITE are readiness to write, which also reports a connect
// that failed.
//
//   manager.registerSocketEvent(handle, kuqso_EventType::READ, onReadable);

struct kuqso_EventType {
    enum Enum {
        ACCEPT  = 0,
        CONNECT = 1,
        READ    = 2,
        WRITE   = 3
    };
};

#endif
