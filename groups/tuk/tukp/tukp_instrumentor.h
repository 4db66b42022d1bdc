#ifndef INCLUDED_TUKP_INSTRUMENTOR
#define INCLUDED_TUKP_INSTRUMENTOR

// What tables and views report their operations to: every public operation
// opens a named scope, and emitting or processing an event opens a scope
// that carries the event.  Operation names are static zero-terminated
// strings equal to the operation's name ("insertRows", "visitCellValues",
// "emitProcessEvent", "processEvent", ...); names beginning with "+" are
// opened only while no data-model context exists (tukp_instrumentorutil.h).
//
// Requires: each `beginEvent` or `begin` is matched by exactly one `end`,
// also when the operation unwinds (tukp_instrumentorguard.h).  Thread
// safety: the table's thread.
//
//   instrumentor->begin("insertRows");
//   tukp::InstrumentorGuard guard(instrumentor);   // ends the scope

namespace tukt {
struct TableEvent;
}

namespace tukp {

class Instrumentor {
  public:
    virtual ~Instrumentor();

    // Opens a scope for `operation`, which concerns `event`.
    virtual void beginEvent(const char             *operation,
                            const tukt::TableEvent &event) = 0;

    // Opens a scope for `operation`.
    virtual void begin(const char *operation) = 0;

    // Closes the innermost open scope.
    virtual void end() = 0;
};

}  // namespace tukp

#endif
