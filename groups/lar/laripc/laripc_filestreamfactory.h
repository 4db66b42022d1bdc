#ifndef INCLUDED_LARIPC_FILESTREAMFACTORY
#define INCLUDED_LARIPC_FILESTREAMFACTORY

// Opening the host's encrypted items from their files.
//
// `openFileForReading` opens an existing file read-only (close-on-exec) and
// returns its descriptor, or -1 with errno set.
//
// `FileStreamFactory::openStream` is a bundle stream factory (see
// `laripc_bundlestreamfactory.h`) for every item: it opens the reply's
// file, checks its CRC-32 (when the host sent one) and decrypts it with
// AES-256-ECB under the reply's 32-byte key while it is read.  It refuses
// (-1, with the error text) a file it cannot open ("OpenBundleFileFailed:
// couldn't open file, errno=" + the error number), a CRC that does not
// match or cannot be computed, a key of another length, and a file whose
// end does not decrypt ("OpenBundleFileFailed: buffer not ok").  Releasing
// the stream closes the file.  Log category "laripc.fsf"; the key is never
// logged.
//
// Thread safety: stateless; any thread.  One reader at a time per stream.
//
//   kyrma::ManagedPtr<std::istream> stream;
//   std::string                     error;
//   if (laripc::FileStreamFactory::openStream(&stream, &error, reply, name,
//                                             allocator) == 0) { ... }

#include <laripc_bundlestreamfactory.h>

namespace laripc {

int openFileForReading(const std::string &path);

struct FileStreamFactory {
    static int openStream(kyrma::ManagedPtr<std::istream> *stream,
                          std::string                     *error,
                          const ItemResponse              &response,
                          const std::string               &displayName,
                          kyrma::Allocator                *allocator);

    // Whether `key` has the length of the cipher the host uses for its
    // items (AES-256-ECB: 32 bytes).
    static bool isUsableKey(const std::string &key);
};

}  // namespace laripc

#endif
