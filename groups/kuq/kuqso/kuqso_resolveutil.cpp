/*
 * Wraps the platform's blocking resolver calls for IPv4 use. Both getAddress overloads end in
 * getAddresses with a limit of one, so filtering and error reporting live in one place. The
 * reverse lookup and the local name query fill local buffers first and assign the caller's string
 * only on success.
 */
#include <kuqso_resolveutil.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

int kuqso_ResolveUtil::getAddresses(std::vector<kuqso_IPv4Address> *result,
                                    const char                     *hostName,
                                    int                             maxCount,
                                    int                            *error)
{
    result->clear();
    // No preference of family, socket type or configured interfaces: every
    // address the name has.
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    addrinfo *list  = nullptr;
    const int rc    = ::getaddrinfo(hostName, nullptr, &hints, &list);
    if (0 != rc) {
        if (error) {
            *error = EAI_SYSTEM == rc ? errno : rc;
        }
        return -1;
    }

    // The resolver lists each address once per socket type.
    std::unordered_set<kuqso_IPv4Address, kuqso_IPv4AddressHash> seen;
    seen.max_load_factor(1.0f);
    // The limit counts addresses kept, not entries visited: skipped and repeated entries use up
    // none of it, and a limit of 0 keeps nothing.
    for (const addrinfo *entry = list;
         entry && static_cast<int>(result->size()) < maxCount;
         entry = entry->ai_next) {
        if (AF_INET != entry->ai_family || !entry->ai_addr) {
            continue;
        }
        const sockaddr_in *platform = reinterpret_cast<const sockaddr_in *>(
                                                              entry->ai_addr);
        // Port 0 throughout means that two entries compare equal exactly when their address bytes
        // do.
        const kuqso_IPv4Address address(platform->sin_addr.s_addr, 0);
        if (seen.insert(address).second) {
            result->push_back(address);
        }
    }
    ::freeaddrinfo(list);
    return 0;
}

int kuqso_ResolveUtil::getAddress(kuqso_IPv4Address *result,
                                  const char        *hostName,
                                  int               *error)
{
    std::vector<kuqso_IPv4Address> addresses;
    // A name with only IPv6 addresses resolves but leaves the list empty; that gives -1 too, with
    // `*error` not written.
    if (0 != getAddresses(&addresses, hostName, 1, error) ||
        addresses.empty()) {
        return -1;
    }
    // Only the address is replaced, so a port the caller has already set survives.
    result->setIpAddress(addresses.front().ipAddress());
    return 0;
}

int kuqso_ResolveUtil::getAddress(kuqso_IPv4Address *result,
                                  const char        *hostName)
{
    return getAddress(result, hostName, nullptr);
}

int kuqso_ResolveUtil::getHostnameByAddress(std::string             *result,
                                            const kuqso_IPv4Address &address)
{
    sockaddr_in platform;
    address.toSockaddr(&platform);
    char host[1025];
    char service[32];
    // NI_NAMEREQD makes an address without a name fail instead of yielding its numeric text.
    // NI_NUMERICSERV skips the service name lookup, as the service text is not used.
    if (0 != ::getnameinfo(reinterpret_cast<const sockaddr *>(&platform),
                           sizeof platform, host, sizeof host, service,
                           sizeof service, NI_NUMERICSERV | NI_NAMEREQD)) {
        return -1;
    }
    result->assign(host);
    return 0;
}

int kuqso_ResolveUtil::getLocalHostname(std::string *result)
{
    char name[257];
    // Zeroing the whole buffer guarantees the terminator even if a long name is cut off without
    // one.
    std::memset(name, 0, sizeof name);
    // One byte short of the buffer, so the name always ends in a NUL.
    const int rc = ::gethostname(name, sizeof name - 1);
    if (0 != rc) {
        return rc;
    }
    result->assign(name);
    return 0;
}
