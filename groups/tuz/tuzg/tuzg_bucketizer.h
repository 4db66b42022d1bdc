#ifndef INCLUDED_TUZG_BUCKETIZER
#define INCLUDED_TUZG_BUCKETIZER

// The protocol that splits the rows of a bucket into subgroups: for a
// source row it gives the group value (which subgroup) and the template id
// (a number: a template's id; a string: a template's name).
//
// Slots: [0] destructor, [1] `bind`, [2] `bucketize`, [3]
// `dependsOnColumns`, [4] `collectColumns`.
//
// Thread safety: the script thread.

#include <tuzr_tablerowexpressionrecord.h>

#include <tukt_indexrange.h>

#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace tukp {
class Table;
}

namespace tuzg {

class Bucket;

class Bucketizer {
  public:
    typedef tuzr::TableRowExpressionRecord::TableRow TableRow;

    virtual ~Bucketizer();

    // Binds to `table` (again after every schema change).
    virtual void bind(const tukp::Table &table) = 0;

    // The template id and group value of `row` while `bucket` is split.
    virtual void bucketize(kemd::ManagedDatum *templateId,
                           kemd::ManagedDatum *groupValue,
                           const TableRow     &row,
                           Bucket             *bucket) = 0;

    // Whether a change of the columns in `columns` can change the split.
    virtual bool dependsOnColumns(const tukt::IndexRange &columns) const = 0;

    // Appends the source columns read; -1: no single column.
    virtual void collectColumns(std::vector<int> *columns) const = 0;
};

}  // namespace tuzg

#endif
