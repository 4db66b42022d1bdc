#include <tukpi_nullinstrumentor.h>

namespace tukpi {
namespace {

void deleteNothing(void *, void *) {}

}  // close unnamed namespace

NullInstrumentor::~NullInstrumentor() = default;

NullInstrumentor *NullInstrumentorUtil::instance()
{
    static NullInstrumentor s_instance;
    return &s_instance;
}

kyrma::ManagedPtr<tukp::Instrumentor> NullInstrumentorUtil::makeManaged()
{
    return kyrma::ManagedPtr<tukp::Instrumentor>(instance(), nullptr,
                                                 &deleteNothing);
}

std::shared_ptr<tukp::Instrumentor> NullInstrumentorUtil::makeShared()
{
    // The instance outlives every holder, so the pointer owns nothing: it
    // carries no count block, and handing it to each new object allocates
    // nothing and touches no shared count.
    return std::shared_ptr<tukp::Instrumentor>(std::shared_ptr<void>(),
                                               instance());
}

void NullInstrumentorUtil::reset(std::shared_ptr<tukp::Instrumentor> *holder)
{
    *holder = makeShared();
}

}  // namespace tukpi
