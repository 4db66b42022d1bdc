#ifndef INCLUDED_TUKX_TESTTABLESHADOW
#define INCLUDED_TUKX_TESTTABLESHADOW

// An observer for tests and fuzzing that replays a view's events on its
// own copy of the view's cells and column names: deletes, moves (both
// encodings) and inserts of columns and rows move the copy's cells as the
// event says; inserted rows and columns and updated cells are read from the
// view.  After every event the copy is compared with the whole view, so an
// event that leaves a change out, names a wrong one, or moves cells wrongly
// shows as a failure (the first one is kept, with the event that caused
// it).  Positions outside the copy are a failure too, never a crash.
//
// Thread safety: one thread at a time, the view's.
//
//   tukx::TestTableShadow shadow(&view);
//   view.appendObserver(&shadow);
//   base.setValue(0, 0, value);
//   EXPECT_EQ("", shadow.failure());

#include <tukp_tableobserver.h>

#include <string>
#include <vector>

namespace tukp {
class Table;
}

namespace tukx {

class TestTableShadow : public tukp::TableObserver {
  public:
    // A copy of `view`'s current cells (`view` outlives the shadow).
    explicit TestTableShadow(const tukp::Table *view);
    ~TestTableShadow() override;

    void setEventPending(const tukp::Table *table) override;
    bool isEventPending() const override { return d_pending; }
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // The first mismatch seen, empty while the copy followed the view.
    // After a mismatch the copy is read from the view again, so that later
    // events are judged on their own.
    const std::string &failure() const { return d_failure; }

    // Compares the copy with the view now: false, and the failure (after
    // `when`) when none is kept yet, when they differ.
    bool check(const std::string &when);

    // Reads the view again (after changes it did not report on purpose).
    void resynchronize();

    // While set, the column names are taken from the view after each event
    // instead of being compared (for a change that renames on purpose,
    // such as the composite view's removal of its lead without header
    // correction, which may emit no event at all); turning it off takes
    // the names once more.
    void setAdoptNames(bool adopt);

    // Events and announcements received.
    int events() const { return d_events; }
    int announcements() const { return d_announcements; }

    // The printed cell (`row`, `column`) of `table` (for comparisons).
    static std::string cellText(const tukp::Table &table, int row, int column);

  private:
    typedef std::vector<std::string> Row;

    // The view's names.
    std::vector<std::string> readNames() const;

    // Replays `event`; false (with `d_failure` set) when it leaves the copy.
    bool replay(const tukt::TableEvent &event);

    // The first difference of the copy from the view, empty when none.
    std::string difference() const;

    void fail(const std::string &what, const tukt::TableEvent &event);

    const tukp::Table       *d_view_p;
    std::vector<Row>         d_rows;
    std::vector<std::string> d_names;
    std::string              d_failure;
    int                      d_events        = 0;
    int                      d_announcements = 0;
    bool                     d_pending       = false;
    bool                     d_adoptNames    = false;
};

}  // namespace tukx

#endif
