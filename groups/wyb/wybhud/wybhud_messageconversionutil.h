#ifndef INCLUDED_WYBHUD_MESSAGECONVERSIONUTIL
#define INCLUDED_WYBHUD_MESSAGECONVERSIONUTIL

// Converts between the elements of a routing message (headed, padded,
// big-endian records with numeric type codes) and a `hudt::Message` (lists
// of type names and blobs), through the content-type table of the routing
// messages.  Element data is never copied: the blobs share the buffers of
// the routing message (`toMessage`) or of the element (`toBlobs`).
//
// Messages arriving from the router are outside input: `toMessage` checks
// every element through the routing iterators and stops at the first bad
// one, keeping what it converted so far.
//
// Thread safety: stateless; the blobs and messages are the caller's.
//
//   hudt::Message message;
//   wybhud::MessageConversionUtil::toMessage(&message, received);
//   kuwb::Blob out(&factory);
//   wybhud::MessageConversionUtil::buildMessage(&out, wybp::MessageHeader::e_RESPONSE, sid,
//                                               rid, "", 0, 0, reply, &factory);

#include <cstdint>
#include <string_view>

namespace hudt {
class Message;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace wybp {
struct MessageHeader;
}

namespace wybhud {

struct MessageConversionUtil {
    // Appends the options and payloads of the routing message `message`
    // (whose header was parsed already) to `*result`: 0; -1 the options
    // cannot be iterated; -3 the payloads cannot; c * 10 - 2 (c * 10 - 4) a
    // content-type name of an option (payload) cannot be read.  An element
    // whose word count is 0, or that the iterator reports malformed, ends
    // its area without an error code.  Elements converted before an error
    // stay in `*result`.  An option code the table does not list reads as
    // the type "unknown".
    static int toMessage(hudt::Message *result, const kuwb::Blob &message);

    // As above for a message whose `header` the caller has parsed from it
    // (`wybp::MessageUtil::loadHeader` or `checkHeader`), which is not
    // parsed again; a message without options and payloads converts at
    // once.
    static int toMessage(hudt::Message             *result,
                         const wybp::MessageHeader &header,
                         const kuwb::Blob          &message);

    // Appends every option of `message` to `*options` and every payload to
    // `*payloads`, in list order, each with its table code when its type
    // has one in that area, else as a typed element carrying the type name.
    // Both blobs need a buffer factory.  0; or the first refusal code of
    // the routing message writers (an option above 65535 words, a type name
    // above 507 bytes): that element is left out, the others are written.
    static int toBlobs(kuwb::Blob *options, kuwb::Blob *payloads, const hudt::Message &message);

    // Replaces `*out` with the routing message of `opcode` (see
    // `wybp::MessageUtil::buildMessage`) carrying the elements of `message`,
    // written by `toBlobs` to areas whose buffers come from `factory`: 0;
    // the first refusal code of `toBlobs` (nothing built); or that of the
    // build.  A message without elements needs no areas, and none are made.
    static int buildMessage(kuwb::Blob              *out,
                            std::uint8_t             opcode,
                            std::uint32_t            sessionId,
                            std::uint32_t            requestId,
                            std::string_view         url,
                            std::uint8_t             status,
                            std::uint16_t            flags,
                            const hudt::Message     &message,
                            kuwb::BlobBufferFactory *factory,
                            kyrma::Allocator        *allocator = nullptr);
};

}  // namespace wybhud

#endif
