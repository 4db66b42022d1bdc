#ifndef INCLUDED_KEMMA_TABLEGROWTHMEMORY
#define INCLUDED_KEMMA_TABLEGROWTHMEMORY

// The memory of one flat hash table, with room for its next array taken
// ahead.  The installed flat tables grow by allocating the larger array
// after they have already taken its capacity as their own, so an allocation
// that throws there leaves the table broken: its probes and its release then
// run past the old array.  `prepareInsert` takes that array before anything
// changes, where a failure changes nothing, and the table's request of that
// size gets it.
//
// The array's size follows the installed tables on x86-64 (a control byte
// per slot, one more and a group's width less one cloned, rounded up to the
// slots' alignment, then the slots; capacity 2c+1 when full).  Were that to
// differ, the held block is simply not used: the behaviour is as before, and
// its users' tests of failing allocations say so.
//
// Thread safety: that of the table it serves (one thread at a time).
//
//   kemma::TableGrowthMemory memory(allocator);
//   absl::flat_hash_map<K, V, H, E, std::pmr::polymorphic_allocator<...>> table(&memory);
//   memory.prepareInsert(table);   // may throw: nothing changed
//   table.emplace(key, value);     // allocates nothing that can fail
//   table.erase(key);
//   memory.noteErase(table);

#include <cstddef>
#include <memory_resource>

namespace kemma {

class TableGrowthMemory final : public std::pmr::memory_resource {
  public:
    // Memory from `upstream` (null: the default resource).
    explicit TableGrowthMemory(std::pmr::memory_resource *upstream = nullptr);
    TableGrowthMemory(const TableGrowthMemory &)            = delete;
    TableGrowthMemory &operator=(const TableGrowthMemory &) = delete;
    ~TableGrowthMemory() override;

    // Takes ahead the array `table` would allocate if its next insert grew
    // it.  The table grows when an insert finds its room used up.  With no
    // erase since it last grew (or was cleared) that room is its capacity
    // less an eighth, so the array is taken only for the insert that grows
    // it.  An erase may leave a slot that still counts as used, so after
    // one the array is taken whenever the table could grow: past 25/32
    // full, or at most one group of slots (below that a table full of
    // erased slots reuses them in place).  Nothing is taken short of that:
    // a compare or two on the usual path.  Throws, changing nothing, when
    // the array cannot be had.
    template <class TABLE>
    void prepareInsert(const TABLE &table)
    {
        const std::size_t capacity = table.capacity();
        if (capacity != d_capacity) {
            // Grown (or released by a clear): its slots were laid out anew.
            d_capacity = capacity;
            d_erased   = false;
        }
        const std::size_t size = table.size();
        if (!d_erased ? size < capacity - capacity / 8
                      : capacity > k_GROUP && size * 32 <= capacity * 25) {
            return;
        }
        typedef typename TABLE::value_type Slot;
        reserveArray(capacity == 0 ? 1 : capacity * 2 + 1, sizeof(Slot), alignof(Slot));
    }

    // To be called at every erase from `table` (whether or not it found
    // what it was to erase).
    template <class TABLE>
    void noteErase(const TABLE &table)
    {
        d_capacity = table.capacity();
        d_erased   = true;
    }

    // To be called after `table.clear()`: no slot stays used.
    void noteCleared() { d_erased = false; }

    // Whether a block is held; for tests.
    bool holdsBlock() const { return d_spare_p != nullptr; }

  private:
    // The slots of a group of probes.
    static constexpr std::size_t k_GROUP = 16;

    void reserveArray(std::size_t capacity, std::size_t slotSize, std::size_t slotAlign);

    void *do_allocate(std::size_t size, std::size_t alignment) override;
    void  do_deallocate(void *address, std::size_t size, std::size_t alignment) override;
    bool  do_is_equal(const std::pmr::memory_resource &other) const noexcept override;

    void release();

    std::pmr::memory_resource *d_upstream_p;
    void                      *d_spare_p    = nullptr;
    std::size_t                d_spareSize  = 0;
    std::size_t                d_spareAlign = 0;
    std::size_t                d_capacity   = 0;       // the table's, when last seen
    bool                       d_erased     = false;   // erased from since
};

}  // namespace kemma

#endif
