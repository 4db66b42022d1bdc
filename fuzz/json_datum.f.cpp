// The JSON reader into a datum (kemd::DatumJsonUtil), from a string and
// from a stream buffer, and its round trip: whatever decodes must encode
// (a decoded datum holds only finite doubles, strings, booleans, nulls,
// arrays and maps, which all have a JSON form), the text must decode
// again, and encoding that second datum must give the same text (numbers
// are written with 15 significant digits, so the first encoding may round,
// but never the second).  Everything allocated is given back.

#include <fuzz_input.h>

#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void checkRoundTrip(const kemd::ManagedDatum &decoded, kyrma::Allocator *allocator)
{
    std::string first;
    FUZZ_CHECK(0 == kemd::DatumJsonUtil::encodeToString(&first, decoded.datum()));

    kemd::ManagedDatum again(allocator);
    FUZZ_CHECK(0 == kemd::DatumJsonUtil::decodeFromString(&again, first, allocator));

    std::string second;
    FUZZ_CHECK(0 == kemd::DatumJsonUtil::encodeToString(&second, again.datum()));
    FUZZ_CHECK(first == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    kyrma::TestAllocator   allocator;
    {
        kemd::ManagedDatum fromString(&allocator);
        const int rc = kemd::DatumJsonUtil::decodeFromString(&fromString, text, &allocator);
        FUZZ_CHECK(rc <= 0 && rc >= kemd::DatumJsonUtil::k_TRAILING_TEXT);

        // The stream reader ends the input at a zero byte after the value,
        // the string reader does not: compare them on texts without one.
        if (!std::memchr(text.data(), 0, text.size())) {
            kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
            kemd::ManagedDatum         fromStream(&allocator);
            const int streamRc = kemd::DatumJsonUtil::decodeFromStream(&fromStream, &buffer, &allocator);
            FUZZ_CHECK(rc == streamRc);
            FUZZ_CHECK(fromString == fromStream);
        }
        if (0 == rc) {
            checkRoundTrip(fromString, &allocator);
        }
    }
    FUZZ_CHECK(0 == allocator.numBlocksInUse());
    FUZZ_CHECK(0 == allocator.numMismatches());
    return 0;
}
