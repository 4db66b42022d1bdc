#ifndef INCLUDED_WYBP_MESSAGEHEADER
#define INCLUDED_WYBP_MESSAGEHEADER

// The parsed fixed header of a routing message, kept by handlers beside the
// message blob (`wybp::MessageUtil::loadHeader` fills it).  The URL is a
// view whose bytes are kept alive by `urlBuffer`: the blob buffer that holds
// them, or a private copy when the URL crossed buffers.  Copies share that
// buffer, so the URL stays valid as long as any copy lives, independently of
// the message blob.
//
// Thread safety: a value; copies may live on different threads.
//
//   wybp::MessageHeader header;
//   if (0 == wybp::MessageUtil::loadHeader(&header, message)) {
//       route(header.url, header.sessionId);
//   }

#include <cstdint>
#include <memory>
#include <string_view>

namespace wybp {

struct MessageHeader {
    // Opcodes of byte 4.
    enum Opcode {
        e_REQUEST         = 1,
        e_RESPONSE        = 2,
        e_CANCEL_REQUEST  = 3,
        e_CANCEL_RESPONSE = 4
    };

    // REQUEST flags.
    enum RequestFlag { e_NEW_SESSION = 1, e_ONE_WAY = 2, e_RETRYABLE = 4 };

    // RESPONSE flags.
    enum ResponseFlag { e_FINAL = 1, e_CLOSE_SESSION = 2 };

    // CANCEL_RESPONSE flags.
    enum CancelResponseFlag { e_CANCEL_RETRYABLE = 1 };

    // RESPONSE statuses.
    enum ResponseStatus {
        e_SUCCESS              = 0,
        e_SERVICE_NOT_FOUND    = 1,
        e_SERVICE_UNRESPONSIVE = 2
    };

    // CANCEL_RESPONSE statuses.
    enum CancelResponseStatus {
        e_SESSION_CLOSED           = 0,
        e_REQUEST_CANCELLED        = 1,
        e_INVALID_SESSION          = 2,
        e_INVALID_REQUEST          = 3,
        e_CANCEL_SERVICE_NOT_FOUND = 4,
        e_TOO_MANY_REQUESTS        = 5,
        e_TIMEOUT                  = 6
    };

    std::uint8_t                opcode       = 0;
    std::uint32_t               sessionId    = 0;
    std::uint32_t               requestId    = 0;
    std::uint16_t               flags        = 0;
    std::uint8_t                status       = 0;  // responses only
    std::uint16_t               optionWords  = 0;
    int                         payloadWords = 0;
    std::string_view            url;               // REQUEST only
    std::shared_ptr<const char> urlBuffer;         // keeps `url` alive

    // Every field 0, the URL empty and its buffer released.  Inline: a
    // reader resets one per message.
    void reset() { *this = MessageHeader(); }
};

}  // namespace wybp

#endif
