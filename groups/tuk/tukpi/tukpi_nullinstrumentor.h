#ifndef INCLUDED_TUKPI_NULLINSTRUMENTOR
#define INCLUDED_TUKPI_NULLINSTRUMENTOR

// The do-nothing instrumentor: every table embeds one and reports to it
// until `setInstrumentor` gives it another.  Every operation does nothing.
//
// Thread safety: stateless; any thread.
//
//   tukpi::NullInstrumentor d_defaultInstrumentor;
//   tukp::Instrumentor     *d_instrumentor_p = &d_defaultInstrumentor;

#include <tukp_instrumentor.h>

namespace tukpi {

class NullInstrumentor final : public tukp::Instrumentor {
  public:
    ~NullInstrumentor() override;

    void beginEvent(const char *, const tukt::TableEvent &) override {}
    void begin(const char *) override {}
    void end() override {}
};

}  // namespace tukpi

#endif
