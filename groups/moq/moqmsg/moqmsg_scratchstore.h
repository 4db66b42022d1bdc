#ifndef INCLUDED_MOQMSG_SCRATCHSTORE
#define INCLUDED_MOQMSG_SCRATCHSTORE

// Copies of the values that a reader cannot reference in place because they
// straddle blob buffers, keyed by (blob, position): a string read twice at
// one position is copied once, and every copy stays valid for the store's
// lifetime.  A moqmsg::MessageReader owns one and shares it with the
// iterators and value reads it hands out.
//
// Thread safety: one thread at a time.
//
//   moqmsg::ScratchStore store;
//   std::string_view text;
//   moqmsg::HeaderUtil::readString(&text, &store, blob, position);

#include <moxu_blobposition.h>

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>

namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class ScratchStore {
  public:
    explicit ScratchStore(kyrma::Allocator *basicAllocator = nullptr);
    ScratchStore(const ScratchStore &) = delete;
    ScratchStore &operator=(const ScratchStore &) = delete;
    ~ScratchStore();

    // The address of a copy of the `length` data bytes of `blob` at
    // `position`, which the caller knows to be there; the copy made for
    // the same blob, position and length before when there is one.
    const char *copy(const kuwb::Blob &blob, moxu::BlobPosition position, int length);

    // The number of copies held.
    int numCopies() const { return d_copies ? int(d_copies->size()) : 0; }

  private:
    struct Key {
        const kuwb::Blob *blob;
        int               buffer;
        int               byte;
        int               length;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const;
    };

    typedef std::pmr::unordered_map<Key, std::pmr::string, KeyHash> Copies;

    kyrma::Allocator     *d_allocator_p;
    std::optional<Copies> d_copies;   // made with the first copy: most readers need none
};

}  // namespace moqmsg

#endif
