#ifndef INCLUDED_KUQSO_IPV4ADDRESS
#define INCLUDED_KUQSO_IPV4ADDRESS

// An IPv4 endpoint: the four address bytes in network byte order (the first
// byte in memory is the first number of the dotted form) and a port in host
// byte order.  Prints as "a.b.c.d:port".  Converts to and from the
// platform's 16-byte IPv4 socket address.
//
// Thread safety: a value type.
//
//   kuqso_IPv4Address address(htonl(INADDR_LOOPBACK), 8080);
//   std::cout << address;            // 127.0.0.1:8080
//   kuqso_SocketUtil::connect(handle, address);

#include <cstdint>
#include <iosfwd>

struct sockaddr_in;

class kuqso_IPv4Address {
  public:
    // 0.0.0.0, port 0.
    kuqso_IPv4Address() : d_address(0), d_portNumber(0) {}

    // The loopback address 127.0.0.1 with `portNumber` (host byte order).
    explicit kuqso_IPv4Address(int portNumber);

    // `address` in network byte order, `portNumber` in host byte order.
    kuqso_IPv4Address(std::uint32_t address, int portNumber)
    : d_address(address)
    , d_portNumber(static_cast<std::uint16_t>(portNumber))
    {
    }

    // True exactly when `text` (null-terminated) is one of the classic
    // dotted forms of 255.255.255.255: one to four parts separated by '.',
    // each starting with a decimal digit and read as decimal, octal (a
    // leading 0) or hexadecimal (a leading 0x), that together give all ones
    // (4294967295; 255.16777215; 255.255.65535; 255.255.255.255).  Tells the
    // broadcast address from an invalid text after the platform's dotted
    // conversion returned all ones for both.  Null is false.
    static bool isAllOnesAddress(const char *text);

    // The address of a platform IPv4 socket address (family not checked).
    static kuqso_IPv4Address fromSockaddr(const sockaddr_in &platform);

    void setIpAddress(std::uint32_t address) { d_address = address; }
    void setPortNumber(int portNumber)
    {
        d_portNumber = static_cast<std::uint16_t>(portNumber);
    }

    // The address bytes in network byte order.
    std::uint32_t ipAddress() const { return d_address; }

    int portNumber() const { return d_portNumber; }

    // Fills `platform` with family AF_INET, the port in network order, the
    // address bytes unchanged and eight zero bytes.
    void toSockaddr(sockaddr_in *platform) const;

    // The address as a 32-bit integer plus the port; used to remove
    // duplicates from name-resolution results.
    std::uint32_t hash() const { return d_address + d_portNumber; }

    // Writes "%d.%d.%d.%d:%d" (the address bytes in memory order, then the
    // port) to `stream` and returns it.
    std::ostream &print(std::ostream &stream) const;

    friend bool operator==(const kuqso_IPv4Address &lhs,
                           const kuqso_IPv4Address &rhs)
    {
        return lhs.d_address == rhs.d_address &&
               lhs.d_portNumber == rhs.d_portNumber;
    }

    friend bool operator!=(const kuqso_IPv4Address &lhs,
                           const kuqso_IPv4Address &rhs)
    {
        return !(lhs == rhs);
    }

  private:
    std::uint32_t d_address;
    std::uint16_t d_portNumber;
};

// Prints `address` as `print` does.
std::ostream &operator<<(std::ostream &stream,
                         const kuqso_IPv4Address &address);

// Hash functor for unordered containers.
struct kuqso_IPv4AddressHash {
    std::size_t operator()(const kuqso_IPv4Address &address) const
    {
        return address.hash();
    }
};

#endif
