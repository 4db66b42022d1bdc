#include <kuqso_ipv4address.h>

#include <netinet/in.h>

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

kuqso_IPv4Address::kuqso_IPv4Address(int portNumber)
: d_address(::inet_addr("127.0.0.1"))
, d_portNumber(static_cast<std::uint16_t>(portNumber))
{
}

bool kuqso_IPv4Address::isAllOnesAddress(const char *text)
{
    if (!text) {
        return false;
    }
    // What each part must be, by the number of parts: the last part covers
    // every byte that the earlier ones leave.  The parts are read as
    // unsigned long, 64 bits here: a part too large for 32 bits can never
    // match, where a 32-bit reading would have clamped it to all ones.
    static const unsigned long k_EXPECTED[4][4] = {
        {4294967295UL, 0, 0, 0},
        {255, 16777215UL, 0, 0},
        {255, 255, 65535, 0},
        {255, 255, 255, 255},
    };
    unsigned long parts[4];
    int           numParts = 0;
    const char   *cursor   = text;
    for (;;) {
        if (numParts == 4 ||
            !std::isdigit(static_cast<unsigned char>(*cursor))) {
            return false;
        }
        char *end;
        parts[numParts++] = std::strtoul(cursor, &end, 0);
        if (*end == '\0') {
            break;
        }
        if (*end != '.') {
            return false;
        }
        cursor = end + 1;
    }
    for (int i = 0; i < numParts; ++i) {
        if (parts[i] != k_EXPECTED[numParts - 1][i]) {
            return false;
        }
    }
    return true;
}

kuqso_IPv4Address kuqso_IPv4Address::fromSockaddr(const sockaddr_in &platform)
{
    return kuqso_IPv4Address(platform.sin_addr.s_addr,
                             ntohs(platform.sin_port));
}

void kuqso_IPv4Address::toSockaddr(sockaddr_in *platform) const
{
    std::memset(platform, 0, sizeof *platform);
    platform->sin_family      = AF_INET;
    platform->sin_port        = htons(d_portNumber);
    platform->sin_addr.s_addr = d_address;
}

std::ostream &kuqso_IPv4Address::print(std::ostream &stream) const
{
    unsigned char bytes[4];
    std::memcpy(bytes, &d_address, 4);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", bytes[0], bytes[1],
                  bytes[2], bytes[3], static_cast<int>(d_portNumber));
    return stream << text;
}

std::ostream &operator<<(std::ostream &stream,
                         const kuqso_IPv4Address &address)
{
    return address.print(stream);
}
