#ifndef INCLUDED_TUKX_TESTTABLESHADOW
#define INCLUDED_TUKX_TESTTABLESHADOW

// A table observer for tests and fuzz harnesses that keeps a copy of a
// view's cells and column names and replays every event of the view on
// it: columns and rows are deleted, moved and inserted as the event says,
// new rows and columns and the updated cells are read from the view, and
// then the copy must equal the view.  An event that leaves a change out or
// names a wrong one shows as a mismatch, kept as a message.
//
// Thread safety: one thread at a time, the view's.
//
//   tukx::TestTableShadow shadow(&view);
//   view.appendObserver(&shadow);
//   base.removeRows({0, 1});
//   assert(shadow.failure().empty());

#include <tukp_tableobserver.h>

#include <string>
#include <vector>

namespace tukp {
class Table;
}

namespace tukx {

class TestTableShadow : public tukp::TableObserver {
  public:
    // A copy of `view` as it is now; `view` outlives the shadow.
    explicit TestTableShadow(const tukp::Table *view);

    ~TestTableShadow() override;

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    // Compares the copy with the view now; false (and a message) when
    // they differ.
    bool check(const std::string &when);

    // Reads the view again (after changes it did not report on purpose).
    void resynchronize();

    // While set, the column names are taken from the view after each event
    // instead of being compared (for a change that renames on purpose,
    // such as the composite view's removal of its lead without header
    // correction, which may emit no event at all); turning it off takes
    // the names once more.
    void setAdoptNames(bool adopt);

    // The first mismatch seen, empty when none.
    const std::string &failure() const { return d_failure; }

    int numEvents() const { return d_events; }

  private:
    typedef std::vector<std::string> Row;

    std::string cell(int row, int column) const;
    Row         readRow(int row) const;
    std::vector<std::string> readNames() const;

    const tukp::Table       *d_view_p;
    std::vector<Row>         d_rows;
    std::vector<std::string> d_names;
    std::string              d_failure;
    int                      d_events  = 0;
    bool                     d_pending = false;
    bool                     d_adoptNames = false;
};

}  // namespace tukx

#endif
