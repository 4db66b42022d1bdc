#ifndef INCLUDED_MOXSC_CHANNELFACTORYEVENT
#define INCLUDED_MOXSC_CHANNELFACTORYEVENT

// The event a channel factory reports for a listen or connect request.
//
// Thread safety: stateless.
//
//   if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP == event) { ... }
//   log << moxsc::ChannelFactoryEvent::toAscii(event);

#include <iosfwd>

namespace moxsc {

struct ChannelFactoryEvent {
    enum Enum {
        // a channel was established and, given a decorator, decorated
        e_CHANNEL_UP             = 1,
        // one connection attempt failed; the factory keeps trying
        e_CONNECT_ATTEMPT_FAILED = 2,
        // the connect request gave up; the request is finished
        e_CONNECT_FAILED         = 3,
        // accepting a connection on a listening endpoint failed
        e_ACCEPT_FAILED          = 4
    };

    // "CHANNEL_UP" ... "ACCEPT_FAILED", or "(* UNKNOWN *)" for any other
    // value.  The text is static.
    static const char *toAscii(int value);
};

}  // namespace moxsc

#endif
