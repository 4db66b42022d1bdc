#ifndef INCLUDED_TUKP_INSTRUMENTABLETABLE
#define INCLUDED_TUKP_INSTRUMENTABLETABLE

// The second, independent base of every concrete table: the instrumentor
// the table reports its operations to (tukp_instrumentor.h).  Every table
// starts with a do-nothing instrumentor of its own.
//
// Thread safety: as `tukp::Table`.
//
//   table.setInstrumentor(&recorder);   // from the next operation on

namespace tukp {

class Instrumentor;

class InstrumentableTable {
  public:
    virtual ~InstrumentableTable();

    // Replaces the instrumentor; `instrumentor` is not owned and outlives
    // its use by the table.
    virtual void setInstrumentor(Instrumentor *instrumentor) = 0;
};

}  // namespace tukp

#endif
