#ifndef INCLUDED_LARIPC_BUNDLESTREAMFACTORY
#define INCLUDED_LARIPC_BUNDLESTREAMFACTORY

// The form of a bundle stream factory: given what the host's reply says of
// an encrypted item (its file, optionally a file mapping the host holds, the
// key and the expected CRC-32) and the item's display name, it opens a
// stream over the decrypted bytes.  Returns 0 with the stream set, 1 when
// the item is not for this factory (nothing set, nothing logged), or -1
// with the error text set.  Releasing the stream releases whatever the
// factory opened for it.
//
// Thread safety: factories share no state; any thread.
//
//   laripc::BundleStreamFactory factory = &laripc::FileStreamFactory::openStream;
//   int rc = factory(&stream, &error, reply, "app___v1.0.0___sha=...", allocator);

#include <lazu_cacheservicemessages.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <string>

namespace laripc {

typedef lazu::CacheServiceMessages::ItemResponse ItemResponse;

// (stream out, error text out, reply, display name, allocator).
typedef std::function<int(kyrma::ManagedPtr<std::istream> *,
                          std::string *,
                          const ItemResponse &,
                          const std::string &,
                          kyrma::Allocator *)>
    BundleStreamFactory;

}  // namespace laripc

#endif
