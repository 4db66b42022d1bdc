#ifndef INCLUDED_TUKT_DATUMHASHUTIL
#define INCLUDED_TUKT_DATUMHASHUTIL

// Feeds a datum into the 128-bit SpookyHash hasher: the filter criteria and
// the keyed views hash themselves with it.  The bytes appended (every
// integer little-endian) are the data type code as 4 bytes, then by type:
// - NIL: 4 zero bytes; INTEGER: 4 bytes; BOOLEAN: 1 byte, 0 or 1;
//   INTEGER64: 8 bytes; DOUBLE: 8 bytes, -0 as +0; DECIMAL64: its nearest
//   double, -0 as +0, 8 bytes;
// - STRING: nothing when empty, else the bytes, then the length as 4 bytes;
//   ERROR: the 4-byte code, then, when the message is not empty, its bytes
//   and its length as 4 bytes; BINARY: the bytes;
// - DATE: the 4-byte serial day; TIME: the 8-byte microseconds from
//   midnight; DATETIME: its 8-byte representation; DATETIME_INTERVAL: the
//   4-byte days, then the 8-byte microseconds;
// - USERDEFINED: the type code as 4 bytes, then the object's address as 8
//   bytes (meaningful within the process only);
// - ARRAY: each element by this same procedure (no length); MAP: for each
//   entry in stored order its key bytes and key length as 4 bytes unless
//   the key is empty, then the value by this same procedure.
// Equal datums of one type (all the way down) hash alike; equal values of
// different types do not (1 and 1.0).  The caller seeds and finalises the
// hasher.  Nothing allocates.  Thread safety: a pure function of the datum;
// the hasher is the caller's.
//
//   kyrh::SpookyHasher hasher(seed1, seed2);
//   tukt::DatumHashUtil::hashAppend(hasher, value);
//   hasher.finalize(&hash1, &hash2);

#include <kemd_datum.h>
#include <kyrh_spookyhasher.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tukt {

struct DatumHashUtil {
    // Appends the bytes of `value` to `hasher`.  A string, the common key,
    // is appended inline, so that seeding, appending and finalising a
    // string's hash is one run of code; the other types go out of line.
    static void hashAppend(kyrh::SpookyHasher &hasher, const kemd::Datum &value)
    {
        if (value.type() == kemd::Datum::e_STRING) {
            appendText(hasher, kemd::Datum::e_STRING, 4, value.theString());
            return;
        }
        hashAppendOther(hasher, value);
    }

  private:
    // The `headSize` low bytes of `head`, then the text and its length
    // unless it is empty: one call, which a short stream takes without
    // buffering each piece on its own.  The sizes are constants in each
    // call, so that the inline append has no size to test.
    static void appendText(kyrh::SpookyHasher &hasher,
                           std::uint64_t       head,
                           std::size_t         headSize,
                           std::string_view    text)
    {
        if (text.empty()) {
            hasher.appendFramed(head, headSize, nullptr, 0, 0, 0);
            return;
        }
        hasher.appendFramed(head, headSize, text.data(), text.size(),
                            std::uint32_t(text.size()), 4);
    }

    // `hashAppend` of a datum of any type but STRING, which `hashAppend`
    // takes in line.
    static void hashAppendOther(kyrh::SpookyHasher &hasher,
                                const kemd::Datum  &value);
};

}  // namespace tukt

#endif
