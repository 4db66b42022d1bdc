#ifndef INCLUDED_HUDT_REQUEST
#define INCLUDED_HUDT_REQUEST

// What a client sends through the network interface: the caller's
// correlator (returned in every event about the request; unset when the
// caller does not tell requests apart), the message, and three flags.
// `doNotReply` makes the request one-way: answers are not delivered and it
// cannot be canceled.  `receiptRequested` and `retryable` are carried for
// the caller; the routing implementation does not act on them.
//
// Thread safety: a value; one thread at a time per object.
//
//   hudt::Request request;
//   request.correlator = hudt::Correlator(std::int64_t(7));
//   request.message.payload().emplace_back("application/json", body);

#include <hudt_correlator.h>
#include <hudt_message.h>

#include <iosfwd>

namespace hudt {

struct Request {
    Correlator correlator;
    Message    message;
    bool       doNotReply       = false;
    bool       receiptRequested = false;
    bool       retryable        = false;

    // Bracketed: every field by its name.
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

std::ostream &operator<<(std::ostream &stream, const Request &request);

}  // namespace hudt

#endif
