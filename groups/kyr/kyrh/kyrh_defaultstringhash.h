#ifndef INCLUDED_KYRH_DEFAULTSTRINGHASH
#define INCLUDED_KYRH_DEFAULTSTRINGHASH

// The system's default hash of a string: SpookyHash V2 (`kyrh::SpookyHasher`)
// seeded with 1 and 2 over the string's bytes followed by its length as a
// 4-byte integer in memory order, truncated to the low 32 bits of the first
// word.  Equal texts hash equally in every process on every run, so the
// value may be stored or compared across processes of this platform.
//
// Stateless; any thread.
//
//   std::uint32_t h = kyrh::DefaultStringHash::hash("model");
//   std::unordered_set<std::string, kyrh::DefaultStringHash> set;

#include <cstdint>
#include <string_view>

namespace kyrh {

struct DefaultStringHash {
    // The default hash of `text`.
    static std::uint32_t hash(std::string_view text);

    // `hash(text)`, for hashed containers.
    std::size_t operator()(std::string_view text) const { return hash(text); }
};

}  // namespace kyrh

#endif
