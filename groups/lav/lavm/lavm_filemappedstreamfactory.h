#ifndef INCLUDED_LAVM_FILEMAPPEDSTREAMFACTORY
#define INCLUDED_LAVM_FILEMAPPEDSTREAMFACTORY

// A bundle stream factory (see `laripc_bundlestreamfactory.h`) for items
// the host also holds as a file mapping: it takes the mapping over from the
// host process ("fmHandle" in process "pid"), maps a read-only view of the
// file's size, checks the view's CRC-32 (when the host sent one) and
// decrypts from memory with AES-256-ECB under the reply's 32-byte key.
//
// A reply without a mapping (handle -1) is not for it: 1, nothing logged.
// Failures return -1 with the error text: "FileMappedBundleFailed: duping
// handle", "... opening fm view", a CRC that does not match, a key of
// another length, "... aes buffer not ok".  Releasing the stream unmaps the
// view and closes the mapping.  Log category "lavm.fmf"; the key is never
// logged.
//
// Thread safety: stateless; any thread.  One reader at a time per stream.
//
//   loader.addStreamFactory(&lavm::FileMappedStreamFactory::openStream);

#include <laripc_bundlestreamfactory.h>

namespace lavm {

struct FileMappedStreamFactory {
    static int openStream(kyrma::ManagedPtr<std::istream> *stream,
                          std::string                     *error,
                          const laripc::ItemResponse      &response,
                          const std::string               &displayName,
                          kyrma::Allocator                *allocator);
};

}  // namespace lavm

#endif
