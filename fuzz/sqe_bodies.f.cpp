// The message-bus body reader over fuzzed bytes: the first byte picks the
// packet type, and with it one of the eight bodies the client reads
// (CONNECT_RSP, SUBSCRIBE_RSP and RESUBSCRIBE_RSP, UNSUBSCRIBE_RSP, the
// client command, ERROR_ADVISORY, ELECT_RSP, ACKED_PUBLISH_RSP,
// SERVICEOPEN_RSP); the rest is the body, read from a blob of small buffers
// behind a stand-in header.  Checks: the reader returns 0 or 2, with an
// empty diagnostic text exactly on success; what reads prints in both
// modes and, written again with the profile's settings, reads back to a
// value that prints the same and writes the same octets.

#include <sqep_bodycodec.h>

#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <sstream>
#include <string>

namespace fuzz_sqe_bodies {

namespace {

constexpr int k_HEADER = 8;

// Reads `bytes` as a TYPE body behind a stand-in header; checks the result
// code against the diagnostic text.
template <class TYPE>
int readBody(TYPE *value, const std::string &bytes)
{
    kuwb::PooledBlobBufferFactory factory(16);  // elements cross buffers
    kuwb::Blob                    blob(&factory);
    const std::string             packet = std::string(k_HEADER, 'h') + bytes;
    kuwb::BlobUtil::appendBytes(&blob, packet.data(), int(packet.size()));
    std::pmr::string text;
    const int rc = sqep::BodyCodec::decode(value, blob, k_HEADER, &text);
    FUZZ_CHECK(rc == 0 || rc == 2);
    FUZZ_CHECK((rc == 0) == text.empty());
    return rc;
}

// The octets of `value` written with the profile's settings.
template <class TYPE>
std::string writeBody(const TYPE &value)
{
    const kofber::BerEncoderOptions options =
        sqep::BodyCodec::encoderOptions();
    kofber::BerEncoder encoder(&options);
    std::stringbuf     out;
    FUZZ_CHECK(0 == encoder.encode(&out, value));
    FUZZ_CHECK(encoder.loggedMessages().empty());
    return out.str();
}

template <class TYPE>
std::string printed(const TYPE &value, int level, int spacesPerLevel)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

// The codec writes -0.0 as +0.0: the one value of these bodies that it
// does not keep.
template <class TYPE>
void normalise(TYPE *)
{
}

void normalise(sqep_brokermsg::ConnectResponse *value)
{
    for (double *rate : {&value->maxMessageRate(), &value->maxDataRate()}) {
        if (*rate == 0.0) {
            *rate = 0.0;
        }
    }
}

template <class TYPE>
void check(const std::string &bytes)
{
    TYPE value;
    if (readBody(&value, bytes) != 0) {
        return;
    }
    FUZZ_CHECK(printed(value, 0, -1).starts_with("["));
    FUZZ_CHECK(printed(value, 1, 4).starts_with("    ["));

    const std::string written = writeBody(value);
    TYPE              back;
    FUZZ_CHECK(0 == readBody(&back, written));
    normalise(&value);
    // Text rather than equality: a NaN prints alike but never compares
    // equal.
    FUZZ_CHECK(printed(back, 0, -1) == printed(value, 0, -1));
    FUZZ_CHECK(writeBody(back) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace sqep_brokermsg;
    // The packet types of the bodies the client reads.
    static const int k_TYPES[] = {2, 6, 8, 10, 14, 19, 23, 31, 33};

    FuzzInput         in(data, size);
    const int         type  = k_TYPES[in.takeByte() % 9];
    const std::string bytes = in.takeRest();
    switch (type) {
      case 2:  check<ConnectResponse>(bytes); break;
      case 6:
      case 8:  check<SubscribeResponse>(bytes); break;
      case 10: check<UnsubscribeResponse>(bytes); break;
      case 14: check<ClientCommand>(bytes); break;
      case 19: check<ErrorAdvisory>(bytes); break;
      case 23: check<ElectResponse>(bytes); break;
      case 31: check<AckedPublishResponse>(bytes); break;
      default: check<ServiceOpenResponse>(bytes); break;
    }
    return 0;
}

}  // namespace fuzz_sqe_bodies
