/*
 * Holds the builder's paths for writes that do not fit the room at hand, and the checks that name
 * a refusal. Bytes go to the cursor and count as blob data only after `commit`; anything that
 * changes the blob by other means must commit first and then open or close the room, since the
 * room's pointers no longer match the data's end. An element is written in one go when `makeRoom`
 * finds space for it, else piece by piece with the same bytes. `finish` fills in the length and
 * option words, through `d_header_p` or, when that is null, by copying into the blob.
 */
#include <wybp_messagebuilder.h>

#include <wybp_messageutil.h>
#include <wybp_wirebytes.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <cstring>

namespace wybp {
namespace {

// Writes an element header of 4 or 8 bytes, given as the big-endian number
// they spell.
void putHeader(unsigned char *p, std::uint64_t header, int length)
{
    // The high half goes first; with a length of 4 it is ignored.
    if (length == 8) {
        WireBytes::put32(p, std::uint32_t(header >> 32));
        p += 4;
    }
    WireBytes::put32(p, std::uint32_t(header));
}

}  // namespace

// Null room pointers make a room of 0 bytes, so the first write that has bytes opens a real one.
MessageBuilder::MessageBuilder(kuwb::Blob *out)
: d_out_p(out)
, d_base_p(nullptr)
, d_cursor_p(nullptr)
, d_limit_p(nullptr)
, d_building(false)
, d_hasPayload(false)
, d_start(0)
, d_header_p(nullptr)
, d_optionWords(0)
{
}

MessageBuilder::~MessageBuilder()
{
    // Abandoning comes first, so that the flush commits only what was written before the
    // unfinished message.
    abandon();
    flush();
}

void MessageBuilder::openRoom()
{
    char *area   = nullptr;
    int   length = 0;
    kuwb::BlobUtil::getWritableArea(&area, &length, d_out_p,
                                    d_out_p->factory());
    // Bytes written but not committed are forgotten here, so callers commit first.
    d_base_p = d_cursor_p = area;
    d_limit_p             = area + length;
}

void MessageBuilder::closeRoom()
{
    d_base_p = d_cursor_p = d_limit_p = nullptr;
}

void MessageBuilder::flush()
{
    commit();
}

bool MessageBuilder::reopenRoom(int n)
{
    commit();
    openRoom();
    // The new room may be just the rest of the last buffer and still too short; it stays open, and
    // the caller then writes in pieces.
    return n <= d_limit_p - d_cursor_p;
}

void MessageBuilder::writeElsewhere(const void *bytes, int n)
{
    commit();
    openRoom();
    if (n <= d_limit_p - d_cursor_p) {
        std::memcpy(d_cursor_p, bytes, std::size_t(n));
        d_cursor_p += n;
        return;
    }
    // Across buffers: the blob's own append takes the room and new buffers.
    closeRoom();
    kuwb::BlobUtil::appendBytes(d_out_p, static_cast<const char *>(bytes), n);
}

void MessageBuilder::writePad(int n, bool padEmpty)
{
    if (n > 0 || padEmpty) {
        // The pad is 1 to 4 bytes: 3 for n = 5, but 4 for n = 8, as a full last word still needs a
        // pad after it. An empty item gets 4 or none, by `padEmpty`.
        const int pad = (n + 4) / 4 * 4 - n;
        write(WireBytes::k_PADS[pad], pad);
    }
}

void MessageBuilder::writeContent(const kuwb::Blob &content)
{
    if (content.length() <= WireBytes::k_COPY_LIMIT) {
        WireBytes::forEachChunk(content, [this](const char *bytes, int n) {
            write(bytes, n);
        });
        return;
    }
    // The element's header may still be only in the room; it must become data before the append,
    // or the content would land ahead of it.
    commit();
    kuwb::BlobUtil::append(d_out_p, content);
    closeRoom();  // the append cut the last buffer to its data
}

void MessageBuilder::writeElement(std::uint64_t     header,
                                  int               headerLength,
                                  std::string_view  contentType,
                                  const kuwb::Blob &content,
                                  bool              padEmpty)
{
    const int typeLength = static_cast<int>(contentType.size());
    const int n          = content.length();
    // Must equal the bytes written below, as the cursor moves by it: an 8-byte header, no type and
    // 5 content bytes give 8 + 8 = 16.
    const int total      = headerLength
                      + WireBytes::paddedWords(typeLength) * 4
                      + (n > 0 || padEmpty ? (n + 4) / 4 * 4 : 0);
    if (n <= WireBytes::k_COPY_LIMIT && makeRoom(total)) {
        // The usual case: the whole element goes into the room at once.
        unsigned char *p = reinterpret_cast<unsigned char *>(d_cursor_p);
        putHeader(p, header, headerLength);
        p += headerLength;
        if (typeLength > 0) {
            p = WireBytes::putPadded(p, contentType.data(), typeLength);
        }
        if (n > 0 || padEmpty) {
            // The last word as pad bytes first, as WireBytes::putPadded does.
            const int padded = (n + 4) / 4 * 4;
            // The order matters: for n = 5 the pad word covers bytes 4 to 7 and the content then
            // overwrites byte 4, leaving 3 pad bytes. Done the other way round, the pad would
            // destroy content.
            std::memcpy(p + padded - 4, WireBytes::k_PADS[padded - n], 4);
        }
        WireBytes::forEachChunk(content, [&p](const char *bytes, int length) {
            std::memcpy(p, bytes, std::size_t(length));
            p += length;
        });
        d_cursor_p += total;
        return;
    }
    // The content is to be shared, or the element is longer than the room; each piece finds its
    // own place.
    unsigned char bytes[8];
    putHeader(bytes, header, headerLength);
    write(bytes, headerLength);
    if (typeLength > 0) {
        write(contentType.data(), typeLength);
        writePad(typeLength, false);
    }
    writeContent(content);
    writePad(n, padEmpty);
}

int MessageBuilder::startChecked(std::uint8_t     opcode,
                                 std::uint32_t    sessionId,
                                 std::uint32_t    requestId,
                                 std::string_view url,
                                 std::uint8_t     status,
                                 std::uint16_t    flags)
{
    if (d_building) {
        return k_ALREADY_STARTED;
    }
    if (url.size() > std::size_t(MessageUtil::k_MAX_URL_LENGTH)) {
        return MessageUtil::k_URL_TOO_LONG;
    }
    const int urlLength = static_cast<int>(url.size());
    const int urlWords  = WireBytes::paddedWords(urlLength);
    const int  total = MessageUtil::k_HEADER_LENGTH + urlWords * 4;
    // This may move the cursor to another buffer, so it comes before the header's address is
    // taken.
    const bool room  = makeRoom(total);
    begin();
    if (room) {
        // Header and URL go into the room at once, where `finish` completes
        // the header.
        putStart(opcode, sessionId, requestId, url, status, flags);
        d_cursor_p += total;
        return 0;
    }
    unsigned char header[MessageUtil::k_HEADER_LENGTH];
    WireBytes::putMessageHeader(
        header, 0, opcode, 0, sessionId, requestId,
        urlWords > 0 ? std::uint8_t(urlWords) : status, flags);

    // In the room, the header is completed in place by `finish`; else it
    // crosses buffers and is completed piece by piece.
    d_header_p = MessageUtil::k_HEADER_LENGTH <= d_limit_p - d_cursor_p
                     ? reinterpret_cast<unsigned char *>(d_cursor_p)
                     : nullptr;
    // `write` makes the same fit test, so a header that fits lands exactly at `d_header_p`.
    write(header, MessageUtil::k_HEADER_LENGTH);
    if (urlWords > 0) {
        write(url.data(), urlLength);
        writePad(urlLength, false);
    }
    return 0;
}

int MessageBuilder::addOptionChecked(std::uint8_t type,
                                     const char  *bytes,
                                     int          length)
{
    // Types from 128 up are kept for typed options, which store 128 plus the word count of the
    // content type there.
    if (length < 0 || type >= 128) {
        return MessageUtil::k_BAD_LENGTH;
    }
    if (d_building && d_hasPayload) {
        return k_OPTION_AFTER_PAYLOAD;
    }
    // One header word plus the padded bytes: 2 words for length 0, 3 for length 4 or 5. The wide
    // type keeps the sum from overflowing near the largest int.
    const long long words = (static_cast<long long>(length) + 8) / 4;
    if (words > MessageUtil::k_MAX_OPTION_WORDS || !optionsFit(words)) {
        return MessageUtil::k_OPTIONS_TOO_LARGE;
    }
    // Outside a message this count has no effect, as `begin` resets it.
    d_optionWords += words;
    // Type 37 with 4 bytes, so 3 words, gives 0x00030125.
    const std::uint32_t header = std::uint32_t(words) << 16 | 1u << 8 | type;
    if (makeRoom(int(words) * 4)) {
        unsigned char *p = reinterpret_cast<unsigned char *>(d_cursor_p);
        WireBytes::put32(p, header);
        WireBytes::putPadded(p + 4, bytes, length);
        d_cursor_p += words * 4;
        return 0;
    }
    unsigned char head[4];
    WireBytes::put32(head, header);
    write(head, 4);
    write(bytes, length);
    writePad(length, true);
    return 0;
}

int MessageBuilder::addCancelReasonOption(const char *bytes, int length)
{
    return addOption(39, bytes, length);
}

int MessageBuilder::addTypedOption(std::string_view  contentType,
                                   const kuwb::Blob &content)
{
    if (contentType.size()
        > std::size_t(MessageUtil::k_MAX_CONTENT_TYPE_LENGTH)) {
        return MessageUtil::k_CONTENT_TYPE_TOO_LONG;
    }
    if (d_building && d_hasPayload) {
        return k_OPTION_AFTER_PAYLOAD;
    }
    const int typeLength = static_cast<int>(contentType.size());
    const int a     = WireBytes::paddedWords(typeLength);
    // An empty content adds no words here, whereas `addOption` gives an empty value a pad word;
    // the `false` passed to writeElement keeps the bytes in line with this count.
    const int words = 1 + a + WireBytes::paddedWords(content.length());
    if (words > MessageUtil::k_MAX_OPTION_WORDS || !optionsFit(words)) {
        return MessageUtil::k_OPTIONS_TOO_LARGE;
    }
    writeElement(std::uint32_t(words) << 16 | 1u << 8 | (128u + unsigned(a)),
                 4, contentType, content, false);
    d_optionWords += words;
    return 0;
}

int MessageBuilder::addPayloadChecked(std::uint8_t      type,
                                      const kuwb::Blob &content)
{
    // Two header words plus the padded content: 3 words when empty, 4 for 5 bytes.
    const long long words = (static_cast<long long>(content.length()) + 12) / 4;
    writeElement(std::uint64_t(std::uint32_t(words)) << 32 | 2u << 16 | type,
                 8, std::string_view(), content, true);
    // Closes the message to further options; bare elements outside a message are not held to that
    // order.
    d_hasPayload = true;
    return 0;
}

int MessageBuilder::addTypedPayload(std::string_view  contentType,
                                    const kuwb::Blob &content)
{
    if (contentType.size()
        > std::size_t(MessageUtil::k_MAX_CONTENT_TYPE_LENGTH)) {
        return MessageUtil::k_CONTENT_TYPE_TOO_LONG;
    }
    const int typeLength = static_cast<int>(contentType.size());
    const int     a = WireBytes::paddedWords(typeLength);
    const int     d = WireBytes::paddedWords(content.length());
    writeElement(std::uint64_t(std::uint32_t(2 + a + d)) << 32 | 2u << 16
                     | (128u + unsigned(a)),
                 8, contentType, content, false);
    d_hasPayload = true;
    return 0;
}

int MessageBuilder::finishChecked()
{
    if (!d_building) {
        return k_NOT_STARTED;
    }
    const int length = written() - d_start;
    // The copies into the blob below reach only its data, so the header must be committed by then.
    // The length is the same before and after.
    commit();
    if (d_header_p) {
        patchHeader(d_header_p, length, d_optionWords);
    }
    else {
        unsigned char header[8];
        // Sets only bytes 0 to 3 and 6 to 7. Bytes 4 and 5 of this array stay unset, so two copies
        // are made around them and the blob keeps its own.
        patchHeader(header, length, d_optionWords);
        kuwb::BlobUtil::copyIn(d_out_p, d_start,
                               reinterpret_cast<char *>(header), 4);
        kuwb::BlobUtil::copyIn(d_out_p, d_start + 6,
                               reinterpret_cast<char *>(header + 6), 2);
    }
    d_building = false;
    return 0;
}

void MessageBuilder::abandon()
{
    if (!d_building) {
        return;
    }
    d_building          = false;
    const int committed = d_out_p->length();
    // With 100 bytes committed and a start at 120, the cursor returns to 20 bytes past the base,
    // keeping the elements written before the message.
    if (d_start >= committed) {
        // Nothing of it is data yet: its bytes leave the room.
        d_cursor_p = d_base_p + (d_start - committed);
        return;
    }
    // Part of the message is data already, so whatever the room holds belongs to it too and is
    // dropped. The room is closed because the erase moves the data's end.
    d_cursor_p = d_base_p;
    closeRoom();
    kuwb::BlobUtil::erase(d_out_p, d_start, committed - d_start);
}

}  // namespace wybp
