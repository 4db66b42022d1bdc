#ifndef INCLUDED_TUKPI_CHAINSHAPE
#define INCLUDED_TUKPI_CHAINSHAPE

// The count of changes that can alter what a view below a chain of views
// has found out about the chain's shape: the views' classes at each
// address, their instrumentation, the columns a view shows or keys, the
// modes a view takes cells in, the view a view hands its cells to.  A view
// that checked the shape once keeps what it found with the count read
// before the check, and takes it as still true while the count is the
// same; so every such change advances the count once it is made
// (`Change`).  What moves with every write or transaction (the walk
// depths, the view a mutable table hands a cell to) is not counted: the
// view tests it at each write.
//
// Thread safety: any thread.  A table is used by one thread at a time;
// the count is shared by all, so a change on one thread is seen by a
// check on another that follows it.
//
//   tukpi::ChainShape::Change change;  // at the end of the setter
//   ...
//   if (d_stamp == tukpi::ChainShape::current()) { /* still as found */ }

#include <atomic>
#include <cstdint>

namespace tukpi {

class ChainShape {
  public:
    // The count now; never 0, so that 0 marks "never checked".
    static std::uint64_t current() { return s_count.load(std::memory_order_relaxed); }

    // Advances the count.  An atomic addition: two threads changing their
    // own chains at once never give the count back a value a check read.
    static void advance() { s_count.fetch_add(1, std::memory_order_relaxed); }

    // Advances the count when it goes out of scope, by return or by
    // exception: a change that fails halfway is counted as well.
    class Change {
      public:
        Change() = default;
        ~Change() { advance(); }
        Change(const Change &)            = delete;
        Change &operator=(const Change &) = delete;
    };

  private:
    static std::atomic<std::uint64_t> s_count;
};

}  // namespace tukpi

#endif
