// The payload reader over a whole routing message: the input is the
// message's bytes, held in small blob buffers.  Every payload the iterator
// reaches is decoded by `laze::HudMessageUtil::loadPayload`, and again from
// an independent copy of the payload's bytes (offset and length through
// the blob utilities) with the same content type: both must agree on
// success and on the value.

#include <laze_hudmessageutil.h>

#include <wybp_payloaditerator.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_blobposition.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_host_payload_iterator {

namespace {

std::string printed(const kemd::Datum &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Whether two decodings of the same bytes hold the same value.  Not by
// their printed forms: a binary prints the address of its block, which
// two decodings never share.  Not by equality alone: a NaN equals nothing,
// itself included.  A user-defined value still compares its pointer, so a
// decoder that hands out pointers into storage of its own fails here.
bool sameValue(const kemd::Datum &lhs, const kemd::Datum &rhs)
{
    if (lhs.type() != rhs.type()) {
        return false;
    }
    switch (lhs.type()) {
      case kemd::Datum::e_DOUBLE: {
        const double l = lhs.theDouble();
        const double r = rhs.theDouble();
        return std::memcmp(&l, &r, sizeof l) == 0;
      }
      case kemd::Datum::e_DECIMAL64:
        return printed(lhs) == printed(rhs);
      case kemd::Datum::e_ARRAY: {
        const kemd::DatumArrayRef l = lhs.theArray();
        const kemd::DatumArrayRef r = rhs.theArray();
        if (l.length() != r.length()) {
            return false;
        }
        for (int i = 0; i < l.length(); ++i) {
            if (!sameValue(l[i], r[i])) {
                return false;
            }
        }
        return true;
      }
      case kemd::Datum::e_MAP: {
        const kemd::DatumMapRef l = lhs.theMap();
        const kemd::DatumMapRef r = rhs.theMap();
        if (l.size() != r.size()) {
            return false;
        }
        for (int i = 0; i < l.size(); ++i) {
            if (l[i].key() != r[i].key() ||
                !sameValue(l[i].value(), r[i].value())) {
                return false;
            }
        }
        return true;
      }
      default:
        return lhs == rhs;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 20)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(11);
    kuwb::Blob                    message(&factory);
    kuwb::BlobUtil::appendBytes(&message, reinterpret_cast<const char *>(data),
                                int(size));
    wybp::PayloadIterator it;
    if (it.init(message) != 0) {
        kemd::ManagedDatum unused;
        laze::HudMessageUtil::loadPayload(&unused, &it);
        return 0;
    }
    for (int count = 0; it.hasCurrent() && count < 64; ++count) {
        kemd::ManagedDatum viaIterator;
        const bool         ok = laze::HudMessageUtil::loadPayload(&viaIterator, &it);

        std::vector<char> buffer(4096);
        std::string_view  type;
        if (it.contentType(&type, buffer.data(), int(buffer.size())) == 0) {
            int offset = 0;
            moxu::BlobPositionUtil::offset(&offset, message, it.contentPosition());
            kuwb::Blob copy(&factory);
            if (it.contentLength() > 0) {
                kuwb::BlobUtil::append(&copy, message, offset, it.contentLength());
            }
            kemd::ManagedDatum direct;
            const bool         same =
                laze::HudMessageUtil::loadDatum(&direct, nullptr, copy, type) == 0;
            FUZZ_CHECK(ok == same);
            if (ok) {
                FUZZ_CHECK(sameValue(viaIterator.datum(), direct.datum()));
            }
        }
        if (!it.next()) {
            break;
        }
    }
    return 0;
}

}  // namespace fuzz_host_payload_iterator
