#ifndef INCLUDED_RYHZX_STRINGSTORE
#define INCLUDED_RYHZX_STRINGSTORE

// The makers of worksheet texts.  A text value points to a shared, counted
// representation (`ryhzx::WorksheetSharedRep`) that a string store made and
// that goes back to it when its last holder lets go.  Two stores exist: the
// worksheet runtime (`ryhzx::Runtime`, texts from its size-class pools,
// owned by the runtime) and `AllocatorStringStore`, a throw-away object
// whose texts are owned by the allocator it names, so they outlive it.
//
// Every store hands out one static record for the empty text; it is never
// counted and never freed.
//
// Requires: texts shorter than 2^31 bytes.  Thread safety: a store and its
// texts belong to one thread (counts are plain integers).
//
//   ryhzx::AllocatorStringStore store(allocator);
//   ryhzx::WorksheetSharedRep *rep = store.createString("abc", 3);
//   ryhzx::string text(rep);          // one holder; freed with it

#include <cstddef>
#include <cstdint>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

struct WorksheetSharedRep;

// The protocol of string stores.  The order of the virtual operations is
// binding: [0] and [1] make a text, [2] frees one; there is no virtual
// destructor (a store is never deleted through this protocol).
class RuntimeStringStore {
  public:
    // [0] A new representation holding a copy of the `length` bytes at
    // `data` and a terminating zero byte, with count 0; the static empty
    // record when `length` is 0.  Propagates the allocator's exception.
    virtual ryhzx::WorksheetSharedRep *createString(const char *data,
                                                     std::size_t length) = 0;

    // [1] The same for the zero-terminated `text`.
    virtual ryhzx::WorksheetSharedRep *createString(const char *text) = 0;

    // [2] Frees `rep`, made by this store, whose count has dropped to 0.
    virtual void releaseString(ryhzx::WorksheetSharedRep *rep) = 0;

  protected:
    ~RuntimeStringStore() = default;

    // A new record {count 0, `owner`, bytes, `length`} of a copy of the
    // `length` (1 to 2^31 - 1) bytes at `data` and a zero byte, the bytes
    // from `bytesAllocator` and the record from `recordAllocator`; nothing
    // is kept when an allocation throws.
    static ryhzx::WorksheetSharedRep *makeRepresentation(
                                          kyrma::Allocator *bytesAllocator,
                                          kyrma::Allocator *recordAllocator,
                                          std::uintptr_t    owner,
                                          const char       *data,
                                          std::size_t       length);
};

// The store over a plain allocator: the bytes and the record of each text
// come from the allocator, which becomes the text's owner (tag 0), so the
// text is freed through the allocator even after this object is gone.
class AllocatorStringStore final : public RuntimeStringStore {
  public:
    // Texts from `allocator` (null: the default allocator).
    explicit AllocatorStringStore(kyrma::Allocator *allocator = nullptr);

    ryhzx::WorksheetSharedRep *createString(const char *data,
                                             std::size_t length) override;
    ryhzx::WorksheetSharedRep *createString(const char *text) override;

    // Returns the bytes and then the record to the allocator.
    void releaseString(ryhzx::WorksheetSharedRep *rep) override;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;
};

}  // namespace ryhzx

#endif
