#ifndef INCLUDED_MEFM_SIMPLEEVENTDISPATCHER
#define INCLUDED_MEFM_SIMPLEEVENTDISPATCHER

// An event dispatcher that hands every event at once to a runner (a
// function taking the event), on the calling thread: the runner decides
// where the event runs (at once, or queued somewhere of its choosing).
//
// Requires: the runner is not empty when `dispatch` is called (an empty one
// throws `std::bad_function_call` there).  Thread safety: `dispatch` from
// any thread, as far as the runner allows.
//
//   mefm::SimpleEventDispatcher now(
//       [](const mefp::EventDispatcher::Event &event) { event(); });
//   now.dispatch([] { work(); });   // done when dispatch returns

#include <mefp_eventdispatcher.h>

#include <functional>

namespace kyrma {
class Allocator;
}

namespace mefm {

class SimpleEventDispatcher : public mefp::EventDispatcher {
  public:
    typedef std::function<void(const Event &)> Runner;

    // Keeps a copy of `runner`; `basicAllocator` is accepted for the
    // allocator-aware form and not otherwise used.
    explicit SimpleEventDispatcher(const Runner     &runner,
                                   kyrma::Allocator *basicAllocator = nullptr);
    SimpleEventDispatcher(const SimpleEventDispatcher &) = delete;
    SimpleEventDispatcher &operator=(const SimpleEventDispatcher &) = delete;

    ~SimpleEventDispatcher() override;

    // Calls the runner with `event` before returning.
    void dispatch(const Event &event) override;

  private:
    Runner d_runner;
};

}  // namespace mefm

#endif
