/*
 * Stores header fields given as name and value text, for requests and responses alike. Both
 * classes pass their members to addFieldTo, which tries the basic fields, then the class's own
 * fields, and puts what fits neither into a map from name to list of raw values. Constructors pass
 * one allocator on to all three parts, and the print methods show the parts in the same order.
 */
#include <kivnet_httpheader.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace {

// The shared algorithm of both header classes.
template <class OWN>
int addFieldTo(kivnet_HttpBasicHeaderFields    *basic,
               OWN                             *own,
               kivnet_HttpExtendedHeaderFields *extended,
               std::string_view                 name,
               std::string_view                 value,
               bool                             keepUnparsed)
{
    // Uses the map's memory resource, so the parser works with the same allocator as the header
    // being filled.
    const kivnet_HttpFieldParser parser{value,
                                        extended->get_allocator().resource()};
    int                          rc = 0;
    // The basic set is asked first, so a name known to both sets would go there. The lookup gives
    // the id of the member, and manipulateMember then lets the parser fill that member from
    // `value`.
    if (const kofber::MemberInfo *info = basic->lookupFieldInfo(name)) {
        rc = basic->manipulateMember(parser, info->id);
    }
    else if (const kofber::MemberInfo *ownInfo = own->lookupFieldInfo(name)) {
        rc = own->manipulateMember(parser, ownInfo->id);
    }
    else {
        rc = 1;  // neither set knows the name
        // Overrides the caller's choice: an unknown name is kept as an extension field even when
        // keepUnparsed is false.
        keepUnparsed = true;
    }
    // What remains below is an unknown name, or a known one whose value did not parse while
    // keepUnparsed is true. With false, the parse failure goes back to the caller and the map is
    // unchanged.
    if (rc == 0 || !keepUnparsed) {
        return rc;
    }
    // A repeated name adds to the existing list, so "X-A" given twice holds both values in order
    // of arrival.
    auto it = extended->find(name);
    if (it == extended->end()) {
        const auto allocator = extended->get_allocator();
        it = extended
                 ->emplace(std::pmr::string(name, allocator),
                           std::pmr::vector<std::pmr::string>(allocator))
                 .first;
    }
    it->second.emplace_back(value);
    // Success also for a known field that failed to parse: its raw text has been kept.
    return 0;
}

}  // namespace

kivnet_HttpHeader::~kivnet_HttpHeader() = default;

// kivnet_HttpRequestHeader

kivnet_HttpRequestHeader::kivnet_HttpRequestHeader(
    kyrma::Allocator *basicAllocator)
: d_basic(basicAllocator)
, d_request(basicAllocator)
, d_extended(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The copy takes the allocator passed here, not that of the original; for the map, orDefault
// chooses when none is given.
kivnet_HttpRequestHeader::kivnet_HttpRequestHeader(
    const kivnet_HttpRequestHeader &original,
    kyrma::Allocator               *basicAllocator)
: d_basic(original.d_basic, basicAllocator)
, d_request(original.d_request, basicAllocator)
, d_extended(original.d_extended,
             kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivnet_HttpRequestHeader::~kivnet_HttpRequestHeader() = default;

int kivnet_HttpRequestHeader::addField(std::string_view name,
                                       std::string_view value,
                                       bool             keepUnparsed)
{
    // The argument order fixes the precedence: basic fields before request fields.
    return addFieldTo(&d_basic, &d_request, &d_extended, name, value,
                      keepUnparsed);
}

std::ostream &kivnet_HttpRequestHeader::print(std::ostream &out) const
{
    out << "[ BasicFields = " << d_basic << " RequestFields = " << d_request
        << " ExtendedFields = " << d_extended;
    return out << " ]";
}

// kivnet_HttpResponseHeader

kivnet_HttpResponseHeader::kivnet_HttpResponseHeader(
    kyrma::Allocator *basicAllocator)
: d_basic(basicAllocator)
, d_response(basicAllocator)
, d_extended(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivnet_HttpResponseHeader::kivnet_HttpResponseHeader(
    const kivnet_HttpResponseHeader &original,
    kyrma::Allocator                *basicAllocator)
: d_basic(original.d_basic, basicAllocator)
, d_response(original.d_response, basicAllocator)
, d_extended(original.d_extended,
             kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivnet_HttpResponseHeader::~kivnet_HttpResponseHeader() = default;

int kivnet_HttpResponseHeader::addField(std::string_view name,
                                        std::string_view value,
                                        bool             keepUnparsed)
{
    return addFieldTo(&d_basic, &d_response, &d_extended, name, value,
                      keepUnparsed);
}

std::ostream &kivnet_HttpResponseHeader::print(std::ostream &out) const
{
    out << "[ BasicFields = " << d_basic << " ResponseFields = " << d_response
        << " ExtendedFields = " << d_extended;
    return out << " ]";
}

// Prints one bracketed group per name inside an outer pair. Each group ends with a space, so the
// closing bracket needs none before it, and an empty map prints as "[ ]".
std::ostream &operator<<(std::ostream                          &out,
                         const kivnet_HttpExtendedHeaderFields &fields)
{
    out << "[ ";
    for (const auto &[name, values] : fields) {
        out << "[ " << name << ' ';
        kivnet_HttpPrint_Imp::value(out, values);
        out << " ] ";
    }
    return out << "]";
}

std::ostream &operator<<(std::ostream &out, const kivnet_HttpRequestHeader &h)
{
    return h.print(out);
}

std::ostream &operator<<(std::ostream &out, const kivnet_HttpResponseHeader &h)
{
    return h.print(out);
}
