#ifndef INCLUDED_TUKX_HISTORYCONDITION
#define INCLUDED_TUKX_HISTORYCONDITION

// When the row history view takes a snapshot: a condition is asked, for
// one base row whose cells a base event updated, whether that row's change
// deserves one.  The view keeps one state datum per row and condition for
// the condition's own use (nil at first).
//
// Thread safety: one thread at a time, the view's.

#include <memory_resource>
#include <vector>

namespace kemd {
class ManagedDatum;
}

namespace tukp {
class DataRow;
class IndexRangeSet;
class Table;
}

namespace tukx {

class HistoryCondition {
  public:
    virtual ~HistoryCondition();

    // Resolves what the condition refers to against `table`; called when
    // the condition is added and whenever the table's columns change.  The
    // view ignores the result.
    virtual int attach(const tukp::Table &table) = 0;

    // Whether the change of one row from `previous` to `current` fires;
    // `changed` holds the columns the event updated in that row.
    virtual bool isTriggered(kemd::ManagedDatum         *state,
                             const tukp::DataRow        &previous,
                             const tukp::DataRow        &current,
                             const tukp::IndexRangeSet  &changed) = 0;

    // Appends the base columns the condition reads.
    virtual void appendColumns(std::pmr::vector<int> *columns) const = 0;
};

}  // namespace tukx

#endif
