#ifndef INCLUDED_WYBP_MESSAGEBUILDER
#define INCLUDED_WYBP_MESSAGEBUILDER

// Writes routing messages, or bare option and payload elements, straight
// onto the end of one blob (a link's output chain, an area under
// construction).  A message is begun with `start`, which writes the fixed
// header and the URL, takes its options and then its payloads, and is
// completed by `finish`, which writes the length and option-word fields
// into the header it left in place.  The bytes equal those of
// `wybp::MessageUtil::buildMessage` over areas made by its element writers
// (which stay the cheaper way to make one element: they need no room).
//
// Bytes are written straight into the room after the blob's data (its last
// buffer, or a new one from its factory) and become data in one step per
// message: a message of a few hundred bytes costs its bytes' copy and no
// buffer of its own.  Contents up to 1 KiB are copied, larger ones shared,
// as the element writers do.
//
// Until `finish` the blob may hold an unfinished message, and bytes written
// may not count as its data yet: read the blob only after `finish` or
// `flush`.  Destroying a builder flushes it and takes an unfinished message
// back out (as `abandon`).
//
// Result codes: 0, or negative; a refused element leaves the blob and the
// message as they were:
// - the refusal codes of `wybp::MessageUtil` (k_URL_TOO_LONG,
//   k_OPTIONS_TOO_LARGE also for a message's whole options area,
//   k_CONTENT_TYPE_TOO_LONG, k_BAD_LENGTH);
// - k_NOT_STARTED     `finish` without a message begun;
// - k_ALREADY_STARTED `start` while a message is open;
// - k_OPTION_AFTER_PAYLOAD an option once the message has a payload.
//
// Requires: the blob outlives the builder and is not changed by others
// while it is used; its factory gives the buffers.  One thread at a time.
//
//   wybp::MessageBuilder builder(&output);
//   builder.start(wybp::MessageHeader::e_REQUEST, session, request,
//                 "svc/echo", 0, 0);
//   builder.addOption(37, timeout, 4);
//   builder.addPayload(0, body);
//   builder.finish();

#include <wybp_messageutil.h>
#include <wybp_wirebytes.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace wybp {

class MessageBuilder {
  public:
    enum {
        k_NOT_STARTED          = -105,
        k_ALREADY_STARTED      = -106,
        k_OPTION_AFTER_PAYLOAD = -107
    };

    // Appends to `*out`.
    explicit MessageBuilder(kuwb::Blob *out);

    MessageBuilder(const MessageBuilder &)            = delete;
    MessageBuilder &operator=(const MessageBuilder &) = delete;

    // Abandons an unfinished message, then flushes.
    ~MessageBuilder();

    // Begins a message: the fixed header (lengths written by `finish`),
    // then the padded URL, whose word count takes byte 17 when the URL is
    // not empty, else `status` does.
    // Inline for a header and URL that fit the room, the usual case.
    int start(std::uint8_t     opcode,
              std::uint32_t    sessionId,
              std::uint32_t    requestId,
              std::string_view url,
              std::uint8_t     status,
              std::uint16_t    flags)
    {
        if (!d_building
            && url.size() <= std::size_t(MessageUtil::k_MAX_URL_LENGTH)) {
            const int urlLength = static_cast<int>(url.size());
            const int urlWords  = WireBytes::paddedWords(urlLength);
            const int total = MessageUtil::k_HEADER_LENGTH + urlWords * 4;
            if (total <= d_limit_p - d_cursor_p) {
                begin();
                putStart(opcode, sessionId, requestId, url, status, flags);
                d_cursor_p += total;
                return 0;
            }
        }
        return startChecked(opcode, sessionId, requestId, url, status, flags);
    }

    // Element writers, as those of `wybp::MessageUtil`; inside a message,
    // options come before payloads.
    // Inline for an option that fits the room, the usual case.
    int addOption(std::uint8_t type, const char *bytes, int length)
    {
        if (length >= 0 && type < 128 && !(d_building && d_hasPayload)) {
            const long long words = (static_cast<long long>(length) + 8) / 4;
            if (words <= MessageUtil::k_MAX_OPTION_WORDS && optionsFit(words)
                && words * 4 <= d_limit_p - d_cursor_p) {
                d_optionWords += words;
                unsigned char *p = cursor();
                WireBytes::put32(p,
                                 std::uint32_t(words) << 16 | 1u << 8 | type);
                WireBytes::putPadded(p + 4, bytes, length);
                d_cursor_p += words * 4;
                return 0;
            }
        }
        return addOptionChecked(type, bytes, length);
    }
    int addCancelReasonOption(const char *bytes, int length);
    int addTypedOption(std::string_view contentType, const kuwb::Blob &content);

    // Inline for a copied content in one buffer that fits the room, the
    // usual case.
    int addPayload(std::uint8_t type, const kuwb::Blob &content)
    {
        const int n = content.length();
        if (n <= WireBytes::k_COPY_LIMIT && content.numDataBuffers() <= 1) {
            const int padded = (n + 4) / 4 * 4;
            if (8 + padded <= d_limit_p - d_cursor_p) {
                unsigned char *p = cursor();
                WireBytes::put32(p, std::uint32_t((n + 12) / 4));
                WireBytes::put32(p + 4, 2u << 16 | type);
                // An empty content has no buffer; no byte is read then.
                WireBytes::putPadded(
                    p + 8, n > 0 ? content.buffer(0).data() : nullptr, n);
                d_cursor_p += 8 + padded;
                d_hasPayload = true;
                return 0;
            }
        }
        return addPayloadChecked(type, content);
    }
    int addTypedPayload(std::string_view  contentType,
                        const kuwb::Blob &content);

    // Completes the message and flushes it to the blob.
    // Inline for a header in place, the usual case.
    int finish()
    {
        if (d_building && d_header_p) {
            const int length = written() - d_start;
            commit();
            patchHeader(d_header_p, length, d_optionWords);
            d_building = false;
            return 0;
        }
        return finishChecked();
    }

    // Takes the unfinished message back out of the blob (nothing without
    // one).
    void abandon();

    // Makes every byte written part of the blob's data.
    void flush();

    // Whether a message is begun and not finished.
    bool isBuilding() const { return d_building; }

  private:
    // The public writers for every case, with every check.
    int startChecked(std::uint8_t     opcode,
                     std::uint32_t    sessionId,
                     std::uint32_t    requestId,
                     std::string_view url,
                     std::uint8_t     status,
                     std::uint16_t    flags);
    int addOptionChecked(std::uint8_t type, const char *bytes, int length);
    int addPayloadChecked(std::uint8_t type, const kuwb::Blob &content);
    int finishChecked();

    // Where the next byte goes.
    unsigned char *cursor() const
    {
        return reinterpret_cast<unsigned char *>(d_cursor_p);
    }

    // Marks a message begun at the logical end.
    void begin()
    {
        d_start       = written();
        d_optionWords = 0;
        d_hasPayload  = false;
        d_building    = true;
    }

    // Writes the fixed header and padded URL into the room at the cursor
    // (which they fit), the header to be completed there by `finish`.
    void putStart(std::uint8_t     opcode,
                  std::uint32_t    sessionId,
                  std::uint32_t    requestId,
                  std::string_view url,
                  std::uint8_t     status,
                  std::uint16_t    flags)
    {
        const int      urlLength = static_cast<int>(url.size());
        const int      urlWords  = WireBytes::paddedWords(urlLength);
        unsigned char *p         = cursor();
        d_header_p               = p;
        WireBytes::putMessageHeader(
            p, 0, opcode, 0, sessionId, requestId,
            urlWords > 0 ? std::uint8_t(urlWords) : status, flags);
        if (urlWords > 0) {
            WireBytes::putPadded(p + MessageUtil::k_HEADER_LENGTH, url.data(),
                                 urlLength);
        }
    }

    // The length and option-word fields of a finished header.
    static void patchHeader(unsigned char *header,
                            int            length,
                            long long      optionWords)
    {
        WireBytes::put32(header, std::uint32_t(length));
        WireBytes::put16(header + 6, unsigned(optionWords));
    }

    // Adds `n` bytes: into the room after the blob's data when they fit,
    // else by the blob's own append.
    void write(const void *bytes, int n)
    {
        if (n == 0) {
            return;  // before any room is opened the cursor is null
        }
        if (n <= d_limit_p - d_cursor_p) {
            std::memcpy(d_cursor_p, bytes, std::size_t(n));
            d_cursor_p += n;
            return;
        }
        writeElsewhere(bytes, n);
    }
    void writeElsewhere(const void *bytes, int n);

    // Whether `n` bytes fit the room, opened (after the bytes written so
    // far become data) when they do not fit the one at hand.
    bool makeRoom(int n)
    {
        return n <= d_limit_p - d_cursor_p || reopenRoom(n);
    }
    bool reopenRoom(int n);

    // Adds the pad bytes that complete an item of `n` bytes (none for 0
    // unless `padEmpty`).
    void writePad(int n, bool padEmpty);

    // Adds `content`, copied when small, else shared.
    void writeContent(const kuwb::Blob &content);

    // An element: its header (`headerLength` 4 or 8 bytes, given as the
    // big-endian number they spell), the padded content-type string, the
    // padded content.
    void writeElement(std::uint64_t     header,
                      int               headerLength,
                      std::string_view  contentType,
                      const kuwb::Blob &content,
                      bool              padEmpty);

    // Whether `words` more option words fit the message's options area.
    bool optionsFit(long long words) const
    {
        return !d_building
               || d_optionWords + words <= MessageUtil::k_MAX_OPTION_WORDS;
    }

    // The logical length: the blob's data and the bytes written after it.
    int written() const
    {
        return d_out_p->length() + int(d_cursor_p - d_base_p);
    }

    // Makes the bytes written into the room part of the blob's data.
    void commit()
    {
        if (d_cursor_p != d_base_p) {
            d_out_p->setLength(d_out_p->length() + int(d_cursor_p - d_base_p));
            d_base_p = d_cursor_p;
        }
    }

    // The room after the blob's data (a new buffer when there is none);
    // closed (empty) when the blob changes otherwise.
    void openRoom();
    void closeRoom();

    kuwb::Blob    *d_out_p;
    char          *d_base_p;     // the room's first byte not yet data
    char          *d_cursor_p;   // where the next byte goes
    char          *d_limit_p;    // the room's end
    bool           d_building;
    bool           d_hasPayload;
    int            d_start;      // offset of the message
    unsigned char *d_header_p;   // its header in place, or null
    long long      d_optionWords;
};

}  // namespace wybp

#endif
