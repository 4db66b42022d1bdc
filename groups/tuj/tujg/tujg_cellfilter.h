#ifndef INCLUDED_TUJG_CELLFILTER
#define INCLUDED_TUJG_CELLFILTER

// The reader's choice of cells: entries keyed by cell type, each listing
// the property names a cell of that type must carry.  An empty filter
// admits every cell; an entry requiring nothing admits every cell of its
// type.  The key text names a filter so that templates can cache the cell
// lists they build for it.
//
// Thread safety: a value; one thread per object.
//
//   tujg::CellFilter filter;
//   filter.add(3, {5, 1});
//   filter.add(7, {});
//   filter.key();                      // "{3:1,5},{7:}"
//   filter.matches(3, &bag);           // bag has names 1 and 5?

#include <map>
#include <string>
#include <vector>

namespace tujt {
class PropertyBag;
}

namespace tujg {

class CellFilter {
  public:
    // One entry: the cell type and the name indexes it requires, as bits.
    struct Signature {
        int               typeIndex = 0;
        std::vector<bool> required;
    };

    typedef std::multimap<int, Signature> Entries;

    // Adds an entry for `typeIndex` requiring `nameIndexes` (negative
    // indexes are ignored).
    void add(int typeIndex, const std::vector<int> &nameIndexes);

    bool           empty() const { return d_entries.empty(); }
    const Entries &entries() const { return d_entries; }

    // Whether a cell of `typeIndex` with properties `bag` (may be null:
    // no properties) passes.
    bool matches(int typeIndex, const tujt::PropertyBag *bag) const;

    // "{type:n1,n2},{type:}" in entry order, names ascending; "" if empty.
    std::string key() const;

  private:
    Entries d_entries;
};

}  // namespace tujg

#endif
