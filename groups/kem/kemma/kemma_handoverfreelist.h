#ifndef INCLUDED_KEMMA_HANDOVERFREELIST
#define INCLUDED_KEMMA_HANDOVERFREELIST

// A lock-free LIFO list of free blocks that is safe against the ABA problem
// of a plain lock-free stack.  The concurrent pool and the object pool keep
// their free blocks in one.
//
// Each block carries, at offsets chosen by its owner, a link word (the next
// free block while the block is on the list) and a 32-bit atomic state word.
// The state word is 0 while the block is free and unclaimed.  Every thread
// that tries to take a block first adds 2 to it (it "holds a reference"), so
// a taken block carries 2 for its owner plus 2 for each thread still looking
// at it.  A block goes back on the list only when its owner is its sole
// holder (state 2 becomes 0); otherwise the owner subtracts 1, which sets
// bit 0, and the first of the remaining holders to clear that bit owns the
// block ("handed over").  So while a thread holds a reference the block
// cannot leave the list and come back with a different link, and the
// compare-and-swap of the list head can never succeed on a stale link.
//
// Requires: blocks stay readable as long as the list is used (late takers
// read state words of blocks that are long gone from the list); a block is
// given back only by the thread that took it, once; blocks put on the list
// through `pushChain` have state 0 (`initBlock`).
//
// Guarantees: `pop` and `push` never block and never lose a block; a block
// returned by `pop` was given back (by `push` or `pushChain`) before, and
// everything written to it before that happens-before the return.
//
// Thread safety: `pop`, `push`, `pushChain` and `isEmpty` from any threads at
// once; `reset` only while no other thread uses the list.
//
//   kemma::HandOverFreeList list(8, 0);     // link at +8, state at +0
//   list.initBlock(block);  list.pushChain(block, block);
//   void *mine = list.pop();  ...  list.push(mine);

#include <atomic>

namespace kemma {

class HandOverFreeList {
  public:
    // A list of blocks whose link word is at `linkOffset` and whose state
    // word is at `stateOffset` (both multiples of 8, in different words).
    HandOverFreeList(int linkOffset, int stateOffset);
    HandOverFreeList(const HandOverFreeList &) = delete;
    HandOverFreeList &operator=(const HandOverFreeList &) = delete;

    // Makes `block` a free, unclaimed block (state 0, link null); call once
    // for every new block before it is put on the list.
    void initBlock(void *block) const;

    // Sets the link of `block`, which the caller owns, to `next`.
    void setLink(void *block, void *next) const
    {
        *reinterpret_cast<void **>(static_cast<char *>(block) + d_linkOffset) = next;
    }

    // The link of `block`, which the caller owns or which is on no list.
    void *link(const void *block) const
    {
        return *reinterpret_cast<void *const *>(static_cast<const char *>(block)
                                                + d_linkOffset);
    }

    // Puts the chain `first` .. `last` (linked through their links, each
    // with state 0) on the list with one compare-and-swap loop.
    void pushChain(void *first, void *last);

    // Takes a block from the list; null when the list was found empty.
    void *pop();

    // Gives back `block`, taken through `pop` by the caller: it goes back on
    // the list, or to a thread that holds a reference to it.
    void push(void *block);

    // Gives back every block of the chain starting at `first` (null: none),
    // taken blocks linked through their links, as `push` each: those with
    // no other holder go back on the list with one compare-and-swap loop,
    // in the chain's order (the next `pop` takes the first of them).
    void pushAll(void *first);

    // True when the list was empty at the moment of reading.
    bool isEmpty() const
    {
        return d_head.load(std::memory_order_acquire) == nullptr;
    }

    // Forgets every block on the list (their memory is the owner's).
    void reset() { d_head.store(nullptr, std::memory_order_relaxed); }

    // The state word of `block`, for tests and diagnostics.
    int stateOf(const void *block) const;

  private:
    std::atomic<int> &state(void *block) const;

    std::atomic<void *> d_head;
    int                 d_linkOffset;
    int                 d_stateOffset;
};

}  // namespace kemma

#endif
