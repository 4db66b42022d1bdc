#ifndef INCLUDED_MEJP_TOKENPROVIDERSERVICE
#define INCLUDED_MEJP_TOKENPROVIDERSERVICE

// The token providers of a context, one per interval, shared by every
// receiver of that interval.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `tokenProvider`.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mejp::TokenProvider> p = service->tokenProvider(250);

#include <kyrma_managedptr.h>

namespace mejp {

class TokenProvider;

class TokenProviderService {
  public:
    virtual ~TokenProviderService();

    // The provider of `interval` milliseconds; releasing the pointer drops
    // the caller's share of it.
    virtual kyrma::ManagedPtr<TokenProvider> tokenProvider(int interval) = 0;
};

}  // namespace mejp

#endif
