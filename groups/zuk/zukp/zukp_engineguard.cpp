/*
 * Opens the engine's guard on construction and closes it on destruction.
 */
#include <zukp_engineguard.h>

#include <zukp_engine.h>

namespace zukp {

EngineGuard::EngineGuard(Engine *engine)
: d_engine_p(engine)
{
    d_engine_p->beginGuard();
}

EngineGuard::~EngineGuard()
{
    d_engine_p->endGuard();
}

}  // namespace zukp
