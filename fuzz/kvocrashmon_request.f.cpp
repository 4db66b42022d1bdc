// The crash monitor's registration-request decoder and validity check on
// any bytes (0 to 64 expected from the pipe): only a 28-byte message
// decodes; a decoded request encodes back to the same bytes; the check
// accepts exactly version 3, tag 1, the peer's non-zero pid and a non-zero
// block address, whatever the reserved words hold.  The first four bytes
// choose the peer pid, the rest is the message.

#include <fuzz_input.h>

#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>

#include <cstdint>
#include <cstring>

namespace fuzz_kvocrashmon_request {

namespace {

typedef kvocrashmon::vibc::CrashMonProtocolUtil Util;

std::uint32_t wordAt(const std::uint8_t *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    const std::uint32_t peer    = wordAt(data);
    const std::uint8_t *message = data + 4;
    const std::size_t   length  = size - 4;

    kvocrashmon::vibc::CrashMonRequest request;
    const int rc = Util::decodeRequest(&request, message, length);
    FUZZ_CHECK((0 == rc) == (Util::k_MESSAGE_SIZE == length));
    if (0 != rc) {
        return 0;
    }
    unsigned char again[Util::k_MESSAGE_SIZE];
    Util::encodeRequest(again, request);
    FUZZ_CHECK(0 == std::memcmp(again, message, sizeof again));

    const bool expected = 3 == wordAt(message) && 1 == wordAt(message + 4) && 0 != wordAt(message + 8) &&
                          peer == wordAt(message + 8) && 0 != wordAt(message + 12);
    FUZZ_CHECK(expected == Util::isValidRequest(request, peer));
    return 0;
}

}  // namespace fuzz_kvocrashmon_request
