#ifndef INCLUDED_MEJP_INSTRUMENTABLE
#define INCLUDED_MEJP_INSTRUMENTABLE

// A data-layer object whose table operations can be reported to an
// instrumentor (tables, models, expression triggers): while the context
// records, its instrumentor manager hands each such object one.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `setInstrumentor`, `clearInstrumentor`.
//
// Thread safety: the script thread.
//
//   std::string_view label = object->setInstrumentor(instrumentor);
//   ...
//   object->clearInstrumentor();

#include <memory>
#include <string_view>

namespace tukp {
class Instrumentor;
}

namespace mejp {

class Instrumentable {
  public:
    virtual ~Instrumentable();

    // Keeps `instrumentor` and reports to it from now on; returns the
    // object's label (its name), valid while the object lives.
    virtual std::string_view setInstrumentor(
                        const std::shared_ptr<tukp::Instrumentor> &instrumentor)
                                                                         = 0;

    // Goes back to the do-nothing instrumentor.
    virtual void clearInstrumentor() = 0;
};

}  // namespace mejp

#endif
