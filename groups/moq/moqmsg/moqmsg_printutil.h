#ifndef INCLUDED_MOQMSG_PRINTUTIL
#define INCLUDED_MOQMSG_PRINTUTIL

// The one-line log form of control messages.  The busy and large kinds
// (subscribe, resubscribe, their answers and recap requests) are written in
// a compact form that cuts long tag names and values and field names to a
// maximum length, marking the cut with "[TRUNC]"; every other kind, and an
// undefined message, in the generic one-line print of the types.  Model
// names, error descriptions and numbers are never cut.
//
// Thread safety: pure functions; the stream is the caller's.
//
//   moqmsg::PrintUtil::printControlMessage(log, message, 128);
//   // [ Subscribe = [ RequestId = 7 SubscriptionId = 42 Model = ... ] ]

#include <iosfwd>

namespace moqmsg {

class ControlMessage;

struct PrintUtil {
    // Writes `message` to `stream`; a `maxStringLength` of 0 or less cuts
    // nothing.
    static std::ostream &printControlMessage(std::ostream         &stream,
                                             const ControlMessage &message,
                                             int                   maxStringLength);
};

}  // namespace moqmsg

#endif
