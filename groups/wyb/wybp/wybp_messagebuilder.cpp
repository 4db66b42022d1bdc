#include <wybp_messagebuilder.h>

#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <cstring>

namespace wybp {
namespace {

// Entry p holds the pad count p in each of its bytes.
const char k_PADS[5][4] = {{0, 0, 0, 0},
                           {1, 1, 1, 1},
                           {2, 2, 2, 2},
                           {3, 3, 3, 3},
                           {4, 4, 4, 4}};

// Contents up to this many bytes are copied rather than shared: below it,
// taking and counting shared slices (and a fresh buffer for the bytes after
// them) costs more than copying the bytes.
const int k_COPY_LIMIT = 1024;

// Words of a padded item of `n` bytes; 0 when `n` is 0 and the item is
// left out entirely.
int paddedWords(int n)
{
    return n == 0 ? 0 : (n + 4) / 4;
}

void put16(unsigned char *p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

void put32(unsigned char *p, std::uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// The length and option-word fields of a finished header.
void patchHeader(unsigned char *header, int length, long long optionWords)
{
    put32(header, std::uint32_t(length));
    put16(header + 6, unsigned(optionWords));
}

}  // namespace

MessageBuilder::MessageBuilder(kuwb::Blob *out)
: d_out_p(out)
, d_staged(0)
, d_building(false)
, d_hasPayload(false)
, d_start(0)
, d_headerStaged(-1)
, d_header_p(nullptr)
, d_optionWords(0)
{
}

MessageBuilder::~MessageBuilder()
{
    abandon();
    flush();
}

int MessageBuilder::written() const
{
    return d_out_p->length() + d_staged;
}

void MessageBuilder::flush()
{
    if (d_staged == 0) {
        return;
    }
    kuwb::BlobUtil::appendBytes(d_out_p, d_staging, d_staged);
    d_staged = 0;
    if (d_headerStaged >= 0) {
        d_headerStaged = -1;
        locateHeader();
    }
}

void MessageBuilder::locateHeader()
{
    // The header went out with the first flush of its message, so it lies
    // in one of the last buffers: walk back from the last.
    d_header_p             = nullptr;
    const kuwb::Blob &out  = *d_out_p;
    const int         end  = d_start + MessageUtil::k_HEADER_LENGTH;
    if (end > out.length()) {
        return;  // a failing factory left the blob short (already reported)
    }
    int index = out.numDataBuffers() - 1;
    int pre   = out.length() - out.lastDataBufferLength();
    while (d_start < pre) {
        --index;
        pre -= out.buffer(index).size();
    }
    const int inBuffer = index == out.numDataBuffers() - 1
                             ? out.lastDataBufferLength()
                             : out.buffer(index).size();
    if (end <= pre + inBuffer) {
        // The blob's own bytes, written above: its writer may change them.
        d_header_p = reinterpret_cast<unsigned char *>(
            out.buffer(index).data() + (d_start - pre));
    }
}

void MessageBuilder::write(const void *bytes, int n)
{
    if (n > k_STAGING - d_staged) {
        flush();
        if (n > k_STAGING) {
            kuwb::BlobUtil::appendBytes(d_out_p,
                                        static_cast<const char *>(bytes), n);
            return;
        }
    }
    std::memcpy(d_staging + d_staged, bytes, std::size_t(n));
    d_staged += n;
}

void MessageBuilder::writePad(int n, bool padEmpty)
{
    if (n > 0 || padEmpty) {
        const int pad = (n + 4) / 4 * 4 - n;
        write(k_PADS[pad], pad);
    }
}

void MessageBuilder::writeContent(const kuwb::Blob &content)
{
    if (content.length() <= k_COPY_LIMIT) {
        int left = content.length();
        for (int i = 0; left > 0; ++i) {
            const kuwb::BlobBuffer &buffer = content.buffer(i);
            const int n = left < buffer.size() ? left : buffer.size();
            write(buffer.data(), n);
            left -= n;
        }
        return;
    }
    flush();
    kuwb::BlobUtil::append(d_out_p, content);
}

void MessageBuilder::writeElement(const unsigned char *header,
                                  int                  headerLength,
                                  std::string_view     contentType,
                                  const kuwb::Blob    &content,
                                  bool                 padEmpty)
{
    write(header, headerLength);
    const int typeLength = static_cast<int>(contentType.size());
    if (typeLength > 0) {
        write(contentType.data(), typeLength);
        writePad(typeLength, false);
    }
    writeContent(content);
    writePad(content.length(), padEmpty);
}

bool MessageBuilder::optionsFit(long long words) const
{
    return !d_building
           || d_optionWords + words <= MessageUtil::k_MAX_OPTION_WORDS;
}

int MessageBuilder::start(std::uint8_t     opcode,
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
    const int urlWords  = paddedWords(urlLength);
    // Header and URL are gathered together, so that the header is written
    // in place when the message is finished.
    if (MessageUtil::k_HEADER_LENGTH + urlWords * 4 > k_STAGING - d_staged) {
        flush();
    }
    unsigned char header[MessageUtil::k_HEADER_LENGTH] = {};
    header[4]  = opcode;
    header[5]  = MessageUtil::k_HEADER_LENGTH / 4;
    put32(header + 8, sessionId);
    put32(header + 12, requestId);
    header[17] = urlWords > 0 ? std::uint8_t(urlWords) : status;
    put16(header + 18, flags);

    d_start        = written();
    d_headerStaged = d_staged;
    d_header_p     = nullptr;
    d_optionWords  = 0;
    d_hasPayload   = false;
    d_building     = true;
    write(header, MessageUtil::k_HEADER_LENGTH);
    if (urlWords > 0) {
        write(url.data(), urlLength);
        writePad(urlLength, false);
    }
    return 0;
}

int MessageBuilder::addOption(std::uint8_t type, const char *bytes, int length)
{
    if (length < 0 || type >= 128) {
        return MessageUtil::k_BAD_LENGTH;
    }
    if (d_hasPayload) {
        return k_OPTION_AFTER_PAYLOAD;
    }
    const long long words = (static_cast<long long>(length) + 8) / 4;
    if (words > MessageUtil::k_MAX_OPTION_WORDS || !optionsFit(words)) {
        return MessageUtil::k_OPTIONS_TOO_LARGE;
    }
    unsigned char header[4];
    put16(header, unsigned(words));
    header[2] = 1;
    header[3] = type;
    write(header, 4);
    write(bytes, length);
    writePad(length, true);
    d_optionWords += words;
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
    if (d_hasPayload) {
        return k_OPTION_AFTER_PAYLOAD;
    }
    const int a     = paddedWords(static_cast<int>(contentType.size()));
    const int words = 1 + a + paddedWords(content.length());
    if (words > MessageUtil::k_MAX_OPTION_WORDS || !optionsFit(words)) {
        return MessageUtil::k_OPTIONS_TOO_LARGE;
    }
    unsigned char header[4];
    put16(header, unsigned(words));
    header[2] = 1;
    header[3] = static_cast<unsigned char>(128 + a);
    writeElement(header, 4, contentType, content, false);
    d_optionWords += words;
    return 0;
}

int MessageBuilder::addPayload(std::uint8_t type, const kuwb::Blob &content)
{
    const long long words = (static_cast<long long>(content.length()) + 12) / 4;
    unsigned char   header[8];
    put32(header, std::uint32_t(words));
    header[4] = 0;
    header[5] = 2;
    header[6] = 0;
    header[7] = type;
    writeElement(header, 8, std::string_view(), content, true);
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
    const int     a = paddedWords(static_cast<int>(contentType.size()));
    const int     d = paddedWords(content.length());
    unsigned char header[8];
    put32(header, std::uint32_t(2 + a + d));
    header[4] = 0;
    header[5] = 2;
    header[6] = 0;
    header[7] = static_cast<unsigned char>(128 + a);
    writeElement(header, 8, contentType, content, false);
    d_hasPayload = true;
    return 0;
}

int MessageBuilder::finish()
{
    if (!d_building) {
        return k_NOT_STARTED;
    }
    const int length = written() - d_start;
    if (d_headerStaged >= 0) {
        patchHeader(reinterpret_cast<unsigned char *>(d_staging
                                                      + d_headerStaged),
                    length, d_optionWords);
    }
    else if (d_header_p) {
        patchHeader(d_header_p, length, d_optionWords);
    }
    else {
        // The header crossed buffers: written back piece by piece.
        unsigned char header[8];
        patchHeader(header, length, d_optionWords);
        kuwb::BlobUtil::copyIn(d_out_p, d_start,
                               reinterpret_cast<char *>(header), 4);
        kuwb::BlobUtil::copyIn(d_out_p, d_start + 6,
                               reinterpret_cast<char *>(header + 6), 2);
    }
    d_building     = false;
    d_headerStaged = -1;
    flush();
    return 0;
}

void MessageBuilder::abandon()
{
    if (!d_building) {
        return;
    }
    d_building = false;
    if (d_headerStaged >= 0) {
        d_staged       = d_headerStaged;
        d_headerStaged = -1;
        return;
    }
    d_staged = 0;
    kuwb::BlobUtil::erase(d_out_p, d_start, d_out_p->length() - d_start);
}

}  // namespace wybp
