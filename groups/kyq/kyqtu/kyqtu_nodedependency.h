#ifndef INCLUDED_KYQTU_NODEDEPENDENCY
#define INCLUDED_KYQTU_NODEDEPENDENCY

// One dependency entry of a bundle node: the name of the node depended
// on, its rated and minimum versions and its hash.
//
// A plain value; any thread may use its own copies.
//
//   kyqtu::NodeDependency dependency{"core", "1.2", "1.0", "ab12"};

#include <string>

namespace kyqtu {

struct NodeDependency {
    std::string name;
    std::string ratedVersion;
    std::string minimumVersion;
    std::string hash;

    friend bool operator==(const NodeDependency &,
                           const NodeDependency &) = default;
};

}  // namespace kyqtu

#endif
