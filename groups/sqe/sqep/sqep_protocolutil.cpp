/*
 * Reads and edits message headers directly in their wire form and walks the messages of a data
 * packet. The layout word at offset 2 drives everything: it gives the fixed size F and the tag
 * count N, from which the places of the tag index and the tag values follow. The field accessors
 * trust that word, so bytes from a packet must first pass `readMessageHeader`. `scanPublishPacket`
 * shows the intended loop: find the first offset, read a header, use it, step to the next. The
 * editing functions do not know the buffer's size; the caller provides the room.
 */
#include <sqep_protocolutil.h>

#include <sqep_packetheader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrs_assert.h>

#include <climits>
#include <cstring>

namespace sqep {
namespace {

using Byte = unsigned char;

// Plain char may be signed, and a byte such as 0xFF would then read as -1 in the offset and length
// arithmetic.
const Byte *protocolUtilBytes(const char *message)
{
    return reinterpret_cast<const Byte *>(message);
}

int protocolUtilU16(const char *at)
{
    const Byte *b = protocolUtilBytes(at);
    return int(b[0]) << 8 | int(b[1]);
}

void protocolUtilPutU16(char *at, unsigned value)
{
    at[0] = char(Byte(value >> 8));
    at[1] = char(Byte(value));
}

std::uint32_t protocolUtilU32(const char *at)
{
    const Byte *b = protocolUtilBytes(at);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
           std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

void protocolUtilPutU32(char *at, std::uint32_t value)
{
    protocolUtilPutU16(at, unsigned(value >> 16));
    protocolUtilPutU16(at + 2, unsigned(value & 0xFFFF));
}

// End offset of tag `index`; 0 for the place before the first tag.
int protocolUtilEnd(const char *message, int index)
{
    // Index -1 is a valid argument. It makes the first tag begin at 0 and gives a header without
    // tags a tag data length of 0.
    if (index < 0) {
        return 0;
    }
    const int f = ProtocolUtil::fixedHeaderSize(message);
    return protocolUtilBytes(message)[f + 2 * index + 1];
}

// Start offset (in the tag data) of tag `index`'s value.
int protocolUtilBegin(const char *message, int index)
{
    return protocolUtilEnd(message, index - 1);
}

}  // namespace

void ProtocolUtil::initHeader(char *message, std::uint32_t topicId)
{
    KYRS_ASSERT_OPT(message);
    if (!message) {
        return;
    }
    protocolUtilPutU16(message, 0);
    // Fixed size 8 in the upper ten bits, tag count 0 in the lower six: the word 0x0200.
    protocolUtilPutU16(message + 2, 8u << 6);
    protocolUtilPutU32(message + 4, topicId);
}

int ProtocolUtil::dataLength(const char *message)
{
    return protocolUtilU16(message);
}

// Keeps the low 16 bits, so callers must hold `length` to 65535; 65536 would be stored as 0.
void ProtocolUtil::setDataLength(char *message, int length)
{
    protocolUtilPutU16(message, unsigned(length) & 0xFFFF);
}

int ProtocolUtil::fixedHeaderSize(const char *message)
{
    return protocolUtilU16(message + 2) >> 6;
}

int ProtocolUtil::numTags(const char *message)
{
    return protocolUtilU16(message + 2) & 0x3F;
}

std::uint32_t ProtocolUtil::topicId(const char *message)
{
    return protocolUtilU32(message + 4);
}

void ProtocolUtil::setTopicId(char *message, std::uint32_t topicId)
{
    protocolUtilPutU32(message + 4, topicId);
}

// Changes the layout word only. The tag index and values stay where they are, so a caller with
// tags present has to move them itself, as `setVersion` does.
void ProtocolUtil::setFixedHeaderSize(char *message, int size)
{
    KYRS_ASSERT_OPT(message);
    KYRS_ASSERT_OPT(ProtocolUtilValues_::SQEP_MAX_MESSAGEHEADERSIZE >= size);
    if (!message || size < 0 ||
        size > ProtocolUtilValues_::SQEP_MAX_MESSAGEHEADERSIZE) {
        return;
    }
    protocolUtilPutU16(message + 2, unsigned(size) << 6 |
                                        unsigned(numTags(message)));
}

// Rewrites the count only; `addTag` and `removeTag` call it after they have moved the index and
// the values.
void ProtocolUtil::setNumTags(char *message, int numTags)
{
    KYRS_ASSERT_OPT(message);
    KYRS_ASSERT_OPT(ProtocolUtilValues_::SQEP_MAX_TAGNUM >= numTags);
    if (!message || numTags < 0 ||
        numTags > ProtocolUtilValues_::SQEP_MAX_TAGNUM) {
        return;
    }
    protocolUtilPutU16(message + 2,
                       unsigned(fixedHeaderSize(message)) << 6 |
                           unsigned(numTags));
}

int ProtocolUtil::tagDataLength(const char *message)
{
    return protocolUtilEnd(message, numTags(message) - 1);
}

int ProtocolUtil::headerLength(const char *message)
{
    return fixedHeaderSize(message) + 2 * numTags(message) +
           tagDataLength(message);
}

int ProtocolUtil::messageLength(const char *message)
{
    return headerLength(message) + dataLength(message);
}

int ProtocolUtil::tagId(const char *message, int index)
{
    const int numTags = ProtocolUtil::numTags(message);
    KYRS_ASSERT_OPT(index < numTags);
    if (index < 0 || index >= numTags) {
        return -1;
    }
    return protocolUtilBytes(message)[fixedHeaderSize(message) + 2 * index];
}

const char *ProtocolUtil::tagData(const char *message, int index)
{
    const int numTags = ProtocolUtil::numTags(message);
    KYRS_ASSERT_OPT(index < numTags);
    if (index < 0 || index >= numTags) {
        return nullptr;
    }
    // With F 8, two tags and a first value of 3 bytes, the second value starts at 8 + 4 + 3 = 15.
    return message + fixedHeaderSize(message) + 2 * numTags +
           protocolUtilBegin(message, index);
}

std::uint8_t ProtocolUtil::tagLength(const char *message, int index)
{
    const int numTags = ProtocolUtil::numTags(message);
    KYRS_ASSERT_OPT(index < numTags);
    if (index < 0 || index >= numTags) {
        return 0;
    }
    // The difference is a true length only while end offsets do not decrease, which
    // `readMessageHeader` checks and the editing functions keep.
    return std::uint8_t(protocolUtilEnd(message, index) -
                        protocolUtilBegin(message, index));
}

// Binary search over the index, which relies on the ids being sorted. Entries are two bytes apart,
// hence the factor 2. Ids outside the first and last entry are turned away before the loop.
int ProtocolUtil::findTag(const char *message, int id)
{
    const int n = numTags(message);
    if (0 == n) {
        return -1;
    }
    const Byte *index = protocolUtilBytes(message) + fixedHeaderSize(message);
    if (id < index[0] || id > index[2 * (n - 1)]) {
        return -1;
    }
    int low  = 0;
    int high = n - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int at  = index[2 * mid];
        if (at == id) {
            return mid;
        }
        if (at < id) {
            low = mid + 1;
        }
        else {
            high = mid - 1;
        }
    }
    return -1;
}

// Opens a gap in the index and one in the values, then fills both. The buffer must have room for 2
// + `length` more bytes. `data` must not point into the header, because it is read only after the
// moves.
int ProtocolUtil::addTag(char *message, const char *data, int length, int id)
{
    KYRS_ASSERT_OPT(message);
    if (!message || length < 0 || (length > 0 && !data)) {
        return -1;
    }
    id &= 0xFF;
    const int n = numTags(message);
    const int d = tagDataLength(message);
    // End offsets are single bytes, so the values together may not pass 255. Checking this first
    // also keeps the additions in the loop below from wrapping.
    if (n >= ProtocolUtilValues_::SQEP_MAX_TAGNUM ||
        d + length > ProtocolUtilValues_::SQEP_MAX_TAGDATA) {
        return -1;
    }
    const int   f     = fixedHeaderSize(message);
    const Byte *index = protocolUtilBytes(message) + f;
    int         k     = 0;
    // Stops at the first entry whose id is not below the new one; inserting there keeps the index
    // sorted.
    while (k < n && index[2 * k] < id) {
        ++k;
    }
    if (k < n && index[2 * k] == id) {
        return -2;
    }
    // The new value starts where the value of the preceding tag ends. Example: ids 3 and 9 with
    // end offsets 2 and 5, adding id 5 with 4 bytes, gives `k` 1 and `prev` 2. The last 3 value
    // bytes move by 6, the first 2 by 2, and the end offsets become 2, 6 and 9.
    const int prev     = protocolUtilBegin(message, k);
    char     *dataArea = message + f + 2 * n;
    // Tail values first (they move farthest), then the head values, then
    // the index entries from k on.
    std::memmove(dataArea + 2 + prev + length, dataArea + prev,
                 std::size_t(d - prev));
    std::memmove(dataArea + 2, dataArea, std::size_t(prev));
    std::memmove(message + f + 2 * k + 2, message + f + 2 * k,
                 std::size_t(2 * (n - k)));
    message[f + 2 * k]     = char(Byte(id));
    message[f + 2 * k + 1] = char(Byte(prev + length));
    // Tags behind the new one keep their lengths but end `length` bytes later.
    for (int i = k + 1; i <= n; ++i) {
        Byte *end = reinterpret_cast<Byte *>(message + f + 2 * i + 1);
        *end      = Byte(*end + length);
    }
    if (length) {
        std::memcpy(dataArea + 2 + prev, data, std::size_t(length));
    }
    setNumTags(message, n + 1);
    return 0;
}

int ProtocolUtil::addTypedTag(char        *message,
                              int          kind,
                              std::int64_t value,
                              int          id)
{
    char bytes[8];
    int  size = 0;
    switch (kind) {
      case 2:
        if (value < 0 || value > 255) {
            return -1;
        }
        size = 1;
        break;
      case 3:
        if (value < -32768 || value > 32767) {
            return -1;
        }
        size = 2;
        break;
      case 4:
        if (value < INT32_MIN || value > INT32_MAX) {
            return -1;
        }
        size = 4;
        break;
      case 5:
        // Any 64-bit value fits, so there is no range check.
        size = 8;
        break;
      default:
        KYRS_ASSERT_OPT(false);
        return -2;
    }
    // The unsigned copy has the two's complement bits, and the loop writes its lowest `size`
    // bytes, highest first. Value -2 with kind 3 becomes FF FE.
    const std::uint64_t u = std::uint64_t(value);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(Byte(u >> (8 * (size - 1 - i))));
    }
    return addTag(message, bytes, size, id);
}

// The reverse of `addTag`: the header shrinks by 2 plus the length of the value.
void ProtocolUtil::removeTag(char *message, int index)
{
    const int numTags = ProtocolUtil::numTags(message);
    KYRS_ASSERT_OPT(index < numTags);
    if (index < 0 || index >= numTags) {
        return;
    }
    // Sizes and offsets are all read before the first move, which overwrites index entries.
    const int f        = fixedHeaderSize(message);
    const int d        = tagDataLength(message);
    const int prev     = protocolUtilBegin(message, index);
    const int end      = protocolUtilEnd(message, index);
    const int length   = end - prev;
    char     *dataArea = message + f + 2 * numTags;
    // Everything moves towards the front, so the order is front to back: index entries, values
    // before the removed one, values after it. Another order would overwrite bytes not yet moved.
    std::memmove(message + f + 2 * index, message + f + 2 * index + 2,
                 std::size_t(2 * (numTags - index - 1)));
    std::memmove(dataArea - 2, dataArea, std::size_t(prev));
    std::memmove(dataArea - 2 + prev, dataArea + end, std::size_t(d - end));
    // With end offsets 2, 6 and 9, removing the middle tag leaves 2 and 5.
    for (int i = index; i < numTags - 1; ++i) {
        Byte *e = reinterpret_cast<Byte *>(message + f + 2 * i + 1);
        *e      = Byte(*e - length);
    }
    setNumTags(message, numTags - 1);
}

void ProtocolUtil::setVersion(char *message, std::uint32_t word)
{
    KYRS_ASSERT_OPT(message);
    if (!message) {
        return;
    }
    const int f = fixedHeaderSize(message);
    if (f != 12) {
        // The size of the index and values is worked out while F still describes the old layout. F
        // changes only after the move. Going from 8 to 12 makes the header 4 bytes longer; a
        // header already at 12 only gets its version overwritten.
        const int rest = 2 * numTags(message) + tagDataLength(message);
        std::memmove(message + 12, message + f, std::size_t(rest));
        setFixedHeaderSize(message, 12);
    }
    std::memcpy(message + 8, &word, sizeof word);   // big-endian already
}

std::uint32_t ProtocolUtil::versionWord(int major, int minor)
{
    // Unsigned arithmetic: versions read from text saturate at INT_MAX and
    // must wrap, not overflow.
    const std::uint32_t version =
        (std::uint32_t(major) * 1000u + std::uint32_t(minor)) & 0xFFFFu;
    char bytes[4];
    protocolUtilPutU16(bytes, 0);   // reserved
    protocolUtilPutU16(bytes + 2, version);
    std::uint32_t word;
    // Copies the bytes as they stand, so the integer's numeric value depends on the host and is
    // meant only for `setVersion`. Version 2.1 gives 2001, the bytes 00 00 07 D1.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void ProtocolUtil::version(const char *message, int *major, int *minor)
{
    if (fixedHeaderSize(message) < 12) {
        *major = 1;
        *minor = 0;
        return;
    }
    // A minor number of 1000 or more does not survive the round trip: 1 and 1000 are stored as
    // 2000 and read back as 2.0.
    const int v = protocolUtilU16(message + 10);
    *major      = v / 1000;
    *minor      = v % 1000;
}

void ProtocolUtil::copyHeader(char *target, const char *message)
{
    // The ranges may overlap. The data length field is copied too, but no data.
    std::memmove(target, message, std::size_t(headerLength(message)));
}

std::uint8_t ProtocolUtil::tagAsUint8(const char *message,
                                      int         index,
                                      int         numTags)
{
    if (!message || index < 0 || index >= numTags) {
        return 255;
    }
    if (1 != tagLength(message, index)) {
        return 0;
    }
    return Byte(*tagData(message, index));
}

// A value of any length but 2 falls back to the one-byte reader, so a single byte 200 gives 200,
// not a negative number, and a 4-byte value gives 0.
std::int16_t ProtocolUtil::tagAsInt16(const char *message,
                                      int         index,
                                      int         numTags)
{
    if (!message || index < 0 || index >= numTags) {
        return -1;
    }
    if (2 != tagLength(message, index)) {
        return std::int16_t(tagAsUint8(message, index, numTags));
    }
    return std::int16_t(protocolUtilU16(tagData(message, index)));
}

std::int32_t ProtocolUtil::tagAsInt32(const char *message,
                                      int         index,
                                      int         numTags)
{
    if (message && index >= 0 && index < numTags &&
        4 == tagLength(message, index)) {
        return std::int32_t(protocolUtilU32(tagData(message, index)));
    }
    // Also takes the invalid cases, so a null header or a bad index ends as -1.
    return tagAsInt16(message, index, numTags);
}

int ProtocolUtil::dataOffset(int packetType)
{
    switch (packetType) {
      case PacketType::e_PUBLISH_REQ:
      case PacketType::e_SUBSCRIPTION_DATA:
      case PacketType::e_ACKED_PUBLISH_REQ:
        return 12;
      case PacketType::e_PERSISTENT_SUBSCRIPTION_DATA:
        return 16;
      default:
        return -1;
    }
}

int ProtocolUtil::dataOffset(const kuwb::Blob &packet)
{
    if (packet.length() < PacketHeader::k_SIZE) {
        return -1;
    }
    PacketHeader header;
    // Copied out because the eight bytes may be spread over several blob buffers.
    kuwb::BlobUtil::copyOut(header.data(), packet, PacketHeader::k_SIZE);
    return dataOffset(header.type());
}

// Copies in up to three steps, each no longer than what the step before has shown to fit: 8 bytes
// for the layout word, then the index, then the values. On false, `header` may be partly filled.
// True speaks for the header only; the data length is not compared with the packet.
bool ProtocolUtil::readMessageHeader(char             *header,
                                     const kuwb::Blob &packet,
                                     int               offset)
{
    // The offset is tested before the subtraction is used. An offset at the end of the packet is a
    // normal case and ends the walk.
    if (offset < 0 || offset > packet.length() ||
        packet.length() - offset < 8) {
        return false;
    }
    const int remaining = packet.length() - offset;
    kuwb::BlobUtil::copyOut(header, packet, offset, 8);
    const int f     = fixedHeaderSize(header);
    const int n     = numTags(header);
    const int fixed = f + 2 * n;
    // A fixed part below 8 would put the tag index over the topic id.
    if (f < 8 || fixed > k_HEADER_BUFFER_SIZE || fixed > remaining) {
        return false;
    }
    if (fixed != 8) {
        kuwb::BlobUtil::copyOut(header, packet, offset, fixed);
    }
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const int end = protocolUtilBytes(header)[f + 2 * i + 1];
        if (end < last) {
            return false;  // a decreasing end offset: lengths would wrap
        }
        last = end;
    }
    const int length = fixed + last;
    if (length > k_HEADER_BUFFER_SIZE || length > remaining) {
        return false;
    }
    if (last) {
        kuwb::BlobUtil::copyOut(header, packet, offset, length);
    }
    return true;
}

int ProtocolUtil::nextMessageOffset(int offset, const char *message)
{
    // In 64 bits: a packet near the int limit must not wrap to a smaller
    // offset (which would walk back); past the limit no header can follow.
    const std::int64_t next =
        (std::int64_t(offset) + messageLength(message) + 3) & ~std::int64_t(3);
    return next > INT_MAX ? INT_MAX : int(next);
}

// The two counters are added to, so the caller sets their starting values and can sum over several
// packets. `*serviceKey` is left alone when no message is found.
bool ProtocolUtil::scanPublishPacket(std::int64_t     *messageCount,
                                     std::int64_t     *byteCount,
                                     std::uint32_t    *serviceKey,
                                     const kuwb::Blob &packet)
{
    int offset = dataOffset(packet);
    if (offset < 0) {
        return false;
    }
    char header[k_HEADER_BUFFER_SIZE];
    // An accepted header has at least 8 bytes, so the offset grows on each pass and the loop ends.
    // A malformed header stops the count, yet the result stays true.
    while (readMessageHeader(header, packet, offset)) {
        const int headerSize = headerLength(header);
        const int dataSize   = dataLength(header);
        if (0 == headerSize && 0 == dataSize) {
            break;
        }
        ++*messageCount;
        *byteCount += headerSize + dataSize;
        int major = 1;
        int minor = 0;
        version(header, &major, &minor);
        *serviceKey = std::uint32_t(major) << 26 | topicId(header);
        offset      = nextMessageOffset(offset, header);
    }
    return true;
}

}  // namespace sqep
