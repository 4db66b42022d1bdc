#ifndef INCLUDED_TUJG_RECORDTEMPLATESELECTOR
#define INCLUDED_TUJG_RECORDTEMPLATESELECTOR

// Names, for one row of a bound table, the record template that should
// render it.  A section asks its selectors, the last added first, and the
// first string naming one of its templates wins.
//
// Slots: [0] destructor, [1] `setTable`, [2] `select`, [3] `columns`,
// [4] `expression`, [5] `isConstant`.

#include <string>
#include <vector>

namespace kemd {
class ManagedDatum;
}

namespace tukp {
class Table;
}

namespace tujg {

class RecordTemplateSelector {
  public:
    virtual ~RecordTemplateSelector();

    // Binds to `table`; called again after its columns change.
    virtual void setTable(const tukp::Table *table) = 0;

    // The selector's value for `row` into `*result`; 0 when it is a name.
    virtual int select(kemd::ManagedDatum *result, int row) = 0;

    // Replaces `*columns` with the columns read, ascending; 0, or -1
    // (nothing changed) when that is not known yet.
    virtual int columns(std::vector<int> *columns) const = 0;

    virtual void expression(std::string *text) const = 0;

    // True when, until the next `setTable`, `select` gives every row the
    // value and result it gave last and does nothing else, so that a
    // caller may keep what it chose by them (false: not known).
    virtual bool isConstant() const;
};

}  // namespace tujg

#endif
