#ifndef INCLUDED_TUKPI_TESTTABLEOBSERVER
#define INCLUDED_TUKPI_TESTTABLEOBSERVER

// A table observer for tests: records every call as one line, "pending"
// for `setEventPending` and the printed event (tukt_tableevent.h's
// one-line form) for `processEvent`, optionally prefixed by a name given
// at construction, so that a test states what observers saw, in order
// across several observers sharing one log, as a list of lines.
//
// Thread safety: one thread at a time.
//
//   std::vector<std::string> log;
//   tukpi::TestTableObserver a("a", &log), b("b", &log);
//   table.appendObserver(&a);
//   table.appendObserver(&b);
//   table.setValue(0, 0, value);
//   // log: "a pending", "b pending", "a { version 0 cellUpdates ... }", ...

#include <tukp_tableobserver.h>

#include <string>
#include <vector>

namespace tukpi {

class TestTableObserver : public tukp::TableObserver {
  public:
    // Logs into its own list, lines unprefixed.
    TestTableObserver();

    // Logs into `*log` (which outlives it), every line prefixed by `name`
    // and a blank.
    TestTableObserver(const std::string &name, std::vector<std::string> *log);

    TestTableObserver(const TestTableObserver &)            = delete;
    TestTableObserver &operator=(const TestTableObserver &) = delete;
    ~TestTableObserver() override;

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    // The lines logged so far, oldest first.
    const std::vector<std::string> &log() const { return *d_log_p; }

    // The printed events received by this observer, oldest first.
    const std::vector<std::string> &events() const { return d_events; }

    // The table of the last call.
    const tukp::Table *lastTable() const { return d_lastTable_p; }

    void clear();

  private:
    std::vector<std::string>  d_ownLog;
    std::vector<std::string> *d_log_p;
    std::vector<std::string>  d_events;
    std::string               d_prefix;
    const tukp::Table        *d_lastTable_p = nullptr;
    bool                      d_pending     = false;
};

}  // namespace tukpi

#endif
