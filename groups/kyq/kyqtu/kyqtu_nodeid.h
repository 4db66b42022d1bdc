#ifndef INCLUDED_KYQTU_NODEID
#define INCLUDED_KYQTU_NODEID

// The identity of a bundle node: its name, version and origin.
//
// A plain value; any thread may use its own copies.
//
//   kyqtu::NodeId id{"core", "1.2", "disk"};

#include <string>

namespace kyqtu {

struct NodeId {
    std::string name;
    std::string version;
    std::string origin;

    friend bool operator==(const NodeId &, const NodeId &) = default;
};

}  // namespace kyqtu

#endif
