#ifndef INCLUDED_LAZP_REFDATA
#define INCLUDED_LAZP_REFDATA

// The protocol of reference-data requests to the host: securities and
// fields in, answers out through a callback (decoded or raw).
//
// Thread safety: as each implementation states.
//
//   refData->request("path", {"IBM"}, {"PX_LAST"}, {},
//                    [](bool ok, const kemd::Datum &answer, bool last) {});

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hudt {
class Message;
}
namespace kemd {
class Datum;
}

namespace lazp {

class RefData {
  public:
    // (success, the decoded answer, whether it is the final one).
    typedef std::function<void(bool, const kemd::Datum &, bool)> Callback;

    // (success, the raw answer, whether it is the final one).
    typedef std::function<void(bool, const hudt::Message &, bool)>
        RawCallback;

    typedef std::vector<std::string>           Strings;
    typedef std::map<std::string, kemd::Datum> Options;

    RefData() = default;
    RefData(const RefData &) = delete;
    RefData &operator=(const RefData &) = delete;

    virtual ~RefData();

    virtual void request(std::string_view servicePath,
                         const Strings   &securities,
                         const Strings   &fields,
                         const Options   &options,
                         const Callback  &callback) = 0;

    virtual void requestRaw(std::string_view   servicePath,
                            const Strings     &securities,
                            const Strings     &fields,
                            const Options     &options,
                            const RawCallback &callback,
                            bool               omitHint) = 0;
};

}  // namespace lazp

#endif
