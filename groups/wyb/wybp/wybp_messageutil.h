#ifndef INCLUDED_WYBP_MESSAGEUTIL
#define INCLUDED_WYBP_MESSAGEUTIL

// The routing message: building, changing in place, parsing, cutting out of
// a byte stream and printing.  A message is a `kuwb::Blob` of whole 32-bit
// big-endian words: a 20-byte header (length, opcode, header words, option
// words, session id, request id, a reserved byte, URL words for a REQUEST or
// the status of a response, flags), the padded URL of a REQUEST, the options
// area and the payload area.  Every variable-length item takes its bytes
// plus 1 to 4 pad bytes that each hold the pad count; an empty URL,
// content-type string or typed content takes no word at all.
//
// Content (options, payloads, extracted messages) is shared between blobs,
// never copied.  Fields are written and read in their wire byte order
// whatever the machine's, at any alignment.
//
// Result codes: 0 success, negative failure; a step k that fails with c
// gives c * 10 - k.  The header fields cannot hold every input the callers
// could pass (URLs come from scripts), so the builders, writers, `addOption`
// and `setUrl` refuse input beyond the fields with the codes below and leave
// their output as it was:
// - k_URL_TOO_LONG          a URL above 1019 bytes (255 words);
// - k_OPTIONS_TOO_LARGE     an options area or option element above 65535
//                           words;
// - k_CONTENT_TYPE_TOO_LONG a content-type string above 507 bytes;
// - k_BAD_LENGTH            a negative byte count or an area whose length
//                           is not a multiple of 4.
//
// Thread safety: stateless; the blobs are the caller's.
//
//   kuwb::Blob options(&factory), payloads(&factory), message(&factory);
//   wybp::MessageUtil::appendPayload(&payloads, 0, body);
//   wybp::MessageUtil::buildMessage(&message, wybp::MessageHeader::e_REQUEST,
//                                   session, request, "svc/echo", 0, 0,
//                                   options, payloads);

#include <wybp_wirebytes.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace kuwb {
class BlobBufferFactory;
}

namespace wybp {

struct MessageHeader;

struct MessageUtil {
    enum {
        k_HEADER_LENGTH  = 20,
        k_MAX_URL_LENGTH = 1019,
        k_MAX_OPTION_WORDS = 65535,
        k_MAX_CONTENT_TYPE_LENGTH = 507,

        // The longest message the stream framing accepts; a peer's length
        // word above it is treated as corrupt, so that a peer cannot make
        // a link buffer up to 2 GiB.
        k_MAX_MESSAGE_LENGTH = 256 * 1024 * 1024
    };

    enum {
        k_URL_TOO_LONG          = -101,
        k_OPTIONS_TOO_LARGE     = -102,
        k_CONTENT_TYPE_TOO_LONG = -103,
        k_BAD_LENGTH            = -104
    };

    // Replaces `*out` with a complete message; `options` and `payloads` are
    // encoded areas (multiples of 4 bytes).  Small areas (together up to
    // 2 KiB) are copied, so that a small message lies in one buffer; larger
    // ones are shared, but for an options area up to 1 KiB and a small
    // first buffer of a payload area that goes on in further buffers, which
    // are copied beside the header.  A blob that already held buffers (one
    // filled message after message) gets a small message in a buffer of
    // the message's size, the rest kept as room only it holds, where the
    // next small message goes when it fits (see kuwb::Blob::
    // keepRoomAfterData): copies and shares of the message see its bytes
    // only.  0, or a refusal code above.
    // In line for a small message of areas in one buffer each that fits
    // the room its blob kept (a writer's next message), or, once that room
    // is used up, the factory's next buffer: the call's frame and its
    // arguments on the stack cost about what writing the header does, and
    // the fields a caller passes as constants fold into it.
    static int buildMessage(kuwb::Blob       *out,
                            std::uint8_t      opcode,
                            std::uint32_t     sessionId,
                            std::uint32_t     requestId,
                            std::string_view  url,
                            std::uint8_t      status,
                            std::uint16_t     flags,
                            const kuwb::Blob &options,
                            const kuwb::Blob &payloads)
    {
        // Unsigned: two areas near INT_MAX bytes each do not overflow.
        const unsigned areas =
            unsigned(options.length()) + unsigned(payloads.length());
        if (url.size() <= std::size_t(k_MAX_URL_LENGTH)
            && ((options.length() | payloads.length()) & 3) == 0
            && areas <= unsigned(2 * WireBytes::k_COPY_LIMIT)
            && options.numDataBuffers() <= 1
            && payloads.numDataBuffers() <= 1 && out != &options
            && out != &payloads) {
            const int urlLength = static_cast<int>(url.size());
            const int urlWords  = WireBytes::paddedWords(urlLength);
            const int length = k_HEADER_LENGTH + urlWords * 4 + int(areas);
            char *room = out->takeRoomAsData(length);
            if (!room && out->numBuffers() == 1) {
                // The room used up: the factory's next buffer, the rest
                // of it kept as room only this blob holds until the
                // message is shared, as the checked build does for a blob
                // of one buffer (null, and no data, when that buffer is
                // too small: the checked build goes on from there).  Out
                // of line: one message in a buffer's worth takes it, and
                // the writing stays the in-line one.  A blob filled once
                // (no buffer yet) goes to the checked build with no call
                // more.
                room = out->takeFreshBufferAsData(length);
            }
            if (room) {
                unsigned char *p = reinterpret_cast<unsigned char *>(room);
                WireBytes::putMessageHeader(
                    p, std::uint32_t(length), opcode,
                    unsigned(options.length()) / 4, sessionId, requestId,
                    urlWords > 0 ? std::uint8_t(urlWords) : status, flags);
                p += k_HEADER_LENGTH;
                if (urlWords > 0) {
                    p = WireBytes::putPadded(p, url.data(), urlLength);
                }
                WireBytes::copyPayloadsInOneBuffer(
                    WireBytes::copyOneBuffer(p, options), payloads);
                return 0;
            }
        }
        return buildMessageChecked(out, opcode, sessionId, requestId, url,
                                   status, flags, options, payloads);
    }

    // A RESPONSE with status SUCCESS.
    static int buildResponse(kuwb::Blob       *out,
                             std::uint32_t     sessionId,
                             std::uint32_t     requestId,
                             std::uint16_t     flags,
                             const kuwb::Blob &options,
                             const kuwb::Blob &payloads);

    // A CANCEL_REQUEST without flags, options or payloads.
    static int buildCancelRequest(kuwb::Blob   *out,
                                  std::uint32_t sessionId,
                                  std::uint32_t requestId);

    // A CANCEL_RESPONSE without options or payloads.
    static int buildCancelResponse(kuwb::Blob   *out,
                                   std::uint32_t sessionId,
                                   std::uint32_t requestId,
                                   std::uint8_t  status,
                                   std::uint16_t flags = 0);

    // Element writers: each appends one element to an options or payload
    // area under construction (`wybp::MessageBuilder` writes the same
    // elements, and whole messages, straight onto one blob).  A content up
    // to 1 KiB is copied, a larger one shared.  0, or a refusal code above.
    // `appendPayload` and `appendOption` are in line for a small element
    // that fits the room after the area's data, the usual case: a writer
    // calls them several times a message, and their calls cost about what
    // the writing does.
    static int appendPayload(kuwb::Blob       *area,
                             std::uint8_t      type,
                             const kuwb::Blob &content)
    {
        const int n = content.length();
        if (n <= WireBytes::k_COPY_LIMIT && content.numDataBuffers() <= 1) {
            // Its sizes in unsigned steps.
            const std::uint32_t padded = (std::uint32_t(n) + 4) & ~3u;
            if (char *room = area->appendRoom(int(padded) + 8)) {
                unsigned char *p = reinterpret_cast<unsigned char *>(room);
                WireBytes::put64(p, std::uint64_t((padded + 8) / 4) << 32
                                        | 2u << 16 | type);
                // An empty content has no buffer; no byte is read then.
                WireBytes::putPadded(
                    p + 8, n > 0 ? content.buffer(0).data() : nullptr, n);
                return 0;
            }
        }
        return appendPayloadChecked(area, type, content);
    }
    static int appendTypedPayload(kuwb::Blob       *area,
                                  std::string_view  contentType,
                                  const kuwb::Blob &content);
    static int appendTypedOption(kuwb::Blob       *area,
                                 std::string_view  contentType,
                                 const kuwb::Blob &content);

    // An option of kind `type` (below 128) holding `length` bytes.
    static int appendOption(kuwb::Blob   *area,
                            std::uint8_t  type,
                            const char   *bytes,
                            int           length)
    {
        // Small, so within every bound: one test of the length and the
        // type, the others left to the checked path.
        if (unsigned(length) <= unsigned(WireBytes::k_COPY_LIMIT)
            && type < 128) {
            const std::uint32_t words = (std::uint32_t(length) + 8) / 4;
            if (char *room = area->appendRoom(int(words) * 4)) {
                unsigned char *p = reinterpret_cast<unsigned char *>(room);
                WireBytes::put32(p, words << 16 | 1u << 8 | type);
                WireBytes::putPadded(p + 4, bytes, length);
                return 0;
            }
        }
        return appendOptionChecked(area, type, bytes, length);
    }

    // An option of kind 39 (cancel reason) holding the bytes.
    static int appendCancelReasonOption(kuwb::Blob *area,
                                        const char *bytes,
                                        int         length);

    // Inserts encoded option elements at the end of the options area of a
    // built message.  0 (also for an empty `option`); -1 a length that is
    // not a multiple of 4; -2 no header; -3 the options end beyond the
    // message, or the header words are fewer than 5 (the option would land
    // inside the fixed header); -4 - 10 * c the header could not be written
    // back;
    // k_OPTIONS_TOO_LARGE when the area would exceed 65535 words.
    static int addOption(kuwb::Blob *message, const kuwb::Blob &option);

    // Overwrites both ids.  0, or -1 without a header.
    static int setIds(kuwb::Blob   *message,
                      std::uint32_t sessionId,
                      std::uint32_t requestId);

    // Replaces the URL of a REQUEST, keeping options and payloads; new
    // header bytes come from `factory`.  0; -1 fewer than 20 bytes; -2 not
    // a REQUEST; -3 header words below 5 or header and old URL longer than
    // the message; k_URL_TOO_LONG.
    static int setUrl(kuwb::Blob              *message,
                      std::string_view         url,
                      kuwb::BlobBufferFactory *factory);

    // Parses and checks the header: 0; -1 fewer than 20 bytes; -2 length
    // not a multiple of 4; -3 length differs from the blob's; c * 10 - 4 the
    // URL area cannot be positioned; c * 10 - 5 the URL cannot be read (c
    // -3: pad count beyond the area; c' * 10 - 1: the area runs past the
    // data); -6 a 0 byte in the URL; -7 unknown opcode.
    static int loadHeader(MessageHeader *out, const kuwb::Blob &message);

    // As loadHeader, with the same codes, but `out->url` is left empty and
    // no buffer is shared with `message`: for readers that need the other
    // fields only (the URL is still checked).
    static int checkHeader(MessageHeader *out, const kuwb::Blob &message);

    // Stream framing: moves the first whole message of `*input` into
    // `*message` (cleared first).  True with an empty message: wait until
    // `*input` holds `*bytesNeeded` bytes.  False: the length word is below
    // 4 or above k_MAX_MESSAGE_LENGTH; the stream is corrupt.
    static bool extractMessage(kuwb::Blob *message,
                               int        *bytesNeeded,
                               kuwb::Blob *input);

    // Writes `message` as one line of text (with `verbose`, its options and
    // payloads dumped on the following lines).
    static std::ostream &print(std::ostream     &stream,
                               const kuwb::Blob &message,
                               int               verbose = 0);

    static std::ostream &printOpcode(std::ostream &stream, int opcode);
    static std::ostream &printResponseStatus(std::ostream &stream, int status);
    static std::ostream &printCancelResponseStatus(std::ostream &stream,
                                                   int           status);

    // The names of the set bits from bit 0 up, separated by '|'; a bit at
    // or above `count` is "BadFlag(Bit <n>)".
    static std::ostream &printFlags(std::ostream      &stream,
                                    unsigned           flags,
                                    const char *const *names,
                                    int                count);

    // The flag names of each opcode.
    static const char *const k_REQUEST_FLAG_NAMES[3];
    static const char *const k_RESPONSE_FLAG_NAMES[2];
    static const char *const k_CANCEL_RESPONSE_FLAG_NAMES[1];

  private:
    // The writers above for every case, with every check.
    static int buildMessageChecked(kuwb::Blob       *out,
                                   std::uint8_t      opcode,
                                   std::uint32_t     sessionId,
                                   std::uint32_t     requestId,
                                   std::string_view  url,
                                   std::uint8_t      status,
                                   std::uint16_t     flags,
                                   const kuwb::Blob &options,
                                   const kuwb::Blob &payloads);
    static int appendPayloadChecked(kuwb::Blob       *area,
                                    std::uint8_t      type,
                                    const kuwb::Blob &content);
    static int appendOptionChecked(kuwb::Blob   *area,
                                   std::uint8_t  type,
                                   const char   *bytes,
                                   int           length);
};

}  // namespace wybp

#endif
