#ifndef INCLUDED_MOQR_TABLEGROWTHMEMORY
#define INCLUDED_MOQR_TABLEGROWTHMEMORY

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
// the router's test of failing allocations says so.
//
// Thread safety: that of the table it serves (one thread at a time).
//
//   moqr::TableGrowthMemory memory(allocator);
//   absl::flat_hash_map<K, V, H, E, std::pmr::polymorphic_allocator<...>> table(&memory);
//   memory.prepareInsert(table);   // may throw: nothing changed
//   table.emplace(key, value);     // allocates nothing that can fail

#include <cstddef>
#include <memory_resource>

namespace moqr {

class TableGrowthMemory final : public std::pmr::memory_resource {
  public:
    // Memory from `upstream` (null: the default resource).
    explicit TableGrowthMemory(std::pmr::memory_resource *upstream = nullptr);
    TableGrowthMemory(const TableGrowthMemory &)            = delete;
    TableGrowthMemory &operator=(const TableGrowthMemory &) = delete;
    ~TableGrowthMemory() override;

    // Takes ahead the array `table` would allocate if its next insert grew
    // it.  The table grows when an insert finds no free slot and it is past
    // 25/32 full or has at most one group of slots (below that it reuses
    // erased slots in place), so short of that nothing is taken: one
    // compare on the usual path.  Throws, changing nothing, when the array
    // cannot be had.
    template <class TABLE>
    void prepareInsert(const TABLE &table)
    {
        const std::size_t capacity = table.capacity();
        if (capacity > k_GROUP && table.size() * 32 <= capacity * 25) {
            return;
        }
        typedef typename TABLE::value_type Slot;
        reserveArray(capacity == 0 ? 1 : capacity * 2 + 1, sizeof(Slot), alignof(Slot));
    }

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
};

}  // namespace moqr

#endif
