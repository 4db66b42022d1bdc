#ifndef INCLUDED_LAZP_BUNDLELOADER
#define INCLUDED_LAZP_BUNDLELOADER

// The protocol of loading a script bundle from the host: the callback gets
// an input stream over the bundle's bytes, or an error text.
//
// Thread safety: as each implementation states.
//
//   loader->loadBundle(bundle, [](kyrma::ManagedPtr<std::istream> *stream,
//                                 const std::string &error) { ... });

#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <string>

namespace lazt {
class Bundle;
}

namespace lazp {

class BundleLoader {
  public:
    // (the stream, or an empty one on failure; the error text).
    typedef std::function<void(kyrma::ManagedPtr<std::istream> *,
                               const std::string &)>
        Callback;

    BundleLoader() = default;
    BundleLoader(const BundleLoader &) = delete;
    BundleLoader &operator=(const BundleLoader &) = delete;

    virtual ~BundleLoader();

    // Starts loading `bundle`; 0 when `callback` will be called, else the
    // implementation's failure code.
    virtual int loadBundle(const lazt::Bundle &bundle,
                           const Callback     &callback) = 0;

    // Reserved (three arguments); the host loader answers -1.
    virtual int reservedOperation(const void *first,
                                  const void *second,
                                  const void *third) = 0;
};

}  // namespace lazp

#endif
