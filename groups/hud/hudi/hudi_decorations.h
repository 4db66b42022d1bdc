#ifndef INCLUDED_HUDI_DECORATIONS
#define INCLUDED_HUDI_DECORATIONS

// What a decorating network interface adds to everything its clients send:
// an optional domain appended to the host of every URL (hv://svc/x becomes
// hv://svc.grid/x with the domain grid), and option elements put in front
// of the options of every request, in list order.  Read-only once made;
// the interface and every object made from it share one copy.
//
// Thread safety: const operations from any thread.
//
//   hudi::Decorations decorations;
//   decorations.domain = "grid";
//   decorations.options.emplace_back("system/sessionId", id);

#include <hudt_messageelement.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace hudt {
struct Request;
}

namespace hudi {

struct Decorations {
    std::string                        domain;    // empty: URLs are not changed
    std::vector<hudt::MessageElement>  options;   // put in front, in this order

    // `url` with "." + domain appended to its host (from the second "/" to
    // the next "/" or the end); `url` itself when the domain is empty or
    // the URL has fewer than two "/".  `*buffer` may hold the result.
    std::string_view decorateUrl(std::pmr::string *buffer, std::string_view url) const;

    // `request` itself when there are no options; else `*copy` made from it
    // (same correlator, message and flags) with the options in front.
    const hudt::Request &decorateRequest(hudt::Request *copy, const hudt::Request &request) const;
};

}  // namespace hudi

#endif
