#ifndef INCLUDED_LARIPC_BUNDLEDISPLAYNAME
#define INCLUDED_LARIPC_BUNDLEDISPLAYNAME

// The short name of a bundle in log lines and stream-factory errors:
// name + "___v" + version text + "___sha=" + the first n + "..." + the last
// n characters of the sha, n being the smaller of 6 and the sha's length
// ("app___v1.4.1___sha=0f3a9c...77be01").  The version text is empty when a
// number needs ten or more characters.
//
// Thread safety: stateless.
//
//   KIVL_LOG_INFO << "loading " << laripc::BundleDisplayName::of(bundle);

#include <string>

namespace lazt {
class Bundle;
}

namespace laripc {

struct BundleDisplayName {
    static std::string of(const lazt::Bundle &bundle);
};

}  // namespace laripc

#endif
