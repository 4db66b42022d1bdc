#ifndef INCLUDED_KEMDE_CRC32
#define INCLUDED_KEMDE_CRC32

// The CRC-32 checksum of IEEE 802.3 (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF), computed incrementally: data may
// be fed in any number of pieces and gives the same checksum as in one.
// Stored checksums are compared with `checksum()`, the complement of the
// running value.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   kemde::Crc32 crc;
//   crc.update("123456789", 9);
//   assert(crc.checksum() == 0xCBF43926);

#include <cstddef>

namespace kemde {

class Crc32 {
  public:
    // A new checksum: running value 0xFFFFFFFF.
    Crc32() = default;

    // Feeds `length` bytes at `data` (which may be null when `length` is
    // 0) into the running value, in order.
    void update(const void *data, std::size_t length);

    // The running value (0xFFFFFFFF before any data).
    unsigned int value() const { return d_value; }

    // The checksum of everything fed so far: the complement of the running
    // value (0 for no data).
    unsigned int checksum() const { return ~d_value; }

  private:
    unsigned int d_value = 0xFFFFFFFFu;
};

}  // namespace kemde

#endif
