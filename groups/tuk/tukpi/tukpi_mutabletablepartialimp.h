#ifndef INCLUDED_TUKPI_MUTABLETABLEPARTIALIMP
#define INCLUDED_TUKPI_MUTABLETABLEPARTIALIMP

// The shared part of a stored table: `tukpi::TablePartialImp` of
// `tukp::MutableTable` whose bookkeeping (observer nodes, the view
// mapping's runs and cells, merged events) comes from a multipool
// allocator of the table's own, with ten size classes (8 to 4096 bytes),
// on the allocator given to the table.  The pools are built before the
// table part and destroyed after it (`MutableTablePartialImp_AllocBase` is
// the first base), so everything the table part frees goes back to them.
// Cells are not bookkeeping: a stored table keeps them in the allocator it
// was given (`cellAllocator`).
//
// Thread safety: one thread at a time.
//
//   class MyStore : public tukpi::MutableTablePartialImp {
//     public:
//       explicit MyStore(kyrma::Allocator *a) : MutableTablePartialImp(a) {}
//   };

#include <tukpi_tablepartialimp.h>

#include <tukp_mutabletable.h>

#include <kemma_multipoolallocator.h>

namespace kyrma {
class Allocator;
}

namespace tukpi {

class MutableTablePartialImp_AllocBase {
  public:
    MutableTablePartialImp_AllocBase(const MutableTablePartialImp_AllocBase &) =
        delete;
    MutableTablePartialImp_AllocBase &operator=(
        const MutableTablePartialImp_AllocBase &) = delete;

  protected:
    static constexpr int k_NUM_POOLS = 10;

    // Ten pools on `basicAllocator` (null: the default allocator).
    explicit MutableTablePartialImp_AllocBase(kyrma::Allocator *basicAllocator);
    ~MutableTablePartialImp_AllocBase();

    kemma::MultipoolAllocator d_pools;
    kyrma::Allocator         *d_cellAllocator_p;  // the table's own
};

class MutableTablePartialImp : public MutableTablePartialImp_AllocBase,
                               public TablePartialImp<tukp::MutableTable> {
  public:
    ~MutableTablePartialImp() override;

  protected:
    // On `basicAllocator` (null: the default allocator).
    explicit MutableTablePartialImp(kyrma::Allocator *basicAllocator = nullptr);

    // The allocator given at construction (that of the cells).
    kyrma::Allocator *cellAllocator() const { return d_cellAllocator_p; }
};

}  // namespace tukpi

#endif
