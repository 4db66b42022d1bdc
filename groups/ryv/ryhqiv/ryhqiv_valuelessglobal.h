#ifndef INCLUDED_RYHQIV_VALUELESSGLOBAL
#define INCLUDED_RYHQIV_VALUELESSGLOBAL

// A global that stands for a place with no value of its own (a cell of a
// column formula, a worksheet column as a whole): its value and previous
// value are nil and it has no tombstone, so that nothing holds it weakly.
// What is left to a derived class is `markDirty`, the staleness it passes
// on.
//
// Thread safety: as the derived class.
//
//   class WholeColumn final : public ryhqiv::ValuelessGlobal {
//       void markDirty() override { d_sheet_p->columnChanged(d_index); }
//   };

#include <ryhzx_global.h>

#include <ryhzx_value.h>

#include <memory>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {

class ValuelessGlobal : public ryhzx::Global {
  public:
    // Nil.
    ryhzx::Value value(kyrma::Allocator *) override;

    // Nil.
    ryhzx::Value previousValue(kyrma::Allocator *) override;

    // Null: no tombstone.
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>> weakReference() override;
};

}  // namespace ryhqiv

#endif
