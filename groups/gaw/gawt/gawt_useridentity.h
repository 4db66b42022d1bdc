#ifndef INCLUDED_GAWT_USERIDENTITY
#define INCLUDED_GAWT_USERIDENTITY

// Who the terminal's user is, as the terminal environment refreshes it:
// the terminal's serial number, the machine it is connected to and the
// user's id, three 32-bit integers in this order.  The terminal
// environment logs the record whenever it refreshes it, always on one
// line: "[ terminalSerialNumber = 12 connectedMachine = 3 uuid = 456 ]".
//
// Thread safety: a value; one thread at a time per object.
//
//   gawt::UserIdentity identity(12, 3, 456);
//   KIVL_STREAM_INFO << "User identity: " << identity << KIVL_STREAM_END;

#include <cstdint>
#include <iosfwd>

namespace gawt {

class UserIdentity {
  public:
    // All fields 0.
    UserIdentity() = default;
    UserIdentity(std::int32_t terminalSerialNumber,
                 std::int32_t connectedMachine,
                 std::int32_t uuid)
    : d_terminalSerialNumber(terminalSerialNumber)
    , d_connectedMachine(connectedMachine)
    , d_uuid(uuid)
    {
    }

    std::int32_t terminalSerialNumber() const
    {
        return d_terminalSerialNumber;
    }
    std::int32_t connectedMachine() const { return d_connectedMachine; }
    std::int32_t uuid() const { return d_uuid; }

    void setTerminalSerialNumber(std::int32_t value)
    {
        d_terminalSerialNumber = value;
    }
    void setConnectedMachine(std::int32_t value) { d_connectedMachine = value; }
    void setUuid(std::int32_t value) { d_uuid = value; }

    // Writes the one-line form; `level` and `spacesPerLevel` are taken as
    // every printable record takes them, and change nothing.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const UserIdentity &,
                           const UserIdentity &) = default;

  private:
    std::int32_t d_terminalSerialNumber = 0;
    std::int32_t d_connectedMachine     = 0;
    std::int32_t d_uuid                 = 0;
};

// `identity.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const UserIdentity &identity);

}  // namespace gawt

#endif
