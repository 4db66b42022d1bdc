// Script Blob methods over random bytes in random buffer splits: the
// character walk, text and byte peeks and consumes, the character count
// and the hex dumps, each checked against a flat copy of the bytes.  A
// mismatch traps; no input may crash, hang or leak.

#include <gaxa_blob.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz_gaxa_blob {

namespace {

int leadLength(unsigned char lead)
{
    const int nibble = lead >> 4;
    return nibble < 8 ? 1 : nibble == 12 || nibble == 13 ? 2
                          : nibble == 14                 ? 3
                                                         : 4;
}

// The byte count of the first n characters of `flat`, or -1.
int modelWalk(const std::string &flat, unsigned n)
{
    std::size_t at = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (at >= flat.size()) {
            return -1;
        }
        const std::size_t size = leadLength(flat[at]);
        if (size > flat.size() - at) {
            return -1;
        }
        at += size;
    }
    return int(at);
}

int modelCount(const std::string &flat)
{
    int count = 0;
    for (std::size_t at = 0; at < flat.size(); ++count) {
        at += leadLength(flat[at]);
    }
    return count;
}

std::string text(const kemd::Datum &value)
{
    FUZZ_CHECK(value.type() == kemd::Datum::e_STRING);
    return std::string(value.theString());
}

std::string bytesOf(const kemd::Datum &value)
{
    FUZZ_CHECK(value.type() == kemd::Datum::e_ARRAY);
    std::string out;
    const kemd::DatumArrayRef array = value.theArray();
    for (int i = 0; i < array.length(); ++i) {
        FUZZ_CHECK(array[i].type() == kemd::Datum::e_INTEGER);
        const int byte = array[i].theInteger();
        FUZZ_CHECK(byte >= 0 && byte <= 255);
        out.push_back(char(byte));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput input(data, size);
    kuwb::PooledBlobBufferFactory factory(input.takeInRange(1, 16));
    gaxa::Blob                    blob(nullptr, &factory);
    std::string                   flat;
    // The data in random chunks, so that buffers are cut anywhere.
    for (int chunks = input.takeInRange(0, 6); chunks > 0; --chunks) {
        const std::string chunk = input.takeBytes(input.takeInRange(0, 40));
        kuwb::BlobUtil::appendBytes(blob.data(), chunk.data(),
                                    int(chunk.size()));
        flat += chunk;
    }
    while (input.remaining() > 0) {
        kemd::ManagedDatum result;
        const unsigned     n       = unsigned(input.takeInRange(0, 50));
        const bool         consume = input.takeBool();
        switch (input.takeInRange(0, 4)) {
          case 0: {
            const int   k = modelWalk(flat, n);
            kemd::Datum value = consume ? blob.consumeTextFront(&result, n)
                                        : blob.peekTextFront(&result, n);
            if (k < 0) {
                FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
                break;
            }
            FUZZ_CHECK(text(value) == flat.substr(0, k));
            if (consume) {
                flat.erase(0, k);
            }
          } break;
          case 1: {
            kemd::Datum value = consume ? blob.consumeBytesFront(&result, n)
                                        : blob.peekBytesFront(&result, n);
            if (n > flat.size()) {
                FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
                break;
            }
            FUZZ_CHECK(bytesOf(value) == flat.substr(0, n));
            if (consume) {
                flat.erase(0, n);
            }
          } break;
          case 2: {
            FUZZ_CHECK(blob.numCharacters() == modelCount(flat));
            FUZZ_CHECK(blob.numBytes() == int(flat.size()));
            kemd::ManagedDatum all;
            FUZZ_CHECK(text(blob.peekAllText(&all)) == flat);
          } break;
          case 3: {
            kemd::ManagedDatum whole, limited;
            const std::string  dump = text(blob.hexDump(&whole, std::nullopt));
            const std::string  cut =
                text(blob.hexDump(&limited, int(n)));
            if (n >= flat.size()) {
                FUZZ_CHECK(cut == dump);
            }
            else {
                FUZZ_CHECK(cut.find(" more bytes. (") != std::string::npos);
            }
          } break;
          default: {
            const std::string more = input.takeBytes(input.takeInRange(0, 9));
            if (consume) {
                blob.setFromText(more);
                flat = more;
            }
            else {
                kuwb::BlobUtil::appendBytes(blob.data(), more.data(),
                                            int(more.size()));
                flat += more;
            }
          } break;
        }
        std::string now;
        kuwb::BlobUtil::copyToString(&now, *blob.data());
        FUZZ_CHECK(now == flat);
    }
    return 0;
}

}  // namespace fuzz_gaxa_blob
