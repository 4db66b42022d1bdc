#ifndef INCLUDED_TUKP_TESTINSTRUMENTOR
#define INCLUDED_TUKP_TESTINSTRUMENTOR

// An instrumentor for tests: records every call as one line, "begin NAME",
// "beginEvent NAME" or "end", so that a test states the scope sequence of
// an operation as a list of lines.  It also keeps a copy of the printed
// event of each `beginEvent` (tukt_tableevent.h's one-line form).
//
// Thread safety: one thread at a time.
//
//   tukp::TestInstrumentor recorder;
//   table.setInstrumentor(&recorder);
//   table.insertRows(tukt::IndexRange{0, 1});
//   // recorder.log(): "begin insertRows", "beginEvent emitProcessEvent", ...

#include <tukp_instrumentor.h>

#include <string>
#include <vector>

namespace tukp {

class TestInstrumentor : public Instrumentor {
  public:
    TestInstrumentor() = default;
    TestInstrumentor(const TestInstrumentor &)            = delete;
    TestInstrumentor &operator=(const TestInstrumentor &) = delete;
    ~TestInstrumentor() override;

    void beginEvent(const char *operation,
                    const tukt::TableEvent &event) override;
    void begin(const char *operation) override;
    void end() override;

    // The calls so far, oldest first.
    const std::vector<std::string> &log() const { return d_log; }

    // The printed events of the `beginEvent` calls, oldest first.
    const std::vector<std::string> &events() const { return d_events; }

    // How many scopes are open.
    int depth() const { return d_depth; }

    void clear();

  private:
    std::vector<std::string> d_log;
    std::vector<std::string> d_events;
    int                      d_depth = 0;
};

}  // namespace tukp

#endif
