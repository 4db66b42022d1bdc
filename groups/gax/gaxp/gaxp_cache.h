#ifndef INCLUDED_GAXP_CACHE
#define INCLUDED_GAXP_CACHE

// A store of named items kept by the host for script applications (the
// host's cache services, or a view of them).  Every operation is a
// request: it returns at once with 0 when the request was accepted (else a
// non-zero status) and its completion runs later, as the implementation
// delivers it.  Each operation takes the item name (a name pattern for
// `queryItems`), one operation-specific argument and its completion; the
// argument and the result are datums whose shapes belong to the
// implementation and its script adapter.
//
// Thread safety: as the implementation documents.
//
//   cache->getItem("resolutions-trade", options,
//                  [](const kemd::Datum &result) { ... });

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}

namespace gaxp {

class Cache {
  public:
    // The completion of `createItem`, `getItem` and `destroyItem`: the
    // result (an error datum on failure).
    typedef std::function<void(const kemd::Datum &result)> Completion;

    // The completion of `queryItems`: the status (an error datum on
    // failure) and the names found.
    typedef std::function<void(const kemd::Datum              &status,
                               const std::vector<std::string> &names)>
        QueryCompletion;

    virtual ~Cache();

    virtual int createItem(std::string_view   name,
                           const kemd::Datum &argument,
                           const Completion  &completion) = 0;

    virtual int getItem(std::string_view   name,
                        const kemd::Datum &argument,
                        const Completion  &completion) = 0;

    virtual int queryItems(std::string_view       pattern,
                           const kemd::Datum     &argument,
                           const QueryCompletion &completion) = 0;

    virtual int destroyItem(std::string_view   name,
                            const kemd::Datum &argument,
                            const Completion  &completion) = 0;
};

}  // namespace gaxp

#endif
