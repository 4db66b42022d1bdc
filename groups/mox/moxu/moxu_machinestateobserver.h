#ifndef INCLUDED_MOXU_MACHINESTATEOBSERVER
#define INCLUDED_MOXU_MACHINESTATEOBSERVER

// The protocol of a component that wants to hear when a machine hosting
// some of its resources goes up or down.  It attaches (observer, cookie)
// pairs to the machine's `moxu::MachineStateManager_MachineState`; whoever
// changes a machine's state calls `machineStateChanged` with the cookies
// this observer attached there, and the observer reads the state itself.
//
// Thread safety: `machineStateChanged` may be called from any thread; the
// implementation guards its own data.
//
//   class Selector : public moxu::MachineStateObserver {
//       void machineStateChanged(const std::pmr::vector<void *> &) override;
//   };

#include <memory_resource>
#include <vector>

namespace moxu {

class MachineStateObserver {
  public:
    virtual ~MachineStateObserver();

    // The state of the machine on which this observer attached `cookies`
    // changed.
    virtual void machineStateChanged(const std::pmr::vector<void *> &cookies) = 0;

    // The observer's priority; 0 unless overridden.
    virtual int priority();
};

}  // namespace moxu

#endif
