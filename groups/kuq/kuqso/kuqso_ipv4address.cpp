#include <kuqso_ipv4address.h>

#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <ostream>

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
