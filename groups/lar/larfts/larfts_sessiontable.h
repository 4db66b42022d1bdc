#ifndef INCLUDED_LARFTS_SESSIONTABLE
#define INCLUDED_LARFTS_SESSIONTABLE

// The client sessions of the file transfer service's downloads and
// uploads, owned here and looked up by address.  A reading or writing
// session object refers to its client session weakly, through this table
// (held by a weak pointer): the client session's correlator holds the
// session object, so a strong reference back would keep both alive for
// ever.  An entry goes when the host closes the session, when the caller
// cancels it, and with the table when the service goes.
//
// Thread safety: any thread (one mutex).
//
//   table->add(session);
//   if (std::shared_ptr<hudp::ClientSession> s = table->find(key)) { ... }

#include <map>
#include <memory>
#include <mutex>

namespace hudp {
class ClientSession;
}

namespace larfts {

class SessionTable {
  public:
    SessionTable() = default;
    SessionTable(const SessionTable &) = delete;
    SessionTable &operator=(const SessionTable &) = delete;

    void add(const std::shared_ptr<hudp::ClientSession> &session);

    // The session at `key`, or null when it is gone.
    std::shared_ptr<hudp::ClientSession> find(const hudp::ClientSession *key) const;

    // Forgets the session at `key`.
    void remove(const hudp::ClientSession *key);

    // The entries held.
    int size() const;

  private:
    mutable std::mutex                                                        d_mutex;
    std::map<const hudp::ClientSession *, std::shared_ptr<hudp::ClientSession>> d_sessions;
};

}  // namespace larfts

#endif
