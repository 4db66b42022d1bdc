#include <wybp_messageutil.h>

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_optionsiterator.h>
#include <wybp_payloaditerator.h>
#include <wybp_wirebytes.h>

#include <moxu_blobposition.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wybp {
namespace {

unsigned get16(const unsigned char *p)
{
    return unsigned(p[0]) << 8 | p[1];
}

std::uint32_t get32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16
           | std::uint32_t(p[2]) << 8 | p[3];
}

// The place of `n` more bytes right after the data of `area`, made part of
// its data, when they fit the buffer the data ends in (the usual case of an
// area under construction); else null, with the area as it was.
inline unsigned char *room(kuwb::Blob *area, int n)
{
    return reinterpret_cast<unsigned char *>(area->appendRoom(n));
}

// The bytes of a small item, `n` of them, written straight into the room
// at the end of a blob's data when they fit its last buffer (or a new one),
// else gathered on the stack and appended in one step: either way one
// buffer look-up and at most one new buffer per item.
class FlatWriter {
  public:
    enum {
        k_CAPACITY = 2 * MessageUtil::k_HEADER_LENGTH + 1020
                   + 2 * WireBytes::k_COPY_LIMIT
    };

    FlatWriter(kuwb::Blob *blob, int n) : FlatWriter(blob, openRoom(blob, n))
    {
    }

    // A writer into `room`, the place of bytes already made data at the
    // end of `blob` (see `openRoom`); null: gathered on the stack.
    FlatWriter(kuwb::Blob *blob, char *room)
    : d_blob_p(blob), d_room_p(room), d_cursor_p(room ? room : d_bytes)
    {
    }

    void add(const void *bytes, int n)
    {
        WireBytes::copy(d_cursor_p, bytes, n);
        d_cursor_p += n;
    }

    // At most 4 bytes, which the copy is told: it reads no further into
    // the pad table than a pad reaches.
    void addPad(int pad)
    {
        if (pad > 4) {
            __builtin_unreachable();
        }
        add(WireBytes::k_PADS[pad], pad);
    }

    // The `n` bytes and their pad bytes, the pad in one store.
    void addPadded(const char *bytes, int n)
    {
        d_cursor_p = reinterpret_cast<char *>(WireBytes::putPadded(
            reinterpret_cast<unsigned char *>(d_cursor_p), bytes, n));
    }

    // The next `n` bytes, for the caller to write: a header written here
    // lands where it stays, instead of being put together byte by byte on
    // the stack and then read back whole, which waits for every byte's
    // store to retire.
    unsigned char *take(int n)
    {
        unsigned char *at = reinterpret_cast<unsigned char *>(d_cursor_p);
        d_cursor_p += n;
        return at;
    }

    // Copies all of `blob`'s data.
    void add(const kuwb::Blob &blob)
    {
        d_cursor_p = reinterpret_cast<char *>(WireBytes::copyData(
            reinterpret_cast<unsigned char *>(d_cursor_p), blob));
    }

    // Appends what was gathered (written in place, the bytes are there).
    void finish()
    {
        if (!d_room_p) {
            kuwb::BlobUtil::appendBytes(d_blob_p, d_bytes,
                                        int(d_cursor_p - d_bytes));
        }
    }

    // The data grown by `n` bytes and their place, when they lie in one
    // buffer; else null with the data as it was.
    static char *openRoom(kuwb::Blob *blob, int n)
    {
        const int at = blob->length();
        blob->setLength(at + n);
        const int pre = blob->length() - blob->lastDataBufferLength();
        if (blob->length() == at + n && pre <= at) {
            return blob->buffer(blob->numDataBuffers() - 1).data()
                   + (at - pre);
        }
        blob->setLength(at);
        return nullptr;
    }

  private:
    kuwb::Blob *d_blob_p;
    char       *d_room_p;
    char       *d_cursor_p;
    char        d_bytes[k_CAPACITY];
};

// Appends `n` bytes then the pad bytes that complete the item.
void appendPadded(kuwb::Blob *area, const char *bytes, int n)
{
    kuwb::BlobUtil::appendBytes(area, bytes, n);
    const int pad = WireBytes::paddedWords(n) * 4 - n;
    kuwb::BlobUtil::appendBytes(area, WireBytes::k_PADS[pad], pad);
}

// What an option and a payload differ in: an option's header is one word
// (length in words, 1, type) and its length is bounded; a payload's is two
// (length in words, 0, 2, 0, type).
struct ElementKind {
    int       d_headerWords;
    long long d_maxWords;  // negative: unbounded
};

const ElementKind k_OPTION_ELEMENT  = {1, MessageUtil::k_MAX_OPTION_WORDS};
const ElementKind k_PAYLOAD_ELEMENT = {2, -1};

// Writes the header of an element of `kind`, `words` long in all, to
// `header` (room for two words); returns its length in bytes.
inline int putElementHeader(unsigned char     *header,
                            const ElementKind &kind,
                            std::uint32_t      words,
                            unsigned char      typeByte)
{
    if (kind.d_headerWords == 1) {
        WireBytes::put32(header, words << 16 | 1u << 8 | typeByte);
        return 4;
    }
    WireBytes::put64(header, std::uint64_t(words) << 32 | 2u << 16 | typeByte);
    return 8;
}

// appendElement for an element that does not fit the room after the data
// in one piece, or whose content is shared; out of line, so that the usual
// case below saves no registers and sets up no gathering area.
[[gnu::noinline]] void appendElementInPieces(kuwb::Blob        *area,
                                             const ElementKind &kind,
                                             std::uint32_t      words,
                                             unsigned char      typeByte,
                                             std::string_view   contentType,
                                             const kuwb::Blob  &content,
                                             bool               padEmpty)
{
    const int n        = content.length();
    const bool present = n > 0 || padEmpty;
    const int pad      = (n + 4) / 4 * 4 - n;
    const int typeLength   = static_cast<int>(contentType.size());
    const int headerLength = kind.d_headerWords * 4;
    if (n <= WireBytes::k_COPY_LIMIT) {
        const int typeBytes = WireBytes::paddedWords(typeLength) * 4;
        FlatWriter flat(area,
                        headerLength + typeBytes + (present ? n + pad : 0));
        putElementHeader(flat.take(headerLength), kind, words, typeByte);
        if (typeLength > 0) {
            flat.add(contentType.data(), typeLength);
            flat.addPad(typeBytes - typeLength);
        }
        if (present) {
            flat.add(content);
            flat.addPad(pad);
        }
        flat.finish();
        return;
    }
    unsigned char header[8];
    putElementHeader(header, kind, words, typeByte);
    kuwb::BlobUtil::appendBytes(area, reinterpret_cast<const char *>(header),
                                headerLength);
    if (typeLength > 0) {
        appendPadded(area, contentType.data(), typeLength);
    }
    kuwb::BlobUtil::append(area, content);
    kuwb::BlobUtil::appendBytes(area, WireBytes::k_PADS[pad], pad);
}

// Appends the header of an element of `kind`, `words` long with
// `typeByte`, then `content` and its pad bytes; an empty content gets the
// 4 pad bytes only when `padEmpty`.  A small content is copied, a larger
// one shared.
void appendElement(kuwb::Blob        *area,
                   const ElementKind &kind,
                   std::uint32_t      words,
                   unsigned char      typeByte,
                   std::string_view   contentType,
                   const kuwb::Blob  &content,
                   bool               padEmpty)
{
    const int n        = content.length();
    const bool present = n > 0 || padEmpty;
    const int typeLength = static_cast<int>(contentType.size());
    if (n <= WireBytes::k_COPY_LIMIT && content.numDataBuffers() <= 1) {
        const int total = kind.d_headerWords * 4
                          + WireBytes::paddedWords(typeLength) * 4
                          + (present ? (n + 4) / 4 * 4 : 0);
        if (unsigned char *p = room(area, total)) {
            // The usual case: the whole element in the room at once.
            p += putElementHeader(p, kind, words, typeByte);
            if (typeLength > 0) {
                p = WireBytes::putPadded(p, contentType.data(), typeLength);
            }
            if (present) {
                // An empty content has no buffer; no byte is read then.
                WireBytes::putPadded(
                    p, n > 0 ? content.buffer(0).data() : nullptr, n);
            }
            return;
        }
    }
    appendElementInPieces(area, kind, words, typeByte, contentType, content,
                          padEmpty);
}


// The first 20 bytes of `message`: in place when they lie in one buffer at
// a 4-aligned address, else copied into `scratch`; null when fewer.
unsigned char *headerBytes(char *scratch, const kuwb::Blob &message)
{
    if (message.length() < MessageUtil::k_HEADER_LENGTH) {
        return nullptr;
    }
    // The usual case, the header in the first buffer, without a call.
    const char *p =
        message.buffer(0).size() >= MessageUtil::k_HEADER_LENGTH
            ? message.buffer(0).data()
            : kuwb::BlobUtil::contiguousOrCopy(
                  scratch, MessageUtil::k_HEADER_LENGTH, message);
    if (p != scratch && reinterpret_cast<std::uintptr_t>(p) % 4 != 0) {
        kuwb::BlobUtil::copyOut(scratch, message, MessageUtil::k_HEADER_LENGTH);
        p = scratch;
    }
    // The blob's bytes are writable by the blob's owner: the setters write
    // through this pointer.
    return reinterpret_cast<unsigned char *>(const_cast<char *>(p));
}

// The length of the padded text of `n` bytes at `data`, whose last byte
// counts its pad: negative when the count runs past the area.
inline int paddedLength(const char *data, int n)
{
    return n - static_cast<unsigned char>(data[n - 1]);
}

int takeUrl(MessageHeader *out, const char *data, int n);

// The padded URL of `n` bytes at `offset` in `buffer`; with `share`, the
// header shares the buffer, else the view is only for checking.  Inline:
// the header loader takes it for every request, with the zero-byte scan.
[[gnu::always_inline]] inline int urlInPlace(MessageHeader          *out,
                                             const kuwb::BlobBuffer &buffer,
                                             int                     offset,
                                             int                     n,
                                             bool share = true)
{
    const char *data = buffer.data() + offset;
    if (share) {
        out->urlBuffer = std::shared_ptr<const char>(buffer.buffer(), data);
    }
    return takeUrl(out, data, n);
}

// Reads the padded URL of `words` words at `position`: in place when it
// lies in one buffer (the header then shares that buffer), else copied.
// 0; -3 a pad count beyond the area; c * 10 - 1 the area runs past the data.
int readUrl(MessageHeader          *out,
            const kuwb::Blob       &message,
            moxu::BlobPosition      position,
            int                     words)
{
    const int          n = words * 4;
    moxu::BlobPosition end;
    const int rc = moxu::BlobPositionUtil::checkedAdvance(&end, message,
                                                          position, n);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    const kuwb::BlobBuffer &buffer = message.buffer(position.buffer);
    if (position.byte + n <= buffer.size()) {
        return urlInPlace(out, buffer, position.byte, n);
    }
    std::shared_ptr<char[]> copy(new char[n]);
    moxu::BlobPositionUtil::copyOutUnchecked(copy.get(), message, position, n);
    const char *data = copy.get();
    out->urlBuffer = std::shared_ptr<const char>(copy, data);
    return takeUrl(out, data, n);
}

// Sets the URL from the padded area of `n` bytes at `data`, whose storage
// `out->urlBuffer` already holds.  0, or -3 for a pad count beyond it.
int takeUrl(MessageHeader *out, const char *data, int n)
{
    const int length = paddedLength(data, n);
    if (length < 0) {
        out->urlBuffer.reset();
        return -3;
    }
    out->url = std::string_view(data, length);
    return 0;
}

// The header of a message as the setters see it: bytes in place or a copy
// that is written back at the end.
struct HeaderAccess {
    char           scratch[MessageUtil::k_HEADER_LENGTH];
    unsigned char *bytes;

    explicit HeaderAccess(const kuwb::Blob &message)
    : bytes(headerBytes(scratch, message))
    {
    }

    bool isCopy() const
    {
        return reinterpret_cast<const char *>(bytes) == scratch;
    }

    // 0, or the code of `copyIn` when the copy cannot be written back.
    int writeBack(kuwb::Blob *message) const
    {
        if (!isCopy()) {
            return 0;
        }
        return moxu::BlobPositionUtil::copyIn(message, moxu::BlobPosition(),
                                              scratch,
                                              MessageUtil::k_HEADER_LENGTH);
    }
};

// The padded words of a typed element's content type (`*a`) and content
// (`*d`): 0, or k_CONTENT_TYPE_TOO_LONG.
int typedWords(int              *a,
               int              *d,
               std::string_view  contentType,
               const kuwb::Blob &content)
{
    if (contentType.size() > std::size_t(MessageUtil::k_MAX_CONTENT_TYPE_LENGTH)) {
        return MessageUtil::k_CONTENT_TYPE_TOO_LONG;
    }
    *a = WireBytes::paddedWords(static_cast<int>(contentType.size()));
    *d = WireBytes::paddedWords(content.length());
    return 0;
}

// Appends an element of `kind` whose type is the text `contentType`.
int appendTypedElement(kuwb::Blob        *area,
                       const ElementKind &kind,
                       std::string_view   contentType,
                       const kuwb::Blob  &content)
{
    int a = 0;
    int d = 0;
    if (const int rc = typedWords(&a, &d, contentType, content)) {
        return rc;
    }
    const long long words = kind.d_headerWords + a + d;
    if (kind.d_maxWords >= 0 && words > kind.d_maxWords) {
        return MessageUtil::k_OPTIONS_TOO_LARGE;
    }
    appendElement(area, kind, std::uint32_t(words),
                  static_cast<unsigned char>(128 + a), contentType, content,
                  false);
    return 0;
}

// The bytes of `payloads`' first buffer that a large message copies
// beside its header instead of sharing: all of that buffer's data when the
// area goes on in further buffers and the piece is small (the header of an
// element whose content is shared, and the small elements before it); else
// none.
int copiedHeadLength(const kuwb::Blob &payloads)
{
    if (payloads.numDataBuffers() < 2) {
        return 0;
    }
    const int head = payloads.buffer(0).size();
    return head <= WireBytes::k_COPY_LIMIT ? head : 0;
}

// The fields of a message to be built, and the writing of a small one, its
// areas copied, in one piece.
struct MessageFields {
    std::uint32_t     d_length;
    std::uint8_t      d_opcode;
    int               d_optionWords;
    std::uint32_t     d_sessionId;
    std::uint32_t     d_requestId;
    std::uint8_t      d_urlWordsOrStatus;
    std::uint16_t     d_flags;
    std::string_view  d_url;
    const kuwb::Blob *d_options_p;
    const kuwb::Blob *d_payloads_p;

    void putHeader(unsigned char *p) const
    {
        WireBytes::putMessageHeader(p, d_length, d_opcode,
                                    unsigned(d_optionWords), d_sessionId,
                                    d_requestId, d_urlWordsOrStatus, d_flags);
    }

    // All `d_length` bytes of a small message at `p`: straight into the
    // room it takes, with no gathering and one copy an area.  In line: the
    // fields stay in the registers they came in.
    [[gnu::always_inline]] void write(unsigned char *p) const
    {
        putHeader(p);
        p += MessageUtil::k_HEADER_LENGTH;
        if (!d_url.empty()) {
            p = WireBytes::putPadded(p, d_url.data(), int(d_url.size()));
        }
        p = WireBytes::copyData(p, *d_options_p);
        WireBytes::copyPayloads(p, *d_payloads_p);
    }
};

// The small message of `fields` gathered on the stack and appended to
// `*out` (emptied), for a factory whose buffers are smaller than the
// message.  Out of line, the fields a copy: the room taken in the usual
// case needs no gathering area, and its fields stay in registers.
[[gnu::noinline]] void appendGathered(kuwb::Blob *out, MessageFields fields)
{
    unsigned char bytes[MessageUtil::k_HEADER_LENGTH + 4 * 255
                        + 2 * WireBytes::k_COPY_LIMIT];
    fields.write(bytes);
    kuwb::BlobUtil::appendBytes(out, reinterpret_cast<char *>(bytes),
                                int(fields.d_length));
}

// A large message: the header, the URL, a small options area and a small
// first piece of the payloads (an element header before a shared content)
// go into one buffer together, the rest is shared.  The scratch areas a
// writer reuses then keep their own buffers unshared, so that the next
// message writes into them again instead of taking new ones, and the
// message holds fewer buffers.  Out of line: its gathering area and the
// registers it needs stay out of the small message's path.
[[gnu::noinline]] void buildLargeMessage(kuwb::Blob          *out,
                                         const MessageFields &message)
{
    const kuwb::Blob &options  = *message.d_options_p;
    const kuwb::Blob &payloads = *message.d_payloads_p;
    out->removeAll();
    const bool copyOptions = options.length() <= WireBytes::k_COPY_LIMIT;
    const int  payloadHead = copyOptions ? copiedHeadLength(payloads) : 0;
    const int  urlLength   = static_cast<int>(message.d_url.size());
    FlatWriter flat(out, MessageUtil::k_HEADER_LENGTH
                             + WireBytes::paddedWords(urlLength) * 4
                             + (copyOptions ? options.length() : 0)
                             + payloadHead);
    message.putHeader(flat.take(MessageUtil::k_HEADER_LENGTH));
    if (urlLength > 0) {
        flat.addPadded(message.d_url.data(), urlLength);
    }
    if (copyOptions) {
        // Within the writer's capacity: the URL, options and head are each
        // at most about 1 KiB.
        flat.add(options);
        if (payloadHead > 0) {
            flat.add(payloads.buffer(0).data(), payloadHead);
        }
        flat.finish();
    }
    else {
        flat.finish();
        kuwb::BlobUtil::append(out, options);
    }
    kuwb::BlobUtil::append(out, payloads, payloadHead,
                           payloads.length() - payloadHead);
}

}  // namespace

const char *const MessageUtil::k_REQUEST_FLAG_NAMES[3] = {
    "NEW_SESSION", "ONE_WAY", "RETRYABLE"};
const char *const MessageUtil::k_RESPONSE_FLAG_NAMES[2] = {"FINAL",
                                                           "CLOSE_SESSION"};
const char *const MessageUtil::k_CANCEL_RESPONSE_FLAG_NAMES[1] = {"RETRYABLE"};

int MessageUtil::buildMessageChecked(kuwb::Blob       *out,
                                     std::uint8_t      opcode,
                                     std::uint32_t     sessionId,
                                     std::uint32_t     requestId,
                                     std::string_view  url,
                                     std::uint8_t      status,
                                     std::uint16_t     flags,
                                     const kuwb::Blob &options,
                                     const kuwb::Blob &payloads)
{
    if (url.size() > std::size_t(k_MAX_URL_LENGTH)) {
        return k_URL_TOO_LONG;
    }
    if (options.length() % 4 != 0 || payloads.length() % 4 != 0) {
        return k_BAD_LENGTH;
    }
    const int optionWords = options.length() / 4;
    if (optionWords > k_MAX_OPTION_WORDS) {
        return k_OPTIONS_TOO_LARGE;
    }
    const int urlWords = WireBytes::paddedWords(static_cast<int>(url.size()));
    // Made where each path needs them: the large path takes their address,
    // which made the small one keep them in memory too.
    const auto fields = [&] {
        return MessageFields{
            std::uint32_t(optionWords + urlWords + payloads.length() / 4) * 4
                + k_HEADER_LENGTH,
            opcode,
            optionWords,
            sessionId,
            requestId,
            urlWords > 0 ? std::uint8_t(urlWords) : status,
            flags,
            url,
            &options,
            &payloads};
    };
    if (options.length() + payloads.length() > 2 * WireBytes::k_COPY_LIMIT) {
        buildLargeMessage(out, fields());
        return 0;
    }
    const MessageFields message = fields();
    // A small message goes into one buffer of its own.  A blob that is
    // filled again (a writer's message blob, its last message shared onto
    // a link's chain) keeps the rest of that buffer as room only it holds,
    // and the next message that fits goes there: no buffer taken and let go
    // per message, and a chain of such messages lies back to back in
    // memory.  A blob filled once stays as before.
    const int  length = int(message.d_length);
    const bool again =
        out->numBuffers() > 0 && out != &options && out != &payloads;
    if (char *room = again ? out->takeRoomAsData(length) : nullptr) {
        // The message is all of the blob and of its one buffer, the rest of
        // the room kept after it: nothing for keepRoomAfterData to do.
        message.write(reinterpret_cast<unsigned char *>(room));
        return 0;
    }
    out->removeAll();
    if (char *room = FlatWriter::openRoom(out, length)) {
        message.write(reinterpret_cast<unsigned char *>(room));
    }
    else {
        appendGathered(out, fields());
    }
    if (again) {
        out->keepRoomAfterData();
    }
    return 0;
}

int MessageUtil::buildResponse(kuwb::Blob       *out,
                               std::uint32_t     sessionId,
                               std::uint32_t     requestId,
                               std::uint16_t     flags,
                               const kuwb::Blob &options,
                               const kuwb::Blob &payloads)
{
    return buildMessage(out, MessageHeader::e_RESPONSE, sessionId, requestId,
                        std::string_view(), MessageHeader::e_SUCCESS, flags,
                        options, payloads);
}

int MessageUtil::buildCancelRequest(kuwb::Blob   *out,
                                    std::uint32_t sessionId,
                                    std::uint32_t requestId)
{
    const kuwb::Blob none;
    return buildMessage(out, MessageHeader::e_CANCEL_REQUEST, sessionId,
                        requestId, std::string_view(), 0, 0, none, none);
}

int MessageUtil::buildCancelResponse(kuwb::Blob   *out,
                                     std::uint32_t sessionId,
                                     std::uint32_t requestId,
                                     std::uint8_t  status,
                                     std::uint16_t flags)
{
    const kuwb::Blob none;
    return buildMessage(out, MessageHeader::e_CANCEL_RESPONSE, sessionId,
                        requestId, std::string_view(), status, flags, none,
                        none);
}

int MessageUtil::appendPayloadChecked(kuwb::Blob       *area,
                                      std::uint8_t      type,
                                      const kuwb::Blob &content)
{
    // A payload that is large, in several buffers or beyond the room after
    // the area's data (the small one in the room is written in line).
    const int       n     = content.length();
    const long long words = (static_cast<long long>(n) + 12) / 4;
    appendElementInPieces(area, k_PAYLOAD_ELEMENT, std::uint32_t(words), type,
                          std::string_view(), content, true);
    return 0;
}

int MessageUtil::appendTypedPayload(kuwb::Blob       *area,
                                    std::string_view  contentType,
                                    const kuwb::Blob &content)
{
    return appendTypedElement(area, k_PAYLOAD_ELEMENT, contentType, content);
}

int MessageUtil::appendTypedOption(kuwb::Blob       *area,
                                   std::string_view  contentType,
                                   const kuwb::Blob &content)
{
    return appendTypedElement(area, k_OPTION_ELEMENT, contentType, content);
}

// appendOption for any option but a small one that fits the room after
// the data in one piece: the checks, then the option in pieces.
int MessageUtil::appendOptionChecked(kuwb::Blob   *area,
                                     std::uint8_t  type,
                                     const char   *bytes,
                                     int           length)
{
    if (length < 0 || type >= 128) {
        return k_BAD_LENGTH;
    }
    const long long longWords = (static_cast<long long>(length) + 8) / 4;
    if (longWords > k_MAX_OPTION_WORDS) {
        return k_OPTIONS_TOO_LARGE;
    }
    const int words = int(longWords);
    const int pad   = words * 4 - 4 - length;
    if (length <= WireBytes::k_COPY_LIMIT) {
        FlatWriter flat(area, words * 4);
        putElementHeader(flat.take(4), k_OPTION_ELEMENT, std::uint32_t(words),
                         type);
        flat.add(bytes, length);
        flat.addPad(pad);
        flat.finish();
        return 0;
    }
    unsigned char header[4];
    putElementHeader(header, k_OPTION_ELEMENT, std::uint32_t(words), type);
    kuwb::BlobUtil::appendBytes(area, reinterpret_cast<char *>(header), 4);
    kuwb::BlobUtil::appendBytes(area, bytes, length);
    kuwb::BlobUtil::appendBytes(area, WireBytes::k_PADS[pad], pad);
    return 0;
}

int MessageUtil::appendCancelReasonOption(kuwb::Blob *area,
                                          const char *bytes,
                                          int         length)
{
    return appendOption(area, 39, bytes, length);
}

int MessageUtil::addOption(kuwb::Blob *message, const kuwb::Blob &option)
{
    if (option.length() == 0) {
        return 0;
    }
    if (option.length() % 4 != 0) {
        return -1;
    }
    HeaderAccess header(*message);
    if (!header.bytes) {
        return -2;
    }
    unsigned char *h           = header.bytes;
    const int      urlWords    = h[4] == MessageHeader::e_REQUEST ? h[17] : 0;
    const int      optionWords = int(get16(h + 6));
    const long long offset =
        (static_cast<long long>(h[5]) + optionWords + urlWords) * 4;
    // A header that claims fewer than its 5 words would put the option
    // inside the fixed header, which is then written back over the
    // option's (shared) bytes.
    if (offset > message->length() || h[5] < k_HEADER_LENGTH / 4) {
        return -3;
    }
    const int added = option.length() / 4;
    if (optionWords + added > k_MAX_OPTION_WORDS) {
        return k_OPTIONS_TOO_LARGE;
    }
    WireBytes::put32(h, get32(h) + std::uint32_t(option.length()));
    WireBytes::put16(h + 6, unsigned(optionWords + added));
    kuwb::BlobUtil::insert(message, int(offset), option, option.length());
    const int rc = header.writeBack(message);
    return rc == 0 ? 0 : rc * 10 - 4;
}

int MessageUtil::setIds(kuwb::Blob   *message,
                        std::uint32_t sessionId,
                        std::uint32_t requestId)
{
    HeaderAccess header(*message);
    if (!header.bytes) {
        return -1;
    }
    WireBytes::put32(header.bytes + 8, sessionId);
    WireBytes::put32(header.bytes + 12, requestId);
    return header.writeBack(message) == 0 ? 0 : -2;
}

int MessageUtil::setUrl(kuwb::Blob              *message,
                        std::string_view         url,
                        kuwb::BlobBufferFactory *factory)
{
    if (message->length() < k_HEADER_LENGTH) {
        return -1;
    }
    unsigned char header[k_HEADER_LENGTH];
    kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(header), *message,
                            k_HEADER_LENGTH);
    if (header[4] != MessageHeader::e_REQUEST) {
        return -2;
    }
    if (url.size() > std::size_t(k_MAX_URL_LENGTH)) {
        return k_URL_TOO_LONG;
    }
    const int headerWords = header[5];
    const int oldUrlWords = header[17];
    const int oldLength   = (headerWords + oldUrlWords) * 4;
    if (headerWords < 5 || oldLength > message->length()) {
        return -3;
    }
    const int urlLength = static_cast<int>(url.size());
    const int urlWords  = WireBytes::paddedWords(urlLength);

    kemma::LocalSequentialAllocator<2048> arena;
    kuwb::Blob                            head(factory, &arena);
    header[17] = static_cast<unsigned char>(urlWords);
    WireBytes::put32(header, get32(header)
                                 + std::uint32_t((urlWords - oldUrlWords) * 4));
    kuwb::BlobUtil::appendBytes(&head, reinterpret_cast<char *>(header),
                                k_HEADER_LENGTH);
    if (headerWords > 5) {
        // Extra header words are kept as they are.
        char extra[(255 - 5) * 4];
        kuwb::BlobUtil::copyOut(extra, *message, k_HEADER_LENGTH,
                                (headerWords - 5) * 4);
        kuwb::BlobUtil::appendBytes(&head, extra, (headerWords - 5) * 4);
    }
    if (urlWords > 0) {
        appendPadded(&head, url.data(), urlLength);
    }
    kuwb::BlobUtil::erase(message, 0, oldLength);
    kuwb::BlobUtil::insert(message, 0, head, head.length());
    return 0;
}

namespace {

// Whether `text` holds a 0 byte.  Text of 8 to 64 bytes (a URL, the usual
// case) is read 8 bytes at a time (the last 8 overlapping), without the
// library's call, which costs more than the scan; where the machine
// compares 16 bytes in one step, text of 16 bytes or more is read so, in
// a quarter of the steps.  Inline: a call costs about what the scan does.
[[gnu::always_inline]] inline bool holdsZeroByte(std::string_view text)
{
    const std::size_t n = text.size();
    if (n < 8 || n > 64) {
        return std::memchr(text.data(), 0, n) != nullptr;
    }
#if defined(__SSE2__)
    if (n >= 16) {
        const auto zeroLanes = [](const char *p) {
            return _mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                _mm_setzero_si128());
        };
        __m128i lanes = zeroLanes(text.data() + n - 16);
        for (std::size_t at = 0; at + 16 < n; at += 16) {
            lanes = _mm_or_si128(lanes, zeroLanes(text.data() + at));
        }
        return _mm_movemask_epi8(lanes) != 0;
    }
#endif
    const auto zeroBytes = [](const char *p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return (v - 0x0101010101010101u) & ~v & 0x8080808080808080u;
    };
    std::uint64_t found = zeroBytes(text.data() + n - 8);
    for (std::size_t at = 0; at + 8 < n; at += 8) {
        found |= zeroBytes(text.data() + at);
    }
    return found != 0;
}

// The fields every header holds, from its bytes `h`, of a message of
// `length` bytes whose header and URL take `headerWords` and `urlWords`.
[[gnu::always_inline]] inline void setFixedFields(MessageHeader       *out,
                                                  const unsigned char *h,
                                                  std::uint32_t        length,
                                                  int                  headerWords,
                                                  int                  urlWords)
{
    out->opcode       = h[4];
    out->optionWords  = static_cast<std::uint16_t>(get16(h + 6));
    out->sessionId    = get32(h + 8);
    out->requestId    = get32(h + 12);
    out->flags        = static_cast<std::uint16_t>(get16(h + 18));
    out->payloadWords = int(length / 4) - headerWords - urlWords
                        - out->optionWords;
}

// loadHeader, step by step; with `shareUrl` clear, the URL in one buffer
// is checked in place without sharing the buffer.  Out of line: the usual
// request takes loadSoundRequest, which then saves no register for this.
[[gnu::noinline]] int
parseHeader(MessageHeader *out, const kuwb::Blob &message, bool shareUrl)
{
    enum { k_HEADER_LENGTH = MessageUtil::k_HEADER_LENGTH };
    char                 scratch[k_HEADER_LENGTH];
    const unsigned char *h = headerBytes(scratch, message);
    if (!h) {
        return -1;
    }
    const std::uint32_t length = get32(h);
    if (length % 4 != 0) {
        return -2;
    }
    if (length != std::uint32_t(message.length())) {
        return -3;
    }
    out->reset();
    const int headerWords = h[5];
    int       urlWords    = 0;
    switch (h[4]) {
      case MessageHeader::e_REQUEST: {
        urlWords = h[17];
        const int urlEnd = (headerWords + urlWords) * 4;
        if (urlWords > 0 && urlEnd <= message.buffer(0).size()
            && urlEnd <= message.length()) {
            // The common case: header and URL in the first buffer.
            if (urlInPlace(out, message.buffer(0), headerWords * 4,
                           urlWords * 4, shareUrl) != 0) {
                return -35;
            }
            if (holdsZeroByte(out->url)) {
                return -6;
            }
            break;
        }
        moxu::BlobPosition start;
        int rc = moxu::BlobPositionUtil::checkedAdvance(
            &start, message, moxu::BlobPosition(), headerWords * 4);
        if (rc != 0) {
            return rc * 10 - 4;
        }
        if (urlWords > 0) {
            rc = readUrl(out, message, start, urlWords);
            if (rc != 0) {
                return rc * 10 - 5;
            }
            if (holdsZeroByte(out->url)) {
                return -6;
            }
        }
      } break;
      case MessageHeader::e_RESPONSE:
      case MessageHeader::e_CANCEL_RESPONSE:
        out->status = h[17];
        break;
      case MessageHeader::e_CANCEL_REQUEST:
        break;
      default:
        return -7;
    }
    setFixedFields(out, h, length, headerWords, urlWords);
    return 0;
}

// loadHeader for the usual message: a sound REQUEST whose header, the
// bytes `h` at the start of its first buffer `first`, and URL lie in that
// buffer.  Every field is written once, straight from the bytes, and true
// returned; for anything else false, with `*out` as it was, so that
// parseHeader gives every other outcome from the start.
[[gnu::always_inline]] inline bool loadSoundRequest(MessageHeader          *out,
                                                    const kuwb::Blob       &message,
                                                    const kuwb::BlobBuffer &first,
                                                    const unsigned char    *h)
{
    const std::uint32_t length      = get32(h);
    const int           headerWords = h[5];
    const int           urlWords    = h[17];
    const int           urlEnd      = (headerWords + urlWords) * 4;
    if (length % 4 != 0 || length != std::uint32_t(message.length()) || urlWords == 0
        || urlEnd > first.size() || urlEnd > message.length()) {
        return false;
    }
    const char *url  = first.data() + headerWords * 4;
    const int   n    = urlWords * 4;
    const int   size = paddedLength(url, n);
    if (size < 0 || holdsZeroByte(std::string_view(url, std::size_t(size)))) {
        return false;
    }
    setFixedFields(out, h, length, headerWords, urlWords);
    out->status    = 0;
    out->url       = std::string_view(url, std::size_t(size));
    out->urlBuffer = std::shared_ptr<const char>(first.buffer(), url);
    return true;
}

// loadHeader for the usual answer: a sound RESPONSE or CANCEL_RESPONSE
// whose header, the bytes `h`, lies in the first buffer.  Every field is
// written once, as parseHeader leaves them (no URL, no share), and true
// returned; for anything else false, with `*out` as it was.  An answer crosses the
// router twice, and the out-of-line parse with its reset of the header
// cost several times these few stores.
[[gnu::always_inline]] inline bool loadSoundAnswer(MessageHeader       *out,
                                                   const kuwb::Blob    &message,
                                                   const unsigned char *h)
{
    const std::uint32_t length = get32(h);
    if ((h[4] != MessageHeader::e_RESPONSE
         && h[4] != MessageHeader::e_CANCEL_RESPONSE)
        || length % 4 != 0 || length != std::uint32_t(message.length())) {
        return false;
    }
    setFixedFields(out, h, length, h[5], 0);
    out->status = h[17];
    out->url    = std::string_view();
    out->urlBuffer.reset();
    return true;
}

}  // namespace

// Starts on a cache line, as extractMessage does: a reader runs both per
// message, and how fast they went was seen to swing by a few percent with
// where the writers' code before them happened to end.
[[gnu::aligned(64)]] int MessageUtil::loadHeader(MessageHeader    *out,
                                                 const kuwb::Blob &message)
{
    // The header's place is checked once for both usual kinds: an answer
    // used to pay the request's checks before its own.
    if (message.length() >= k_HEADER_LENGTH && message.buffer(0).size() >= k_HEADER_LENGTH) {
        const kuwb::BlobBuffer &first = message.buffer(0);
        const unsigned char    *h     = reinterpret_cast<const unsigned char *>(first.data());
        if (h[4] == MessageHeader::e_REQUEST ? loadSoundRequest(out, message, first, h)
                                              : loadSoundAnswer(out, message, h)) {
            return 0;
        }
    }
    return parseHeader(out, message, true);
}

int MessageUtil::checkHeader(MessageHeader *out, const kuwb::Blob &message)
{
    const int rc = parseHeader(out, message, false);
    out->url     = std::string_view();
    out->urlBuffer.reset();
    return rc;
}

namespace {

// extractMessage step by step, for every outcome; out of line, so that the
// usual cut of a whole message whose length word lies in the first buffer
// saves no register for these steps.
[[gnu::noinline]] bool extractStepByStep(kuwb::Blob *message,
                                         int        *bytesNeeded,
                                         kuwb::Blob *input)
{
    // The move empties `*message` itself: only the other outcomes clear it
    // here, so that a message cut out is not emptied twice.
    if (input->length() < 4) {
        message->removeAll();
        *bytesNeeded = 4;
        return true;
    }
    // The length word is read where it lies unless it crosses buffers.
    unsigned char        word[4];
    const unsigned char *w = word;
    if (input->buffer(0).size() >= 4) {
        w = reinterpret_cast<const unsigned char *>(input->buffer(0).data());
    }
    else {
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(word), *input, 4);
    }
    const std::int32_t length = static_cast<std::int32_t>(get32(w));
    if (length < 4 || length > MessageUtil::k_MAX_MESSAGE_LENGTH) {
        message->removeAll();
        return false;
    }
    if (input->length() < length) {
        message->removeAll();
        *bytesNeeded = length;
        return true;
    }
    // Set before the move, so that nothing is kept across it.
    *bytesNeeded = 4;
    input->moveFrontData(message, length);
    return true;
}

}  // namespace

// Starts on a cache line (see loadHeader).
[[gnu::aligned(64)]] bool MessageUtil::extractMessage(kuwb::Blob *message,
                                 int        *bytesNeeded,
                                 kuwb::Blob *input)
{
    if (input->length() >= 4 && input->buffer(0).size() >= 4) {
        const std::int32_t length = static_cast<std::int32_t>(get32(
            reinterpret_cast<const unsigned char *>(input->buffer(0).data())));
        if (length >= 4 && length <= k_MAX_MESSAGE_LENGTH
            && input->length() >= length) {
            *bytesNeeded = 4;
            input->moveFrontData(message, length);
            return true;
        }
    }
    return extractStepByStep(message, bytesNeeded, input);
}

std::ostream &MessageUtil::printOpcode(std::ostream &stream, int opcode)
{
    switch (opcode) {
      case MessageHeader::e_REQUEST:         return stream << "REQUEST";
      case MessageHeader::e_RESPONSE:        return stream << "RESPONSE";
      case MessageHeader::e_CANCEL_REQUEST:  return stream << "CANCEL_REQUEST";
      case MessageHeader::e_CANCEL_RESPONSE: return stream << "CANCEL_RESPONSE";
    }
    return stream << "UNKNOWN OPCODE";
}

std::ostream &MessageUtil::printResponseStatus(std::ostream &stream,
                                               int           status)
{
    static const char *const k_NAMES[] = {"SUCCESS", "SERVICE_NOT_FOUND",
                                          "SERVICE_UNRESPONSIVE"};
    return stream << (status >= 0 && status < 3 ? k_NAMES[status]
                                                : "UNKNOWN RESPONSE STATUS");
}

std::ostream &MessageUtil::printCancelResponseStatus(std::ostream &stream,
                                                     int           status)
{
    static const char *const k_NAMES[] = {
        "SESSION_CLOSED",    "REQUEST_CANCELLED", "INVALID_SESSION",
        "INVALID_REQUEST",   "SERVICE_NOT_FOUND", "TOO_MANY_REQUESTS",
        "TIMEOUT"};
    return stream << (status >= 0 && status < 7
                          ? k_NAMES[status]
                          : "UNKNOWN CANCEL RESPONSE STATUS");
}

std::ostream &MessageUtil::printFlags(std::ostream      &stream,
                                      unsigned           flags,
                                      const char *const *names,
                                      int                count)
{
    bool first = true;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(flags & (1u << bit))) {
            continue;
        }
        if (!first) {
            stream << '|';
        }
        first = false;
        if (bit < count) {
            stream << names[bit];
        }
        else {
            stream << "BadFlag(Bit " << bit << ")";
        }
    }
    return stream;
}

namespace {

// The hex dump of an element's content.
void dumpContent(std::ostream          &stream,
                 const kuwb::Blob      &message,
                 moxu::BlobPosition     position,
                 int                    length)
{
    int offset = 0;
    if (length > 0
        && moxu::BlobPositionUtil::offset(&offset, message, position) == 0) {
        kuwb::BlobUtil::hexDump(stream, message, offset, length);
    }
}

// What the first line of a message says for each opcode: its label, then
// the url (a request) or the status (the responses), then the flags after
// their lead words (never for a cancel request).
struct OpcodeLine {
    int                d_opcode;
    const char        *d_label;
    bool               d_printsUrl;
    std::ostream     &(*d_printStatus)(std::ostream &, int);
    const char        *d_flagsLead;
    const char *const *d_flagNames;
    int                d_numFlagNames;
};

const OpcodeLine k_OPCODE_LINES[] = {
    {MessageHeader::e_REQUEST, "Request for: ", true, nullptr,
     " with flags: ", MessageUtil::k_REQUEST_FLAG_NAMES, 3},
    {MessageHeader::e_RESPONSE, "Response with status: ", false,
     &MessageUtil::printResponseStatus, " and flags: ",
     MessageUtil::k_RESPONSE_FLAG_NAMES, 2},
    {MessageHeader::e_CANCEL_REQUEST, "Cancel request", false, nullptr, "",
     nullptr, 0},
    {MessageHeader::e_CANCEL_RESPONSE, "Cancel response with status: ", false,
     &MessageUtil::printCancelResponseStatus, " and flags: ",
     MessageUtil::k_CANCEL_RESPONSE_FLAG_NAMES, 1}};

// The line of `opcode`, or null for an opcode without one.
const OpcodeLine *opcodeLine(int opcode)
{
    for (const OpcodeLine &line : k_OPCODE_LINES) {
        if (line.d_opcode == opcode) {
            return &line;
        }
    }
    return nullptr;
}

void printOption(std::ostream     &stream,
                 const kuwb::Blob &message,
                 OptionsIterator  *it)
{
    const int typeByte = it->typeByte();
    stream << "Option (type: " << (typeByte >= 128 ? -1 : typeByte) << ' ';
    if (typeByte >= 128) {
        char             buffer[512];
        std::string_view name;
        if (it->contentType(&name, buffer, sizeof buffer) == 0) {
            stream << name;
        }
        stream << "):";
    }
    else {
        const ContentTypeUtil::Row *row =
            ContentTypeUtil::nameForOptionType(typeByte);
        switch (row ? typeByte : -1) {
          case ContentTypeUtil::e_USER_ID:
            it->loadValue();
            stream << "UserId: " << " UUID: " << it->uuid()
                   << ", SN: " << it->sn() << ", customer: " << it->customer()
                   << ", firm: " << it->firm() << ", tuid: " << it->tuid()
                   << ", department: " << it->department()
                   << ", terminalCustomer: " << it->terminalCustomer()
                   << "):";
            break;
          case ContentTypeUtil::e_LUW:
            it->loadValue();
            stream << "Luw: " << it->luw() << "):";
            break;
          case ContentTypeUtil::e_TIMEOUT:
            it->loadValue();
            stream << "Timeout: Seconds: " << it->timeoutSeconds() << "):";
            break;
          case -1:
            stream << "UNKNOWN):";
            break;
          default:
            stream << row->label;
        }
    }
    stream << "\n";
    dumpContent(stream, message, it->contentPosition(),
                it->contentLength());
}

}  // namespace

std::ostream &MessageUtil::print(std::ostream     &stream,
                                 const kuwb::Blob &message,
                                 int               verbose)
{
    MessageHeader header;
    const int     rc = loadHeader(&header, message);
    if (rc != 0) {
        stream << "Bad header(" << rc << ")\n";
        return moxu::BlobPositionUtil::printRange(stream, message, 1024);
    }
    const OpcodeLine *line = opcodeLine(header.opcode);
    if (!line) {
        return stream << "Bad opcode(" << int(header.opcode) << ")";
    }
    stream << line->d_label;
    if (line->d_printsUrl) {
        stream << header.url;
    }
    if (line->d_printStatus) {
        line->d_printStatus(stream, header.status);
    }
    if (line->d_numFlagNames > 0 && header.flags) {
        stream << line->d_flagsLead;
        printFlags(stream, header.flags, line->d_flagNames,
                   line->d_numFlagNames);
    }
    stream << ".  SessionId: " << header.sessionId
           << ", RequestId: " << header.requestId;
    if (!verbose) {
        return stream << ", Options length: " << header.optionWords * 4
                      << ", Payload length: "
                      << static_cast<long long>(header.payloadWords) * 4;
    }
    stream << "\n";
    OptionsIterator options;
    if (options.init(message, header) == 0) {
        for (bool more = options.hasCurrent(); more; more = options.next()) {
            printOption(stream, message, &options);
        }
    }
    PayloadIterator payloads;
    if (payloads.init(message, header) == 0) {
        for (bool more = payloads.hasCurrent(); more; more = payloads.next()) {
            stream << "Payload:" << "\n";
            dumpContent(stream, message, payloads.contentPosition(),
                        payloads.contentLength());
        }
    }
    return stream;
}

}  // namespace wybp
