#include <moqip_engine.h>

namespace moqip {

Engine::~Engine() = default;

void Engine::logoffPublisher(Publisher2 *publisher)
{
    logoffPublisher(publisher, true);
}

}  // namespace moqip
