#ifndef INCLUDED_TUZXA_ALGORITHMEVENTLISTENER
#define INCLUDED_TUZXA_ALGORITHMEVENTLISTENER

// Told by an algorithm host when work is due (a computation or a
// rebinding) and when the algorithm reported an error.  The owner of the
// algorithm manager implements it and answers `onComputeNeeded` by
// scheduling the manager's run on its own thread.
//
// Thread safety: `onComputeNeeded` may be called on any thread (the thread
// an algorithm requested work on); the implementation takes its own lock.
//
//   class View : public tuzxa::AlgorithmEventListener {
//       void onComputeNeeded() override { schedule(); }
//       void onError(int, std::string_view) override {}
//   };

#include <string_view>

namespace tuzxa {

class AlgorithmEventListener {
  public:
    virtual ~AlgorithmEventListener();

    // A computation or a rebinding is due.
    virtual void onComputeNeeded() = 0;

    // The algorithm reported an error through its host.
    virtual void onError(int code, std::string_view message) = 0;

    // The same slot under the names the hosting side and the adaptors use.
    void requestRun() { onComputeNeeded(); }
    void computeRequested() { onComputeNeeded(); }
};

}  // namespace tuzxa

#endif
