#include <ephn_socketutil.h>

#include <kivl_log.h>

namespace ephn {

KIVL_LOG_SET_CATEGORY("EPHN.SOCKETUTIL");

void SocketUtil::read(Socket         *socket,
                      void           *buffer,
                      int             size,
                      int             minimum,
                      int             soFar,
                      const Callback &callback)
{
    if (size < 0 || soFar < 0 || minimum - soFar > size) {
        // A caller fault: the buffer can never hold the minimum.
        KIVL_LOGF_ERROR("read: minimum %d out of reach of size %d (soFar %d)",
                        minimum, size, soFar);
        callback(-1, soFar);
        return;
    }
    char *bytes = static_cast<char *>(buffer);
    socket->read(bytes, size,
                 [socket, bytes, size, minimum, soFar, callback](int status,
                                                                 int n) {
                     const int total = soFar + n;
                     if (status == 0 && total < minimum) {
                         read(socket, bytes + n, size - n, minimum, total,
                              callback);
                         return;
                     }
                     callback(status, total);
                 });
}

void SocketUtil::write(Socket         *socket,
                       const void     *buffer,
                       int             size,
                       int             soFar,
                       const Callback &callback)
{
    const char *bytes = static_cast<const char *>(buffer);
    socket->write(bytes, size,
                  [socket, bytes, size, soFar, callback](int status, int n) {
                      const int total = soFar + n;
                      if (status == 0 && n != size) {
                          write(socket, bytes + n, size - n, total, callback);
                          return;
                      }
                      callback(status, total);
                  });
}

void SocketUtil::write(Socket         *socket,
                       const void     *buffer,
                       int             size,
                       const Callback &callback)
{
    write(socket, buffer, size, 0, callback);
}

}  // namespace ephn
