#include <gawt_useridentity.h>

#include <ostream>

namespace gawt {

std::ostream &UserIdentity::print(std::ostream &stream, int, int) const
{
    stream << "[ terminalSerialNumber = " << d_terminalSerialNumber
           << " connectedMachine = " << d_connectedMachine
           << " uuid = " << d_uuid << " ]";
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const UserIdentity &identity)
{
    return identity.print(stream);
}

}  // namespace gawt
