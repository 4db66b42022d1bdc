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

#include <kyrma_managedptr.h>

#include <memory>

namespace tukpi {

class NullInstrumentor final : public tukp::Instrumentor {
  public:
    ~NullInstrumentor() override;

    void beginEvent(const char *, const tukt::TableEvent &) override {}
    void begin(const char *) override {}
    void end() override {}
};

// The one process-wide null instrumentor, handed out by pointers whose
// release deletes nothing: the instrumentor every instrumentable object of
// the data layer starts with and goes back to.
struct NullInstrumentorUtil {
    // The process-wide instance.
    static NullInstrumentor *instance();

    // The instance as a managed pointer with a deleter that does nothing.
    static kyrma::ManagedPtr<tukp::Instrumentor> makeManaged();

    // The instance as a shared pointer that owns nothing: it allocates
    // nothing, its use count is 0 and a weak pointer taken from it is
    // expired at once.
    static std::shared_ptr<tukp::Instrumentor> makeShared();

    // Puts the instance back into `*holder`, releasing what it held.
    static void reset(std::shared_ptr<tukp::Instrumentor> *holder);

    // Whether `instrumentor` is the instance.
    static bool isNull(const tukp::Instrumentor *instrumentor)
    {
        return instrumentor == instance();
    }
};

}  // namespace tukpi

#endif
