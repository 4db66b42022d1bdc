#ifndef INCLUDED_RYHQIV_WORKSHEETCELL
#define INCLUDED_RYHQIV_WORKSHEETCELL

// The protocol of a cell object that a worksheet stores in a cell slot (a
// formula cell, a static cell with a previous value), and the static cell.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `dispose`, [2] `value`, [3] `text`, [4] `storedValue`, [5] `isDirty`.
//
// A cell lives in a block of one of its worksheet's pools: `dispose`
// destroys it in place and pushes the block on that pool's free list.
//
// Thread safety: one thread, the worksheet's.
//
//   const ryhzx::Value *now = cell->value(allocator, false);
//   std::string text;
//   cell->text(&text);

#include <ryhzx_value.h>

#include <string>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {

class AbstractWorksheet;

class WorksheetCell {
  public:
    // [0]
    virtual ~WorksheetCell();

    // [1] Destroys this cell and gives its block back to `worksheet`'s
    // pool for its kind.
    virtual void dispose(AbstractWorksheet *worksheet) = 0;

    // [2] The current value, or the previous one when `previous`; a formula
    // cell brings itself up to date first in both cases.
    virtual const ryhzx::Value *value(kyrma::Allocator *allocator,
                                      bool              previous) = 0;

    // [3] The cell's source text into `*result`.
    virtual void text(std::string *result) const = 0;

    // [4] The stored current value, nothing computed.
    virtual const ryhzx::Value *storedValue() const = 0;

    // [5]
    virtual bool isDirty() const = 0;
};

// A static value and the value it had before; the worksheet writes both.
class StaticCellWithPrev final : public WorksheetCell {
  public:
    StaticCellWithPrev() = default;

    void dispose(AbstractWorksheet *worksheet) override;
    const ryhzx::Value *value(kyrma::Allocator *, bool previous) override
    {
        return previous ? &d_previous : &d_current;
    }
    // The current value printed.
    void text(std::string *result) const override;
    const ryhzx::Value *storedValue() const override { return &d_current; }
    bool isDirty() const override { return false; }

    ryhzx::Value &current() { return d_current; }
    ryhzx::Value &previous() { return d_previous; }

  private:
    ryhzx::Value d_current;
    ryhzx::Value d_previous;
};

}  // namespace ryhqiv

#endif
