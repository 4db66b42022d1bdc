#ifndef INCLUDED_LAZP_OBUNDLES
#define INCLUDED_LAZP_OBUNDLES

// The protocol of asking the host for a copy of a bundle: the callback gets
// (success, text).
//
// Thread safety: as each implementation states.
//
//   copies->getCopy(bundle, [](bool ok, const std::string &text) { ... });

#include <functional>
#include <string>

namespace lazt {
class Bundle;
}

namespace lazp {

class OBundles {
  public:
    typedef std::function<void(bool, const std::string &)> Callback;

    OBundles() = default;
    OBundles(const OBundles &) = delete;
    OBundles &operator=(const OBundles &) = delete;

    virtual ~OBundles();

    // Asks for a copy of `bundle`; 0 when `callback` will be called.
    virtual int getCopy(const lazt::Bundle &bundle,
                        const Callback     &callback) = 0;
};

}  // namespace lazp

#endif
