#ifndef INCLUDED_VIBU_MEMORYREGIONWALKER
#define INCLUDED_VIBU_MEMORYREGIONWALKER

// Walks the process's address space as regions the way the Windows
// virtual-memory query reports them, from the kernel's list of mappings
// (/proc/self/maps): an accessible mapping is committed, an inaccessible
// private one ("---p", a reservation or a guard) is reserved, and every gap
// up to the top of user space is free.  It neither allocates nor locks:
// the list is read through a fixed buffer inside the walker, so the crash
// reporter can walk when the heap is exhausted.  Sums are 64-bit.
//
// Thread safety: one walker, one thread; mappings that change during a
// walk give a walk that mixes the two states.
//
//   vibu::MemoryRegionWalker::Totals totals;
//   if (vibu::MemoryRegionWalker::totals(&totals) == 0) {
//       use(totals.committed >> 20);
//   }

#include <cstddef>
#include <cstdint>

namespace vibu {

class MemoryRegionWalker {
  public:
    // The region states, with the Windows values.
    enum State { e_COMMIT = 0x1000, e_RESERVE = 0x2000, e_FREE = 0x10000 };

    struct Region {
        std::uint64_t base;
        std::uint64_t size;
        State         state;
    };

    struct Totals {
        std::uint64_t committed;
        std::uint64_t reserved;
        std::uint64_t free;
        std::uint64_t largestFree;
        std::uint64_t freeBlocks;
    };

    // The end of user space on x86-64 (47-bit addresses); mappings above
    // it (the vsyscall page) are left out.
    static constexpr std::uint64_t k_ADDRESS_LIMIT = 0x800000000000ULL;

    // Opens the list `mapsPath` (a file in the /proc/<pid>/maps format).
    explicit MemoryRegionWalker(const char *mapsPath = "/proc/self/maps");
    MemoryRegionWalker(const MemoryRegionWalker &)            = delete;
    MemoryRegionWalker &operator=(const MemoryRegionWalker &) = delete;
    ~MemoryRegionWalker();

    // Whether the list could be opened.
    bool valid() const { return d_fd >= 0; }

    // Stores the next region in address order and returns true; false at
    // the end (the last region is the free gap up to `k_ADDRESS_LIMIT`).
    bool next(Region *region);

    // Adds up every region of `mapsPath` into `*result`: 0, or -1 (the list
    // cannot be read; `*result` all zero).
    static int totals(Totals *result, const char *mapsPath = "/proc/self/maps");

    // Reads the range and access of one line of the list ("start-end perms
    // ..."): true with `region` filled (committed or reserved), false for a
    // line of another form.
    static bool parseLine(Region *region, const char *line, std::size_t length);

  private:
    // The next mapping from the list, or false at its end.
    bool nextMapping(Region *mapping);

    int           d_fd;
    char          d_buffer[4096];
    std::size_t   d_begin;
    std::size_t   d_end;
    bool          d_endOfList;
    std::uint64_t d_cursor;     // where the next region starts
    Region        d_pending;    // a mapping that follows a reported gap
    bool          d_hasPending;
    bool          d_done;
};

}  // namespace vibu

#endif
