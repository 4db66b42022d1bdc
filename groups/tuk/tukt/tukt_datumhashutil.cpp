/*
 * Gathers the bytes of each datum that is not a string and feeds them to the caller's hasher.
 * Types of fixed size collect their type code and fields in a `Bytes` buffer that is appended once
 * at the end of `hashAppendOther`. Errors, arrays, maps and binaries append their own pieces in
 * stream order and return early, since reaching the end would append the type code again.
 * Containers recurse through `hashAppend`, which also takes nested strings.
 */
#include <tukt_datumhashutil.h>

#include <kemdfp_decimalcore.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace tukt {
namespace {

using kemd::Datum;

static_assert(std::endian::native == std::endian::little,
              "the hashed integers are the machine's little-endian bytes");

// The fixed bytes of one datum (at most 16), gathered so that they reach
// the hasher in one append.
class Bytes {
  public:
    template <class INTEGRAL>
    void add(INTEGRAL value)
    {
        // Fields are packed without padding, and callers must stay within the 16 bytes.
        // DATETIME_INTERVAL and USERDEFINED fill them exactly: 4 + 4 + 8.
        std::memcpy(d_bytes + d_size, &value, sizeof value);
        d_size += sizeof value;
    }

    void appendTo(kyrh::SpookyHasher &hasher) const
    {
        hasher.append(d_bytes, d_size);
    }

  private:
    unsigned char d_bytes[16];
    std::size_t   d_size = 0;
};

std::uint64_t doubleBits(double value)
{
    // The comparison holds for -0 as well, so both zeros give the bits of +0. A NaN fails it and
    // keeps its own bits.
    return std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
}

}  // namespace

void DatumHashUtil::hashAppendOther(kyrh::SpookyHasher &hasher,
                                    const kemd::Datum  &value)
{
    const int type = value.type();
    Bytes     bytes;
    bytes.add(std::uint32_t(type));
    switch (type) {
      case Datum::e_NIL:
        bytes.add(std::uint32_t(0));
        break;
      case Datum::e_INTEGER:
        bytes.add(std::uint32_t(value.theInteger()));
        break;
      case Datum::e_DOUBLE:
        bytes.add(doubleBits(value.theDouble()));
        break;
      case Datum::e_BOOLEAN:
        bytes.add(std::uint8_t(value.theBoolean() ? 1 : 0));
        break;
      case Datum::e_ERROR: {
        const kemd::DatumError error = value.theError();
        // Type and error code travel as one 8-byte head with the type in the low half, so
        // little-endian order puts it first: code 9 gives 05 00 00 00 09 00 00 00.
        appendText(hasher,
                   std::uint32_t(type)
                       | (std::uint64_t(std::uint32_t(error.code())) << 32),
                   8, error.message());
        return;
      }
      case Datum::e_DATE:
        bytes.add(std::uint32_t(value.theDateSerial()));
        break;
      case Datum::e_TIME:
        bytes.add(std::uint64_t(value.theTime().microsecondsFromMidnight()));
        break;
      case Datum::e_DATETIME:
        bytes.add(std::uint64_t(value.theDatetime().checkedRepresentation()));
        break;
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = value.theDatetimeInterval();
        bytes.add(std::uint32_t(interval.days()));
        bytes.add(std::uint64_t(interval.microseconds()));
        break;
      }
      case Datum::e_INTEGER64:
        bytes.add(std::uint64_t(value.theInteger64()));
        break;
      case Datum::e_USERDEFINED: {
        const kemd::DatumUdt udt = value.theUdt();
        bytes.add(std::uint32_t(udt.type()));
        bytes.add(std::uint64_t(reinterpret_cast<std::uintptr_t>(udt.data())));
        break;
      }
      case Datum::e_ARRAY: {
        // The type code must enter the hasher before the elements, which append to it directly.
        bytes.appendTo(hasher);
        for (const Datum &element : value.theArray()) {
            hashAppend(hasher, element);
        }
        return;
      }
      case Datum::e_MAP: {
        bytes.appendTo(hasher);
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            // A head of size 0 means that a key carries no type code; an empty key adds nothing.
            appendText(hasher, 0, 0, entry.key());
            hashAppend(hasher, entry.value());
        }
        return;
      }
      case Datum::e_BINARY: {
        bytes.appendTo(hasher);
        const kemd::DatumBinaryRef binary = value.theBinary();
        // One append of all the bytes gives the same hash as one append
        // per byte: the hasher depends only on the bytes in sequence.
        hasher.append(binary.data(), std::size_t(binary.size()));
        return;
      }
      default: {  // DECIMAL64
        unsigned flags = 0;
        // Going through double gives 1.0 and 1.00 the same bytes, as their equality requires.
        bytes.add(doubleBits(
            kemdfp::DecimalCore::toBinary64(value.theDecimal64(), &flags)));
        break;
      }
    }
    bytes.appendTo(hasher);
}

}  // namespace tukt
