#ifndef INCLUDED_LARIPC_PROCESSLAUNCHER
#define INCLUDED_LARIPC_PROCESSLAUNCHER

// Launches the terminal's programs through the host's process manager
// ("local://processmgr/l"): each launch opens a session whose reports
// (state, process id, exit code) update the launch's `HudProcessHandle`
// and call the launch callback.  Launches wait until the host's terminal
// status service reports "term.serverconfig" as 1: the launcher registers
// for it when it is built, queues launches until then and sends them in
// call order on the change to ready.
//
// Thread safety: `launch` from any thread; reports arrive on the network
// interface's delivery threads, where the callbacks run with no lock of
// the launcher or of the handle held.
//
//   laripc::ProcessLauncher launcher(interface, factory);
//   launcher.launch("tool", "--flag",
//       [](const std::shared_ptr<mefp::ProcessHandle> &handle) { ... });

#include <lazp_processlauncher.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace hudp {
class Interface;
class Requester;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace laripc {

class HudProcessHandle;

class ProcessLauncher : public lazp::ProcessLauncher {
  public:
    // The correlator of the registration with the terminal status service.
    static constexpr std::int64_t k_REGISTRATION = 29;

    // Creates the requester on `interface` and registers for the server
    // configuration status.  Neither `interface` nor `factory` is owned.
    ProcessLauncher(hudp::Interface         *interface,
                    kuwb::BlobBufferFactory *factory,
                    kyrma::Allocator        *basicAllocator = nullptr);

    // Closes every handle still alive, then destroys the requester.
    ~ProcessLauncher() override;

    // Queues the launch, or sends it when the server configuration is
    // ready.  Always 0; the callback is never called from inside.
    int launch(std::string_view process,
               std::string_view arguments,
               const Callback  &callback) override;

    // The handles listed (pruned of released ones every 4th launch).
    int numHandles();

  private:
    struct QueuedLaunch {
        std::string process;
        std::string arguments;
        Callback    callback;
    };

    void onMessage(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);
    void onStatus(const hudt::Event &event);
    void onReport(const hudt::Event &event);

    // Marks the configuration ready and, on the change to ready, sends the
    // queued launches.
    void releaseQueuedLaunches();

    kuwb::BlobBufferFactory                      *d_factory_p;
    kyrma::Allocator                             *d_allocator_p;
    hudp::Interface                              *d_interface_p;
    ephb::SimpleHudEventHandler                   d_handler;
    kyrmt::Mutex                                  d_lock;
    bool                                          d_serverConfigReady = false;
    std::vector<QueuedLaunch>                     d_queue;
    kyrma::ManagedPtr<hudp::Requester>            d_requester;
    std::list<std::weak_ptr<HudProcessHandle>>    d_handles;
    int                                           d_launchCounter = 0;
};

}  // namespace laripc

#endif
