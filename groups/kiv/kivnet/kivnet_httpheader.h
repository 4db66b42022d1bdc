#ifndef INCLUDED_KIVNET_HTTPHEADER
#define INCLUDED_KIVNET_HTTPHEADER

// An HTTP/1.1 message header as typed values: the basic field set, the
// request or response field set, and the extended fields (every other
// field, by its name exactly as received, case-sensitive, with its values
// in arrival order).  `addField` parses a received field into its typed
// member; a value that does not parse is reported, or, with
// `keepUnparsed`, kept as an extended field as well.
//
// Plain values, allocator-aware; one thread at a time per object.
//
//   kivnet_HttpResponseHeader header;
//   header.addField("Content-Length", "42", false);    // 0
//   header.addField("X-Trace", "abc", false);          // 0, extended

#include <kivnet_httpheaderfields.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

// Field name to values; byte-wise, so case-sensitive.
using kivnet_HttpExtendedHeaderFields =
    std::pmr::map<std::pmr::string,
                  std::pmr::vector<std::pmr::string>,
                  std::less<>>;

class kivnet_HttpHeader {
  public:
    virtual ~kivnet_HttpHeader();

    // Parses `value` into the typed member named `name` (basic fields,
    // then the header's own set).  A failed parse returns its non-zero
    // result unless `keepUnparsed`, which, like an unknown name, appends
    // `value` to the extended fields and returns 0.
    virtual int addField(std::string_view name,
                         std::string_view value,
                         bool             keepUnparsed) = 0;

    virtual kivnet_HttpBasicHeaderFields &basicFields() = 0;
};

class kivnet_HttpRequestHeader : public kivnet_HttpHeader {
  public:
    explicit kivnet_HttpRequestHeader(
        kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpRequestHeader(const kivnet_HttpRequestHeader &original,
                             kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpRequestHeader &operator=(const kivnet_HttpRequestHeader &) =
        default;
    ~kivnet_HttpRequestHeader() override;

    int addField(std::string_view name,
                 std::string_view value,
                 bool             keepUnparsed) override;

    kivnet_HttpBasicHeaderFields &basicFields() override { return d_basic; }
    const kivnet_HttpBasicHeaderFields &basicFields() const { return d_basic; }
    kivnet_HttpRequestHeaderFields       &requestFields() { return d_request; }
    const kivnet_HttpRequestHeaderFields &requestFields() const
    {
        return d_request;
    }
    kivnet_HttpExtendedHeaderFields &extendedFields()
    {
        return d_extended;
    }
    const kivnet_HttpExtendedHeaderFields &extendedFields() const
    {
        return d_extended;
    }

    std::ostream &print(std::ostream &out) const;

  private:
    kivnet_HttpBasicHeaderFields    d_basic;
    kivnet_HttpRequestHeaderFields  d_request;
    kivnet_HttpExtendedHeaderFields d_extended;
};

class kivnet_HttpResponseHeader : public kivnet_HttpHeader {
  public:
    explicit kivnet_HttpResponseHeader(
        kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpResponseHeader(const kivnet_HttpResponseHeader &original,
                              kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpResponseHeader &operator=(const kivnet_HttpResponseHeader &) =
        default;
    ~kivnet_HttpResponseHeader() override;

    int addField(std::string_view name,
                 std::string_view value,
                 bool             keepUnparsed) override;

    kivnet_HttpBasicHeaderFields &basicFields() override { return d_basic; }
    const kivnet_HttpBasicHeaderFields &basicFields() const { return d_basic; }
    kivnet_HttpResponseHeaderFields &responseFields() { return d_response; }
    const kivnet_HttpResponseHeaderFields &responseFields() const
    {
        return d_response;
    }
    kivnet_HttpExtendedHeaderFields &extendedFields()
    {
        return d_extended;
    }
    const kivnet_HttpExtendedHeaderFields &extendedFields() const
    {
        return d_extended;
    }

    std::ostream &print(std::ostream &out) const;

  private:
    kivnet_HttpBasicHeaderFields    d_basic;
    kivnet_HttpResponseHeaderFields d_response;
    kivnet_HttpExtendedHeaderFields d_extended;
};

// "[ [ name [ value ... ] ] ... ]"
std::ostream &operator<<(std::ostream                          &out,
                         const kivnet_HttpExtendedHeaderFields &fields);
std::ostream &operator<<(std::ostream &out, const kivnet_HttpRequestHeader &h);
std::ostream &operator<<(std::ostream &out, const kivnet_HttpResponseHeader &h);

#endif
