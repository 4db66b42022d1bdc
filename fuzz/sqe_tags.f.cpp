// Tag building of a message-bus service: a service description made from
// the input (version, tags with names, ids and types), then a run of
// fuzzed tag settings by name and by id with fuzzed values.  Nothing may
// crash; every result is one the setters promise; the header stays well
// formed; a tag that was set reads back with the value given.

#include <sqei_serviceimpl.h>

#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgservice.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>


#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_sqe_tags {
namespace {

void quietLogs()
{
    fuzz_quietlogging::start();
}

namespace msg = sqep_brokermsg;
using sqep::ProtocolUtil;

// Six names for up to eight tags, one of them empty, so a description can repeat a name and a step
// can ask for a name the service lacks.
const char *const k_NAMES[] = {"a", "b", "sym", "venue", "", "x"};

// Reads the tag's bytes as a big-endian integer of its stored length. Bytes FF FE with length 2
// make 65534, then -2 as a signed value; a single byte FF stays 255, since one-byte kinds are read
// unsigned.
std::int64_t readBack(const char *header, int index)
{
    const char *data   = ProtocolUtil::tagData(header, index);
    const int   length = ProtocolUtil::tagLength(header, index);
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = value << 8 | std::uint8_t(data[i]);
    }
    // Sign-extend the kinds that are signed.
    if (length == 2) {
        return std::int16_t(value);
    }
    if (length == 4) {
        return std::int32_t(value);
    }
    return std::int64_t(value);
}

// Whether `header` passes the reader's checks of a received header.
bool wellFormed(kuwb::BlobBufferFactory *factory, const sqep::TopicBuffer &t)
{
    // Only headerLength() bytes go into the blob, so the reader cannot lean on anything in the
    // topic buffer beyond the header.
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, t.data(), t.headerLength());
    char copy[ProtocolUtil::k_HEADER_BUFFER_SIZE];
    return ProtocolUtil::readMessageHeader(copy, blob, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    quietLogs();
    FuzzInput               in(data, size);
    msg::ServiceDescription description;
    description.serviceHeader().name()         = "svc";
    // These ranges need not all be usable: initHeader may refuse the description, and that answer
    // is checked below.
    description.serviceHeader().id()           = in.takeInRange(0, 1 << 20);
    description.serviceHeader().majorVersion() = in.takeInRange(0, 70);
    description.serviceHeader().minorVersion() = in.takeInRange(0, 1100);
    const int numTags                          = in.takeInRange(0, 8);
    for (int i = 0; i < numTags; ++i) {
        msg::TagDescription &tag =
            description.tagsDescription().tags().emplace_back();
        tag.name() = k_NAMES[in.takeInRange(0, 5)];
        // Ids here reach 600, but the setters by id below draw only 0 to 255, so a tag with a
        // larger id can be reached by name alone.
        tag.id()   = in.takeInRange(0, 600);
        tag.type() = msg::TagType::Value(in.takeInRange(0, 5));
    }
    const sqei::ServiceImpl service(description, in.takeInRange(0, 7));

    kuwb::PooledBlobBufferFactory factory(512);
    sqep::TopicBuffer             header;
    const int                     init = service.initHeader(&header);
    FUZZ_CHECK(0 == init || 1 == init);
    // A refused description must leave the header invalid, and there is then nothing to set tags
    // on.
    if (1 == init) {
        FUZZ_CHECK(!header.isValid());
        return 0;
    }
    FUZZ_CHECK(header.isValid());
    for (int step = 0; step < 80 && in.remaining() > 0; ++step) {
        const int         how  = in.takeInRange(0, 4);
        const std::string name = k_NAMES[in.takeInRange(0, 5)];
        const int         id   = in.takeInRange(0, 255);
        int               rc   = 0;
        // Holds for the three setters by name; the two by id replace it with the drawn id, so the
        // read-back looks up the tag that was really set.
        int               tag  = service.tagId(name);
        std::int64_t      value = 0;
        std::string       bytes;
        switch (how) {
          case 0:
            // The cast picks the 32-bit overload of setTag, while `value` keeps the number in 64
            // bits for the comparison.
            value = std::int32_t(in.takeIntegral<std::uint32_t>());
            rc    = service.setTag(&header, name, std::int32_t(value));
            break;
          case 1:
            value = std::int64_t(in.takeIntegral<std::uint64_t>());
            rc    = service.setTag(&header, name, value);
            break;
          case 2:
            // Up to 300 bytes are drawn, more than the 255 that all tag data may take, so
            // oversized values are tried too.
            bytes = in.takeBytes(in.takeInRange(0, 300));
            rc    = service.setTag(&header, name, std::string_view(bytes));
            break;
          case 3:
            tag   = id;
            // The right shift keeps the sign and varies the magnitude: a shift of 56 leaves -128
            // to 127, a shift of 63 leaves 0 or -1.
            value = std::int64_t(in.takeIntegral<std::uint64_t>()) >>
                    in.takeInRange(0, 63);
            rc    = service.setIntegerTagById(&header, id, value);
            break;
          default:
            tag   = id;
            bytes = in.takeBytes(in.takeInRange(0, 300));
            rc    = service.setBytesTagById(&header, id, bytes);
            break;
        }
        FUZZ_CHECK(rc == 0 || rc == 1 || rc == 2 || rc == 4 || rc == -1 ||
                   rc == -2);
        FUZZ_CHECK(header.numTags() <= 63);
        FUZZ_CHECK(ProtocolUtil::tagDataLength(header.data()) <= 255);
        // Checked before the result is looked at, because a refused setting must also leave a
        // header that can be read; later steps go on using it.
        FUZZ_CHECK(wellFormed(&factory, header));
        if (0 != rc) {
            continue;
        }
        const int index = ProtocolUtil::findTag(header.data(), tag);
        FUZZ_CHECK(index >= 0);
        const int kind = service.tagKind(tag);
        // True for cases 2 and 4, the byte values, which only a tag of kind 6 may accept.
        if (how >= 2 && how != 3) {
            FUZZ_CHECK(6 == kind);
            FUZZ_CHECK(bytes ==
                       std::string(ProtocolUtil::tagData(header.data(), index),
                                   ProtocolUtil::tagLength(header.data(),
                                                           index)));
        }
        else {
            FUZZ_CHECK(kind >= 2 && kind <= 5);
            // A setter must refuse a number that does not fit. If 300 were cut to one byte, it
            // would read back as 44 and fail here.
            FUZZ_CHECK(value == readBack(header.data(), index));
        }
    }
    return 0;
}

}  // namespace fuzz_sqe_tags
