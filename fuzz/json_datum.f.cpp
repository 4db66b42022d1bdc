// The JSON reader into a datum (kemd::DatumJsonUtil), from a string and
// from a stream buffer, and its round trip: whatever decodes must encode
// (a decoded datum holds only finite doubles, strings, booleans, nulls,
// arrays and maps, which all have a JSON form), the text must decode
// again, and encoding that second datum must give the same text (numbers
// are written with 15 significant digits, so the first encoding may round,
// but never the second).  Everything allocated is given back.
//
// The string reader takes a one-pass way through texts held whole
// (kemd::DatumJsonTextReader) and leaves what that declines to the
// streaming reader: the one-pass reader alone either declines or gives
// exactly the streaming reader's value, down to the bits of every double,
// the order of every map and the blocks allocated; and the string reader
// gives the streaming reader's code and value on every text.

#include <fuzz_input.h>

#include <kemd_datumjsontextreader.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz_json_datum {

namespace {

// Whether `a` and `b` are the same value down to the bits of every double
// (the datum's equality takes -0 and +0 for equal).
bool identical(const kemd::Datum &a, const kemd::Datum &b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
      case kemd::Datum::e_DOUBLE: {
        const double  x = a.theDouble(), y = b.theDouble();
        std::uint64_t xBits, yBits;
        std::memcpy(&xBits, &x, sizeof x);
        std::memcpy(&yBits, &y, sizeof y);
        return xBits == yBits;
      }
      case kemd::Datum::e_ARRAY: {
        const kemd::DatumArrayRef x = a.theArray(), y = b.theArray();
        bool same = x.length() == y.length();
        for (int i = 0; same && i < x.length(); ++i) {
            same = identical(x[i], y[i]);
        }
        return same;
      }
      case kemd::Datum::e_MAP: {
        const kemd::DatumMapRef x = a.theMap(), y = b.theMap();
        bool same = x.size() == y.size();
        for (int i = 0; same && i < x.size(); ++i) {
            same = x[i].key() == y[i].key()
                && identical(x[i].value(), y[i].value());
        }
        return same;
      }
      default:
        return a == b;
    }
}

// The one-pass reader alone against the streaming reader's code
// `streamRc` and value `streamed` (made on `streamAllocator`).
void checkOnePass(std::string_view            text,
                  int                         streamRc,
                  const kemd::ManagedDatum   &streamed,
                  const kyrma::TestAllocator &streamAllocator)
{
    kyrma::TestAllocator allocator;
    kyrma::TestAllocator scratch;
    kemd::Datum          value = kemd::Datum::createInteger(7);
    const int            rc    = kemd::DatumJsonTextReader::read(
        &value, text, &allocator, &scratch);
    if (rc == 0) {
        FUZZ_CHECK(streamRc == 0);
        FUZZ_CHECK(identical(value, streamed.datum()));
        FUZZ_CHECK(allocator.allocationSizes()
                   == streamAllocator.allocationSizes());
        kemd::Datum::destroy(value, &allocator);
    }
    else {
        FUZZ_CHECK(rc == kemd::DatumJsonTextReader::k_DECLINED);
        FUZZ_CHECK(value.type() == kemd::Datum::e_INTEGER
                   && value.theInteger() == 7);
    }
    FUZZ_CHECK(0 == allocator.numBlocksInUse());
    FUZZ_CHECK(0 == scratch.numBlocksInUse());
}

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

        // The stream reader is the reference: the string reader gives its
        // code and value on every text, zero bytes included.
        kyrma::TestAllocator       streamAllocator;
        kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
        kemd::ManagedDatum         fromStream(&streamAllocator);
        const int streamRc = kemd::DatumJsonUtil::decodeFromStream(&fromStream, &buffer, &allocator);
        FUZZ_CHECK(rc == streamRc);
        FUZZ_CHECK(identical(fromString.datum(), fromStream.datum()));
        checkOnePass(text, streamRc, fromStream, streamAllocator);
        if (0 == rc) {
            checkRoundTrip(fromString, &allocator);
        }
    }
    FUZZ_CHECK(0 == allocator.numBlocksInUse());
    FUZZ_CHECK(0 == allocator.numMismatches());
    return 0;
}

}  // namespace fuzz_json_datum
