#ifndef INCLUDED_LARIPC_REFDATA
#define INCLUDED_LARIPC_REFDATA

// Reference-data requests to the host's gateway under "local://apireq3/":
// a service path, securities, fields and further options go out as one
// BSON map (the lists replacing any "fields" and "securities" options),
// followed, unless the caller omits it, by a second payload telling the
// gateway that BSON answers are welcome.  Answers stream back as
// responses, raw or decoded.  The simple requester is given by the host
// environment after construction.
//
// Thread safety: requests from any thread once the requester is set;
// callbacks run on the network interface's delivery threads.
//
//   laripc::RefData refData(factory);
//   refData.setRequester(requester);
//   refData.request("/refdata/lookup", {"IBM"}, {"PX_LAST"}, {},
//                   [](bool ok, const kemd::Datum &answer, bool last) {});

#include <lazp_refdata.h>

#include <memory>
#include <string>

namespace ephb {
class SimpleRequester;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace laripc {

class RefData : public lazp::RefData {
  public:
    // `factory` (not owned) makes the request messages.
    explicit RefData(kuwb::BlobBufferFactory *factory,
                     kyrma::Allocator        *basicAllocator = nullptr);
    ~RefData() override;

    void setRequester(const std::shared_ptr<ephb::SimpleRequester> &requester);

    // Decodes each answer's first payload (JSON or BSON) and calls
    // `callback` with it; an answer that does not decode logs ERROR "Parse
    // error" and is not passed on.  Without a requester logs ERROR
    // "Requester not there" and drops the callback.
    void request(std::string_view servicePath,
                 const Strings   &securities,
                 const Strings   &fields,
                 const Options   &options,
                 const Callback  &callback) override;

    // Passes each answer on as it came; a request closed without an
    // answer gives (false, an empty message, true).
    void requestRaw(std::string_view   servicePath,
                    const Strings     &securities,
                    const Strings     &fields,
                    const Options     &options,
                    const RawCallback &callback,
                    bool               omitHint) override;

  private:
    kuwb::BlobBufferFactory                *d_factory_p;
    kyrma::Allocator                       *d_allocator_p;
    std::shared_ptr<ephb::SimpleRequester>  d_requester;
    std::string                             d_baseUrl;
    std::string                             d_bsonHint;
};

}  // namespace laripc

#endif
