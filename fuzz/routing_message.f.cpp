// Byte streams cut into routing messages, each parsed, printed in both forms
// and walked with every option and payload accessor, on blobs of buffers of
// a size chosen by the input.  Checks what the framing and the parser
// promise: an extracted message is as long as its length word, a parsed
// header accounts for every word, content lies inside the message.  Each
// message is walked again from one buffer (the offset-arithmetic steps) and
// with the header loaded by the caller, and from buffers of mixed sizes:
// every walk tells the same.

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>


#include <fuzz_blobpieces.h>
#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_routing_message {

namespace {

int offsetOf(const kuwb::Blob &blob, moxu::BlobPosition position)
{
    int offset = -1;
    moxu::BlobPositionUtil::offset(&offset, blob, position);
    return offset;
}

// Starts a walk of `message` with ITERATOR (given its loaded `header` when
// not null), checks what every element must hold whatever its kind, and
// hands each element to `visit`, which writes what it reads to `trace`.
template <class ITERATOR, class VISIT>
void walkElements(std::ostream              &trace,
                  const kuwb::Blob          &message,
                  const wybp::MessageHeader *header,
                  const char                *label,
                  const VISIT               &visit)
{
    ITERATOR it;
    const int rc = header ? it.init(message, *header) : it.init(message);
    trace << label << ' ' << rc << '\n';
    if (rc != 0) {
        return;
    }
    int steps = 0;
    for (bool more = it.hasCurrent(); more; more = it.next()) {
        FUZZ_CHECK(++steps <= message.length() / 4);
        FUZZ_CHECK(it.contentLength() >= 0);
        FUZZ_CHECK(offsetOf(message, it.contentPosition())
                       + it.contentLength()
                   <= message.length());
        visit(it);
    }
}

void walkOptions(std::ostream              &trace,
                 const kuwb::Blob          &message,
                 const wybp::MessageHeader *header)
{
    walkElements<wybp::OptionsIterator>(
        trace, message, header, "options", [&](wybp::OptionsIterator &it) {
            trace << it.words() << ' ' << it.typeByte() << ' '
                  << it.contentLength() << ' '
                  << offsetOf(message, it.contentPosition());
            // A string that is not contiguous is copied only into a buffer
            // that holds it (else its length comes back), so only the walks
            // with a buffer for any string must agree.
            char             buffer[16], large[1024];
            std::string_view text;
            it.contentType(&text, buffer, sizeof buffer);
            text = std::string_view();  // a failure leaves it as it was
            trace << " ct " << it.contentType(&text, large, sizeof large) << ' '
                  << text;
            int kind = -1;
            trace << " type " << it.type(&kind) << ' ' << kind << '\n';
            if (kind == -1) {
                return;
            }
            if ((kind >= 33 && kind <= 37) || kind == 39) {
                it.loadValue();
                trace << it.uuid() << ' ' << it.sn() << ' ' << it.customer() << ' '
                      << it.firm() << ' ' << it.tuid() << ' '
                      << it.terminalCustomer() << ' ' << it.luw() << ' '
                      << it.tolmOverrides() << ' ' << it.department() << '\n';
                FUZZ_CHECK(it.department().size() <= 4);
            }
            if (kind == 34) {
                int rc = it.requestGroupId(&text, buffer, sizeof buffer);
                if (rc == 0) {
                    FUZZ_CHECK(int(text.size()) <= it.contentLength());
                }
                text = std::string_view();
                rc   = it.requestGroupId(&text, large, sizeof large);
                trace << "id " << rc << ' ' << text << '\n';
            }
        });
}

void walkPayloads(std::ostream              &trace,
                  const kuwb::Blob          &message,
                  const wybp::MessageHeader *header)
{
    walkElements<wybp::PayloadIterator>(
        trace, message, header, "payloads", [&](wybp::PayloadIterator &it) {
            char             buffer[600];
            std::string_view text;  // a failure leaves it empty
            trace << it.words() << ' ' << it.typeByte() << ' '
                  << it.contentLength() << ' '
                  << offsetOf(message, it.contentPosition()) << " ct "
                  << it.contentType(&text, buffer, sizeof buffer) << ' ' << text
                  << '\n';
        });
}

// The walks of `message`, given `header` when not null.
std::string walk(const kuwb::Blob &message, const wybp::MessageHeader *header)
{
    std::ostringstream trace;
    walkOptions(trace, message, header);
    walkPayloads(trace, message, header);
    return trace.str();
}

// Stops the run where a walk of the same bytes in other buffers (`how`)
// differs from the split walk, printing both first.
void checkSameWalk(const std::string &split, const std::string &other, const char *how)
{
    if (split != other) {
        std::fprintf(stderr, "split:\n%s\n%s:\n%s\n", split.c_str(), how, other.c_str());
    }
    FUZZ_CHECK(split == other);
}

// Cut points for a message of `length` bytes, buffers of mixed sizes (a
// few bytes, an element or two, a large first buffer with small ones after
// it) drawn from `seed`: the readers' views move from buffer to buffer, and
// an element lies whole in a later buffer or straddles two.
std::vector<int> mixedCuts(std::uint64_t seed, int length)
{
    static const int k_SIZES[] = {1, 3, 4, 5, 8, 12, 20, 24, 36, 64, 100, 257, 1030, 4096};
    std::vector<int> cuts;
    for (int at = 0;;) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const int size = k_SIZES[(seed >> 33) % std::size(k_SIZES)];
        at += size + int((seed >> 45) % 4);
        if (at >= length) {
            return cuts;
        }
        cuts.push_back(at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(1 + data[0] % 64);
    kuwb::PooledBlobBufferFactory whole(1 << 16);  // a message in one buffer
    kuwb::Blob                    input(&factory), message(&factory);
    kuwb::BlobUtil::appendBytes(&input, reinterpret_cast<const char *>(data + 1),
                                int(size - 1));

    // The strings reader on its own, at every word of the input.
    for (int words = 0; words < 3 && input.length() > 0; ++words) {
        char             buffer[8];
        std::string_view text;
        const int rc = wybp::ContentTypeUtil::loadString(
            &text, buffer, sizeof buffer, input, moxu::BlobPosition(), words);
        FUZZ_CHECK(rc != 0 || int(text.size()) <= words * 4);
    }

    int      needed   = 0;
    unsigned messages = 0;
    while (wybp::MessageUtil::extractMessage(&message, &needed, &input)) {
        if (message.length() == 0) {
            FUZZ_CHECK(needed > input.length());
            break;
        }
        unsigned char word[4];
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(word), message, 4);
        FUZZ_CHECK(message.length()
                   == int(std::uint32_t(word[0]) << 24 | word[1] << 16
                          | word[2] << 8 | word[3]));
        wybp::MessageHeader header;
        if (wybp::MessageUtil::loadHeader(&header, message) == 0) {
            FUZZ_CHECK(header.opcode >= 1 && header.opcode <= 4);
            FUZZ_CHECK(header.url.find('\0') == std::string_view::npos);
            FUZZ_CHECK(header.opcode == 1 || header.url.empty());
        }
        std::ostringstream out;
        wybp::MessageUtil::print(out, message, 0);
        wybp::MessageUtil::print(out, message, 1);
        const std::string split = walk(message, nullptr);

        // The same bytes in one buffer.
        kuwb::Blob flat(&whole);
        kuwb::BlobUtil::appendCopy(&flat, message);
        FUZZ_CHECK(flat.numDataBuffers() == 1);
        checkSameWalk(split, walk(flat, nullptr), "one buffer");
        wybp::MessageHeader checked;
        const int           rc = wybp::MessageUtil::loadHeader(&header, flat);
        FUZZ_CHECK(rc == wybp::MessageUtil::checkHeader(&checked, message));
        if (rc == 0) {
            FUZZ_CHECK(split == walk(flat, &header));
            FUZZ_CHECK(split == walk(message, &checked));
        }

        // The same bytes in buffers of mixed sizes, as a socket's reads
        // leave them.
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, message);
        const kuwb::Blob mixed = fuzz_blobpieces::cutInto(
            bytes, mixedCuts(data[0] * 1000003u + bytes.size() + ++messages, int(bytes.size())));
        wybp::MessageUtil::print(out, mixed, 0);
        checkSameWalk(split, walk(mixed, nullptr), "mixed");
        wybp::MessageHeader mixedHeader;
        FUZZ_CHECK(rc == wybp::MessageUtil::loadHeader(&mixedHeader, mixed));
        if (rc == 0) {
            FUZZ_CHECK(split == walk(mixed, &mixedHeader));
        }
    }
    return 0;
}

}  // namespace fuzz_routing_message
