#ifndef INCLUDED_KUQSO_RESOLVEUTIL
#define INCLUDED_KUQSO_RESOLVEUTIL

// Name resolution for IPv4: host names to addresses, an address back to its
// host name, and the local host's name.  Every function blocks on the
// calling thread.
//
// Thread safety: reentrant.
//
//   kuqso_IPv4Address address(0, 8080);
//   if (0 == kuqso_ResolveUtil::getAddress(&address, "localhost")) {
//       std::cout << address;   // 127.0.0.1:8080
//   }

#include <kuqso_ipv4address.h>

#include <string>
#include <vector>

struct kuqso_ResolveUtil {
    // Clears `result`, resolves `hostName` and appends up to `maxCount`
    // distinct IPv4 addresses (port 0) in the order the resolver gives
    // them.  Returns 0, also when there is no IPv4 address; -1 when
    // resolution fails, with the resolver's error code (errno for a system
    // failure) in `*error` when `error` is not null.
    static int getAddresses(std::vector<kuqso_IPv4Address> *result,
                            const char                     *hostName,
                            int                             maxCount,
                            int                            *error = nullptr);

    // Stores the first IPv4 address of `hostName` into `*result` (its port
    // is left alone) and returns 0; -1 when resolution fails or finds no
    // IPv4 address.
    static int getAddress(kuqso_IPv4Address *result,
                          const char        *hostName,
                          int               *error);
    static int getAddress(kuqso_IPv4Address *result, const char *hostName);

    // The host name of `address` (a name must exist); 0, or -1.
    static int getHostnameByAddress(std::string             *result,
                                    const kuqso_IPv4Address &address);

    // The local host's name; 0, or -1.
    static int getLocalHostname(std::string *result);
};

#endif
