/*
 * Stores a copy of the runner and calls it inside dispatch, so an exception from the runner
 * reaches the caller.
 */
#include <mefm_simpleeventdispatcher.h>

namespace mefm {

SimpleEventDispatcher::SimpleEventDispatcher(const Runner     &runner,
                                             kyrma::Allocator *)
: d_runner(runner)
{
}

SimpleEventDispatcher::~SimpleEventDispatcher() = default;

void SimpleEventDispatcher::dispatch(const Event &event)
{
    d_runner(event);
}

}  // namespace mefm
