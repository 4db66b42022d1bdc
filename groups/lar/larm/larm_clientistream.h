#ifndef INCLUDED_LARM_CLIENTISTREAM
#define INCLUDED_LARM_CLIENTISTREAM

// A host cache item opened for reading: the file the host's reply names,
// checked against the reply's CRC-32 (when it sent one) and decrypted with
// AES-256-ECB under the reply's 32-byte key while it is read.  The object
// is open (a stream, `isOpen`) or failed; every failure is one ERROR record
// ("larm.cis") and leaves it failed, with everything released: a file that
// cannot be opened ("error opening cache item file, error=..."), a CRC that
// does not match or cannot be computed, a key of another length, an end
// that does not decrypt ("error opening encrypted cache item"), a stream
// that is not good ("error creating cache item stream, errno=...").  The
// key is never logged.
//
// Destruction releases the stream, the decrypting buffer and the file, then
// runs the close action (once).
//
// Thread safety: one thread at a time; it may be destroyed on another.
//
//   larm::ClientIStream item(reply, "getit");
//   if (item.isOpen()) { read(*item.stream()); }

#include <lazu_cacheservicemessages.h>

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace nire {
class AesDecryptBuf;
}

namespace larm {

class ClientIStream {
  public:
    typedef std::function<void()> CloseAction;

    ClientIStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                  std::string_view                                tag,
                  kyrma::Allocator                               *basicAllocator = nullptr);
    ClientIStream(const ClientIStream &)            = delete;
    ClientIStream &operator=(const ClientIStream &) = delete;
    ~ClientIStream();

    // Whether the item is open: its descriptor is valid.
    bool isOpen() const { return d_fileHandle >= 0; }

    // The descriptor (-1 when failed).
    int fileHandle() const { return d_fileHandle; }

    // The stream over the decrypted bytes (null when failed).
    std::istream *stream() const { return d_stream.get(); }

    // Runs once, after the file is closed, when this object goes.
    void setCloseAction(const CloseAction &action) { d_closeAction = action; }

    const std::string &tag() const { return d_tag; }

  private:
    void releaseAll();

    kyrma::Allocator                    *d_allocator_p;
    std::string                          d_tag;
    int                                  d_fileHandle = -1;
    std::unique_ptr<nire::AesDecryptBuf> d_buffer;
    std::unique_ptr<std::istream>        d_stream;
    CloseAction                          d_closeAction;
};

}  // namespace larm

#endif
