/*
 * Finds the machine's IPv4 address through two replaceable functions, remembering the outcome, and
 * converts node identities and dependency entries to datum maps and dependency entries back. The
 * address path runs from get through a once guard to resolve, which leaves its outcome in two
 * fields that get copies out. Writing a map uses the result's own allocator and ends with adopt;
 * reading one goes through a reader whose exceptions become an error datum and a -1.
 */
#include <kyqtu_nodeidutil.h>

#include <kyqtu_nodedependency.h>
#include <kyqtu_nodeid.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kuqso_ipv4address.h>
#include <kuqso_resolveutil.h>
#include <kyrma_sequentialallocator.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <string>

namespace kyqtu {
namespace {

KIVL_LOG_SET_CATEGORY("KYQTU.NODEIDUTIL");

constexpr std::size_t k_HOST_NAME_BUFFER_SIZE = 257;

int systemHostName(char *buffer, std::size_t size)
{
    return ::gethostname(buffer, size);
}

// Passes the address on in network byte order; resolve does the conversion. On failure `*address`
// is left as it was.
int resolveFirstIpv4(std::uint32_t *address, const char *hostName)
{
    kuqso_IPv4Address resolved(0, 0);
    if (0 != kuqso_ResolveUtil::getAddress(&resolved, hostName)) {
        return -1;
    }
    *address = resolved.ipAddress();
    return 0;
}

kemd::Datum stringDatum(const std::string &text, kyrma::Allocator *allocator)
{
    return kemd::Datum::copyString(text, allocator);
}

}  // namespace

NodeIdUtil_LocalAddress::NodeIdUtil_LocalAddress(HostNameFunction hostName,
                                                 ResolveFunction  resolve)
: d_hostName(std::move(hostName))
, d_resolve(std::move(resolve))
{}

int NodeIdUtil_LocalAddress::get(std::uint32_t *address)
{
    kyrmt::OnceGuard guard;
    // True only for the caller that has to resolve. Others pass once the two fields are written,
    // so reading them below needs no further lock.
    if (d_once.enter(&guard)) {
        resolve();
    }
    *address = d_address;
    return d_status;
}

void NodeIdUtil_LocalAddress::resolve()
{
    // Failing to get a host name is not yet a failure: "localhost" is resolved instead, and the
    // status can still become 0.
    std::string hostName = "localhost";
    char        buffer[k_HOST_NAME_BUFFER_SIZE] = {};
    // Offers one byte less than the buffer has, so the last zero stays as terminator even when a
    // name fills the offered space.
    if (0 == d_hostName(buffer, sizeof buffer - 1)) {
        hostName = buffer;
    }
    std::uint32_t networkAddress = 0;
    if (0 == d_resolve(&networkAddress, hostName.c_str())) {
        d_address = ntohl(networkAddress);
        d_status  = 0;
        return;
    }
    d_address = 0;
    d_status  = -1;
    KIVL_LOGF_ERROR("Failed to get IP address for local machine: "
                    "hostname = %s",
                    hostName.c_str());
}

int NodeIdUtil::getLocalIpAddress(std::uint32_t *address)
{
    // Built on the first call, which C++ makes thread-safe; the lookup itself waits for get.
    static NodeIdUtil_LocalAddress s_local(systemHostName, resolveFirstIpv4);
    return s_local.get(address);
}

void NodeIdUtil::nodeToDatum(const NodeId &id, kemd::ManagedDatum *result)
{
    // The result later frees the map and its strings, so they must come from its allocator.
    kyrma::Allocator               *allocator = result->allocator();
    kemd::DatumMapOwningKeysBuilder builder(5, 64, allocator);
    const std::string uri = id.name + "-" + id.version;
    builder.pushBack("name", stringDatum(id.name, allocator));
    builder.pushBack("version", stringDatum(id.version, allocator));
    builder.pushBack("origin", stringDatum(id.origin, allocator));
    builder.pushBack("uri", stringDatum(uri, allocator));
    builder.pushBack("display",
                     stringDatum("[" + id.origin + "] " + uri, allocator));
    result->adopt(builder.commit());
}

void NodeIdUtil::dependencyToDatum(const NodeDependency &dependency,
                                   kemd::ManagedDatum   *result)
{
    kyrma::Allocator               *allocator = result->allocator();
    kemd::DatumMapOwningKeysBuilder builder(4, 64, allocator);
    builder.pushBack("name", stringDatum(dependency.name, allocator));
    builder.pushBack("ratedVersion",
                     stringDatum(dependency.ratedVersion, allocator));
    builder.pushBack("minimumVersion",
                     stringDatum(dependency.minimumVersion, allocator));
    builder.pushBack("hash", stringDatum(dependency.hash, allocator));
    result->adopt(builder.commit());
}

int NodeIdUtil::dependencyFromDatum(const kemd::Datum  &value,
                                    NodeDependency     *result,
                                    kemd::ManagedDatum *error)
{
    // The reader never frees what it allocates: an arena for this call.
    kyrma::SequentialAllocator arena;
    try {
        zuku::Reader reader(&arena, value);
        result->name.assign(reader.property("name").asString());
        result->ratedVersion.assign(
            reader.property("ratedVersion").asString());
        zuku::Reader minimum = reader.property("minimumVersion");
        // Checks the type first because asString would throw for another one: an integer 3 gives
        // an empty version, not an error.
        if (minimum.type() == zuku::Reader::e_STRING) {
            result->minimumVersion.assign(minimum.asString());
        }
        else {
            // The caller may pass a used entry, whose old version must not survive.
            result->minimumVersion.clear();
        }
        result->hash.assign(reader.property("hash").asString());
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(error, exception);
        return -1;
    }
    return 0;
}

}  // namespace kyqtu
