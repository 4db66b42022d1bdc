#ifndef INCLUDED_KEMB_UUID
#define INCLUDED_KEMB_UUID

// A 16-byte UUID in the RFC 4122 layout, held in the order in which its
// bytes are printed.  `kemb::UuidUtil` (kemb_uuidutil.h) generates random
// version-4 UUIDs and their text.
//
// The text form is five groups of lower-case hexadecimal digits, 8-4-4-4-12,
// e.g. 00010203-0405-0607-0809-0a0b0c0d0e0f.
//
// Thread safety: a value type.
//
//   kemb::Uuid id;
//   kemb::UuidUtil::generate(&id);
//   std::cout << id;                    // 36 characters

#include <cstring>
#include <iosfwd>

namespace kemb {

class Uuid {
  public:
    static constexpr int k_SIZE = 16;

    // All 16 bytes zero.
    Uuid() : d_bytes() {}

    // Copies the 16 bytes at `bytes`.
    explicit Uuid(const unsigned char *bytes)
    {
        std::memcpy(d_bytes, bytes, k_SIZE);
    }

    unsigned char       *data() { return d_bytes; }
    const unsigned char *data() const { return d_bytes; }

    // Writes the 36-character text form to `stream`; writes nothing when the
    // stream is not good.  The stream's flags and fill are left as they were.
    std::ostream &print(std::ostream &stream) const;

    friend bool operator==(const Uuid &a, const Uuid &b)
    {
        return std::memcmp(a.d_bytes, b.d_bytes, k_SIZE) == 0;
    }

  private:
    unsigned char d_bytes[k_SIZE];
};

// Same as `uuid.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const Uuid &uuid);

}  // namespace kemb

#endif
