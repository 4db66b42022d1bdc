#ifndef INCLUDED_HLZP_RESOLVER
#define INCLUDED_HLZP_RESOLVER

// Asks the version-resolution service which versions of which bundles an
// application needs.  A request either fails at once (non-zero, no
// callback) or returns 0 and the callback follows on the thread that
// delivers the answer.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// slot 1 `resolve`.
//
//   resolver->resolve([](std::string_view error,
//                        const hlzt::Resolution &resolution) {...},
//                     "app", "2.1", options);

#include <functional>
#include <string_view>

namespace hlzt {
struct Resolution;
struct ResolverOptions;
}

namespace hlzp {

class Resolver {
  public:
    // (error, resolution): an empty error and the resolution on success;
    // the error text and a default resolution on failure.
    typedef std::function<void(std::string_view        error,
                               const hlzt::Resolution &resolution)>
        ResolveCallback;

    // [0]
    virtual ~Resolver();

    // [1] Resolves the bundle `name` at `version` with `options`; 0 when
    // the request was sent (the callback follows), non-zero when encoding
    // or sending failed (no callback).
    virtual int resolve(const ResolveCallback       &callback,
                        std::string_view             name,
                        std::string_view             version,
                        const hlzt::ResolverOptions &options) = 0;
};

}  // namespace hlzp

#endif
