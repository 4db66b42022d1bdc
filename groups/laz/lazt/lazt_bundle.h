#ifndef INCLUDED_LAZT_BUNDLE
#define INCLUDED_LAZT_BUNDLE

// Names one script bundle the host keeps: its name, version and sha.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazt::Bundle bundle(allocator);
//   bundle.name = "app";  bundle.version = lazt::Version(1, 2, 0);
//   bundle.sha  = "0f3a...";

#include <lazt_version.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace lazt {

class Bundle {
  public:
    std::pmr::string name;
    Version          version;
    std::pmr::string sha;

    // An empty bundle allocating from `basicAllocator` (null: default).
    explicit Bundle(kyrma::Allocator *basicAllocator = nullptr);
    Bundle(const Bundle &other, kyrma::Allocator *basicAllocator = nullptr);
    Bundle &operator=(const Bundle &) = default;
    virtual ~Bundle();

    // The version as the host's bundle services name it: major, minor and
    // patch in decimal joined by "." ("1.4.1").  Empty when one of the
    // numbers needs ten or more characters (a sign counts): the host's
    // field holds no longer number.
    std::string versionText() const;
};

}  // namespace lazt

#endif
