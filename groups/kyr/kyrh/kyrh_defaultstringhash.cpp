#include <kyrh_defaultstringhash.h>

#include <kyrh_spookyhasher.h>

namespace kyrh {

std::uint32_t DefaultStringHash::hash(std::string_view text)
{
    SpookyHasher hasher(1, 2);
    // The length goes in after the bytes as a 4-byte integer, as the hash
    // was defined on platforms whose sizes were 32 bits wide: one framed
    // call for both.
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    hasher.appendFramed(0, 0, text.data(), text.size(), std::uint32_t(length), sizeof length);
    std::uint64_t h1;
    std::uint64_t h2;
    hasher.finalize(&h1, &h2);
    return static_cast<std::uint32_t>(h1);
}

}  // namespace kyrh
