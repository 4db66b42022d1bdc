#ifndef INCLUDED_SQEP_PROTOCOLUTIL
#define INCLUDED_SQEP_PROTOCOLUTIL

// The data-message header of the message bus, read and edited in place in
// a byte buffer, and the data messages inside data packets.
//
// Header layout (all fields big-endian):
//
//   0  u16  data length (bytes of data after the header)
//   2  u16  layout word: fixed-header size F << 6 | tag count N
//   4  u32  topic id (0xFFFFFFFF: no topic)
//   8  u16  reserved        } only when F >= 12
//  10  u16  version word    } (major * 1000 + minor)
//   F       tag index: N pairs (tag id, end offset), sorted by id, unique
//   F+2N    tag data: D bytes (D = last end offset, at most 255)
//
// Header length = F + 2N + D; message length = header length + data
// length.  Headers built here have F = 8 or 12 and fit in
// `k_HEADER_BUFFER_SIZE` bytes; headers read from a packet are checked by
// `readMessageHeader` before any other operation touches them.
//
// Data packets carry messages from `dataOffset` on, each at a multiple of 4
// (`nextMessageOffset`).  Nothing here allocates; a header is edited by one
// thread at a time.
//
//   char header[sqep::ProtocolUtil::k_HEADER_BUFFER_SIZE];
//   sqep::ProtocolUtil::initHeader(header, 42);
//   sqep::ProtocolUtil::addTypedTag(header, 3, -2, 7);   // tag 7 = FF FE

#include <cstdint>

namespace kuwb {
class Blob;
}

namespace sqep {

struct ProtocolUtilValues_ {
    enum {
        SQEP_MAX_MESSAGEHEADERSIZE = 1023,
        SQEP_MAX_TAGNUM            = 63,
        SQEP_MAX_TAGDATA           = 255
    };
};

struct ProtocolUtil {
    // Room for the largest header (12 + 126 + 255 = 393) rounded up to 4.
    static constexpr int           k_HEADER_BUFFER_SIZE = 396;
    static constexpr std::uint32_t k_INVALID_TOPIC_ID   = 0xFFFFFFFFu;

    // Writes an empty header: data length 0, F 8, no tags, `topicId`.
    static void initHeader(char *message, std::uint32_t topicId);

    // Fields.
    static int           dataLength(const char *message);
    static void          setDataLength(char *message, int length);
    static int           fixedHeaderSize(const char *message);
    static int           numTags(const char *message);
    static std::uint32_t topicId(const char *message);
    static void          setTopicId(char *message, std::uint32_t topicId);

    // Writes F, keeping N (size at most 1023).
    static void setFixedHeaderSize(char *message, int size);

    // Writes N, keeping F (n at most 63).
    static void setNumTags(char *message, int numTags);

    // D: the end offset of the last tag, 0 without tags.
    static int tagDataLength(const char *message);

    // F + 2N + D, and that plus the data length.
    static int headerLength(const char *message);
    static int messageLength(const char *message);

    // Tag `index` (below N): its id, its value and the value's length.
    static int          tagId(const char *message, int index);
    static const char  *tagData(const char *message, int index);
    static std::uint8_t tagLength(const char *message, int index);

    // The index of the tag `id`, or -1.
    static int findTag(const char *message, int id);

    // Adds tag `id` (0..255) with `length` bytes of `data` in id order: 0;
    // -1 when 63 tags are present or the tag data would exceed 255 bytes;
    // -2 when `id` is present (the header is then unchanged).
    static int addTag(char *message, const char *data, int length, int id);

    // Adds tag `id` holding `value` big-endian in the form of `kind`: 2 one
    // unsigned byte (0..255), 3 two bytes (-32768..32767), 4 four bytes
    // (32-bit signed), 5 eight bytes.  -1 when out of range; any other kind
    // violates a contract and gives -2; otherwise `addTag`'s result.
    static int addTypedTag(char        *message,
                           int          kind,
                           std::int64_t value,
                           int          id);

    // Removes tag `index` (below N).
    static void removeTag(char *message, int index);

    // Moves the tag index and data to offset 12, sets F to 12 and writes
    // the 4 bytes of `word` at offset 8 as they stand: `word` is already
    // big-endian (the reserved u16, then the version u16), as
    // `versionWord` makes it.
    static void setVersion(char *message, std::uint32_t word);

    // The big-endian word of `major`.`minor` for `setVersion`: reserved 0,
    // then the version major * 1000 + minor (16 bits).
    static std::uint32_t versionWord(int major, int minor);

    // 1.0 when F is below 12, else version / 1000 and version % 1000.
    static void version(const char *message, int *major, int *minor);

    // Copies header-length bytes of `message` to `target`.
    static void copyHeader(char *target, const char *message);

    // Readers of received tag values (`numTags` is the header's N).
    // `tagAsUint8`: the byte of a 1-byte value, 0 for other lengths, 255
    // without a header or for an index out of range.  `tagAsInt16`: a
    // 2-byte value big-endian, else `tagAsUint8`; -1 without a header or
    // out of range.  `tagAsInt32`: a 4-byte value, else `tagAsInt16`.
    static std::uint8_t tagAsUint8(const char *message, int index, int numTags);
    static std::int16_t tagAsInt16(const char *message, int index, int numTags);
    static std::int32_t tagAsInt32(const char *message, int index, int numTags);

    // The offset of the first data message of a packet: 12 for PUBLISH_REQ,
    // SUBSCRIPTION_DATA and ACKED_PUBLISH_REQ, 16 for
    // PERSISTENT_SUBSCRIPTION_DATA, -1 for other types or a blob shorter
    // than the 8-byte packet header.
    static int dataOffset(int packetType);
    static int dataOffset(const kuwb::Blob &packet);

    // Copies the header of the message at `offset` of `packet` into
    // `header` (`k_HEADER_BUFFER_SIZE` bytes; the packet may span several
    // buffers).  True when a well-formed header lies wholly inside the
    // packet there: F at least 8, header length at most
    // `k_HEADER_BUFFER_SIZE`, end offsets that do not decrease.  False ends
    // a walk.
    static bool readMessageHeader(char             *header,
                                  const kuwb::Blob &packet,
                                  int               offset);

    // Where the message after the one at `offset` with header `message`
    // starts: (offset + message length + 3) rounded down to 4.
    static int nextMessageOffset(int offset, const char *message);

    // Walks a publish packet: adds 1 per message to `*messageCount` and its
    // header and data length to `*byteCount`, and sets `*serviceKey` to
    // (major << 26) | topic id of the last message.  False when the packet
    // type carries no data messages.
    static bool scanPublishPacket(std::int64_t     *messageCount,
                                  std::int64_t     *byteCount,
                                  std::uint32_t    *serviceKey,
                                  const kuwb::Blob &packet);
};

}  // namespace sqep

#endif
