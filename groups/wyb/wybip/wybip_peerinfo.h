#ifndef INCLUDED_WYBIP_PEERINFO
#define INCLUDED_WYBIP_PEERINFO

// Where the peer behind a message handler runs: a kind, a machine name and
// a number.  The router's command handler reads it when it checks
// registrations for restricted services and trusts only records of kind
// e_LOCAL_PROCESS (1).
//
// Thread safety: a value.
//
//   wybip::PeerInfo info(wybip::PeerInfo::e_LOCAL_PROCESS, "host", 4711);

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace wybip {

class PeerInfo {
  public:
    enum Kind { e_UNKNOWN = 0, e_LOCAL_PROCESS = 1 };

    explicit PeerInfo(kyrma::Allocator *basicAllocator = nullptr);
    PeerInfo(int               kind,
             std::string_view  machineName,
             int               number,
             kyrma::Allocator *basicAllocator = nullptr);
    PeerInfo(const PeerInfo &original, kyrma::Allocator *basicAllocator = nullptr);
    PeerInfo &operator=(const PeerInfo &) = default;

    int kind() const { return d_kind; }
    std::string_view machineName() const { return d_machineName; }
    int number() const { return d_number; }

    void setKind(int kind) { d_kind = kind; }
    void setMachineName(std::string_view name);
    void setNumber(int number) { d_number = number; }

    friend bool operator==(const PeerInfo &a, const PeerInfo &b)
    {
        return a.d_kind == b.d_kind && a.d_machineName == b.d_machineName
               && a.d_number == b.d_number;
    }

  private:
    int              d_kind;
    std::pmr::string d_machineName;
    int              d_number;
};

}  // namespace wybip

#endif
