#ifndef INCLUDED_JATX_ARENA
#define INCLUDED_JATX_ARENA

// The evaluation allocator: bump allocation, first from a 256-byte buffer
// inside the arena, then from blocks of the upstream allocator (the first
// of them 256 bytes, growing geometrically), with natural alignment.
// `deallocate` does nothing; memory comes back all at once, so that an
// evaluation costs no frees, no reference counts and no clones.
//
// `release` returns every block to the upstream allocator and starts
// over; `rewind` starts over but keeps the blocks for the next
// evaluations, which then allocate nothing upstream once the arena has
// grown to what one evaluation needs.
//
// Thread safety: none; one arena, one thread at a time.
//
//   jatx::Arena &arena = evaluator.arena();
//   kemd::Datum value = evaluator.evaluate(&arena);
//   jatx::ValueUtil::materialize(&kept, value);
//   arena.release();

#include <kemma_bufferedsequentialallocator.h>
#include <kemma_managedallocator.h>

namespace jatx {

class Arena final : public kemma::ManagedAllocator {
  public:
    static constexpr size_type k_BUFFER_SIZE = 256;

    // An empty arena over `basicAllocator` (null: the default allocator).
    explicit Arena(kyrma::Allocator *basicAllocator = nullptr);
    Arena(const Arena &)            = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() override;

    // Null for 0; else `size` naturally aligned bytes.
    void *allocate(size_type size) override
    {
        return d_allocator.allocate(size);
    }

    // Does nothing.
    void deallocate(void *address) override;

    // Returns every block and starts the buffer over.  Inline: owners
    // release the arena around every evaluation.
    void release() override { d_allocator.reset(); }

    // Starts over, keeping the blocks for reuse.
    void rewind();

  private:
    alignas(16) char                   d_buffer[k_BUFFER_SIZE];
    kemma::BufferedSequentialAllocator d_allocator;
};

}  // namespace jatx

#endif
