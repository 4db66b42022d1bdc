#ifndef INCLUDED_KEMB_CACHEDKEY
#define INCLUDED_KEMB_CACHEDKEY

// A byte-string key for hash tables that are probed with the same key many
// times: the key remembers its hash after the first computation.
//
// A `CachedKey` either refers to bytes owned by the caller (a lookup key
// built on the stack) or owns a copy of them, taken from its allocator.
// Copying a key always makes an owning copy, carrying the hash along.
// `CachedKeyHash` computes the hash (a table finds the bucket as the hash
// modulo its bucket count); keys compare equal when their bytes do.
//
// The hash: h = 1; the bytes are taken in groups of 16 from the start and,
// within a group, from the highest index down; each byte b, read as a
// signed 8-bit value, gives h = h * 5 + b (mod 2^32).  A hash of 0 means
// "not computed yet", so a key whose hash is 0 is hashed on every call.
//
// Thread safety: the stored hash is written without synchronisation; use a
// key from one thread at a time.
//
//   kemb::CachedKey probe("price", 5);            // refers to the literal
//   std::unordered_map<kemb::CachedKey, int, kemb::CachedKeyHash> table;
//   auto it = table.find(probe);                  // hashes once

#include <cstddef>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemb {

class CachedKey {
  public:
    // A key referring to the `length` bytes at `data`, which the caller
    // keeps alive and unchanged while the key exists.  `length` >= 0;
    // `data` may be null only when `length` is 0.
    CachedKey(const char *data, int length,
              kyrma::Allocator *basicAllocator = nullptr);

    // A key owning a copy of `original`'s bytes, from `basicAllocator`
    // (the default allocator when null), with `original`'s stored hash.
    CachedKey(const CachedKey &original,
              kyrma::Allocator *basicAllocator = nullptr);

    // Takes over `original`'s bytes (and ownership); `original` is left
    // empty, referring to nothing.
    CachedKey(CachedKey &&original) noexcept;

    CachedKey &operator=(const CachedKey &) = delete;
    CachedKey &operator=(CachedKey &&) = delete;

    ~CachedKey();

    const char *data() const { return d_data_p; }
    int length() const { return d_length; }
    std::string_view view() const
    {
        return std::string_view(d_data_p, static_cast<std::size_t>(d_length));
    }

    // True when the key owns its bytes.
    bool ownsData() const { return d_owned; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    friend bool operator==(const CachedKey &a, const CachedKey &b)
    {
        return a.view() == b.view();
    }

  private:
    friend struct CachedKeyHash;

    kyrma::Allocator     *d_allocator_p;
    const char           *d_data_p;
    int                   d_length;
    bool                  d_owned;
    mutable unsigned int  d_hash;   // 0: not computed yet
};

struct CachedKeyHash {
    // Returns the hash of `key`, computing and storing it in the key on
    // first use.
    static unsigned int hash(const CachedKey &key);

    std::size_t operator()(const CachedKey &key) const { return hash(key); }
};

}  // namespace kemb

#endif
