#ifndef INCLUDED_LARMO_PUBLISHERMANAGER
#define INCLUDED_LARMO_PUBLISHERMANAGER

// Publishes named values to the host under numeric publisher ids: the
// first publication of an id opens a session to the terminal status
// service ("local://terminalstatusservice/a") with the id as the session's
// user data, updates travel on that session, and stopping closes it.  A
// session the host closes removes its id.
//
// Thread safety: any thread.  The publisher table is guarded by the lock,
// which is never held while a message is sent or a session closed.
//
//   larmo::PublisherManager publishers(interface, factory);
//   publishers.start(7, fields);
//   publishers.update(7, changed);
//   publishers.stop(7);

#include <lazmo_publishermanager.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <map>
#include <memory>

namespace hudp {
class ClientSession;
class Interface;
class Requester;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace larmo {

class PublisherManager : public lazmo::PublisherManager {
  public:
    // Creates the requester on `interface`; neither it nor `factory` is
    // owned.
    PublisherManager(hudp::Interface         *interface,
                     kuwb::BlobBufferFactory *factory,
                     kyrma::Allocator        *basicAllocator = nullptr);

    // Destroys the requester first: no answer is handled afterwards.
    ~PublisherManager() override;

    // Publishes `fields` under `id`, opening its session when needed: 0.
    int start(int id, const Fields &fields) override;

    // -1 with ERROR "Publisher not registered" when `id` has no session.
    int update(int id, const Fields &fields) override;

    // -1 with ERROR "Publisher never started" when `id` has no session.
    int stop(int id) override;

  private:
    // Sends the publish document of `operation` on `session`.
    void send(hudp::ClientSession *session, int operation, const Fields &fields);

    void onResponse(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);

    kuwb::BlobBufferFactory                                     *d_factory_p;
    kyrma::Allocator                                            *d_allocator_p;
    ephb::SimpleHudEventHandler                                  d_handler;
    kyrmt::Mutex                                                 d_lock;
    std::map<std::int64_t, std::shared_ptr<hudp::ClientSession>> d_publishers;
    kyrma::ManagedPtr<hudp::Requester>                           d_requester;
};

}  // namespace larmo

#endif
