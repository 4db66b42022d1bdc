#ifndef INCLUDED_LARMO_TERMINALSTATUS
#define INCLUDED_LARMO_TERMINALSTATUS

// The terminal's status values by name.  The first observer makes the
// object register once for all terminal events at the host's terminal
// status service; every status reply updates the table of current values
// and calls the observers of each name it carries (by name, then by id),
// whether or not the value changed.  An observer added after the first
// reply is called at once with the current value (the number 0, stored,
// for a name the host never sent).
//
// Thread safety: any thread.  The lock guards the tables and the flags;
// observers run outside it (on the caller's thread from `addObserver`, on
// a delivery thread for replies) and may add or remove observers.
//
//   larmo::TerminalStatus status(interface, factory);
//   std::int64_t id = status.addObserver("term.login",
//                                        [](const kemd::Datum &v) { ... });
//   status.removeObserver(id, "term.login");

#include <lazmo_terminalstatus.h>

#include <kemd_manageddatum.h>

#include <kyrmt_mutex.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ephb {
class SimpleRequester;
}
namespace hudp {
class Interface;
}
namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace larmo {

class TerminalStatus : public lazmo::TerminalStatus {
  public:
    // Makes the simple requester on `interface`; neither it nor `factory`
    // is owned.
    TerminalStatus(hudp::Interface         *interface,
                   kuwb::BlobBufferFactory *factory,
                   kyrma::Allocator        *basicAllocator = nullptr);

    // Releases the requester first: no reply is handled afterwards.
    ~TerminalStatus() override;

    // Ids count from 1.  The first call sends the registration.
    std::int64_t addObserver(std::string_view name, const Callback &callback) override;

    // 0; -1 when `name` has no observers entry, -2 when `id` is not one of
    // its observers.
    int removeObserver(std::int64_t id, std::string_view name) override;

  private:
    void registerWithHost();
    void onStatus(bool ok, const hudt::Message &reply, bool isFinal);

    kyrmt::Mutex                                              d_lock;
    kyrma::Allocator                                         *d_allocator_p;
    kuwb::BlobBufferFactory                                  *d_factory_p;
    std::shared_ptr<ephb::SimpleRequester>                    d_requester;
    bool                                                      d_registered = false;
    bool                                                      d_haveStatus = false;
    std::int64_t                                              d_nextId     = 1;
    std::map<std::string, kemd::ManagedDatum, std::less<>>    d_status;
    std::map<std::string, std::map<std::int64_t, Callback>, std::less<>> d_observers;
};

}  // namespace larmo

#endif
