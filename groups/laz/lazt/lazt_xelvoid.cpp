/*
 * Copies connection identities between allocators and renders them as text. `appendServiceUrl`
 * builds on `toString`, which builds on `appendPort`, and each appends to the caller's string
 * without clearing it. The allocator is chosen at construction, so assignment replaces the value
 * but keeps the target's own allocator.
 */
#include <lazt_xelvoid.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazt {

namespace {

// Appends `value` in decimal with "m" in place of a minus sign.
void appendPort(std::string *result, std::int64_t value)
{
    if (value < 0) {
        result->push_back('m');
        // Negating in unsigned arithmetic avoids the signed overflow of `-value` for INT64_MIN: 0
        // - 2^63 modulo 2^64 is 9223372036854775808, which has no int64_t form.
        result->append(
            std::to_string(0ULL - static_cast<std::uint64_t>(value)));
    }
    else {
        result->append(std::to_string(value));
    }
}

}  // namespace

XelvoId::XelvoId(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

XelvoId::XelvoId(const XelvoId &other, kyrma::Allocator *basicAllocator)
: port(other.port)
, peerport(other.peerport)
, conntype(other.conntype)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    if (other.executable) {
        executable.emplace(*other.executable, d_allocator_p);
    }
}

XelvoId &XelvoId::operator=(const XelvoId &other)
{
    // Self-assignment must stop here: `emplace` destroys the held string before constructing the
    // new one, so it would read from a dead source.
    if (this != &other) {
        port     = other.port;
        peerport = other.peerport;
        conntype = other.conntype;
        if (other.executable) {
            executable.emplace(*other.executable, d_allocator_p);
        }
        else {
            executable.reset();
        }
    }
    return *this;
}

XelvoId::~XelvoId() = default;

void XelvoId::toString(std::string *result) const
{
    result->append(std::to_string(conntype));
    result->push_back('-');
    appendPort(result, port);
    result->push_back('-');
    appendPort(result, peerport);
}

void XelvoId::appendServiceUrl(std::string      *result,
                               std::string_view  suffix) const
{
    result->append("local://");
    toString(result);
    result->push_back('.');
    result->append(suffix);
    result->push_back('/');
}

}  // namespace lazt
