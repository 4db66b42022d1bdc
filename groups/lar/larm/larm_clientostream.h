#ifndef INCLUDED_LARM_CLIENTOSTREAM
#define INCLUDED_LARM_CLIENTOSTREAM

// A host cache item opened for writing: the file the host's reply names is
// created (or truncated), mode 0600, and everything written is encrypted
// with AES-256-ECB under the reply's 32-byte key into it, 4096 plain bytes
// at a time.  The first flush ends the item: it writes the final padded
// block, and later writes fail.  The object is open (a stream) or failed;
// every failure is one ERROR record ("larm.cos"): a file that cannot be
// created ("error opening cache item file (W), errno=..."), a key of
// another length.  The key is never logged.
//
// Destruction flushes the stream (so the item is complete), destroys it and
// the encrypting buffer (closing the file), then runs the close action
// (once).
//
// Thread safety: one thread at a time; it may be destroyed on another.
//
//   larm::ClientOStream item(reply, "createit");
//   if (item.stream()) { *item.stream() << contents; }

#include <lazu_cacheservicemessages.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace nire {
class AesEncryptBuf;
}

namespace larm {

class ClientOStream {
  public:
    typedef std::function<void()> CloseAction;

    ClientOStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                  std::string_view                                tag,
                  kyrma::Allocator                               *basicAllocator = nullptr);
    ClientOStream(const ClientOStream &)            = delete;
    ClientOStream &operator=(const ClientOStream &) = delete;
    ~ClientOStream();

    // The stream into the item (null when failed).
    std::ostream *stream() const { return d_stream.get(); }

    // Runs once, after the file is closed, when this object goes.
    void setCloseAction(const CloseAction &action) { d_closeAction = action; }

    const std::string &tag() const { return d_tag; }

  private:
    kyrma::Allocator                    *d_allocator_p;
    std::string                          d_tag;
    std::unique_ptr<nire::AesEncryptBuf> d_buffer;
    std::unique_ptr<std::ostream>        d_stream;
    CloseAction                          d_closeAction;
};

}  // namespace larm

#endif
