#include <ephn_socket.h>

namespace ephn {

Socket::~Socket() = default;

}  // namespace ephn
