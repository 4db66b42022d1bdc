#ifndef INCLUDED_OSTREL_CLIENT
#define INCLUDED_OSTREL_CLIENT

// A plain blocking client of the host link for tests and benchmarks: it
// connects to 127.0.0.1, optionally through TLS (OpenSSL directly,
// verifying the server's chain against the given CA), writes frames and
// reads frames cut by their 4-byte big-endian length word.  It is the
// reference that the system's own link is measured against.
//
// Thread safety: one thread at a time.
//
//   ostrel::Client client(host.port(), true, certs.ca().certificate);
//   client.send(request);
//   ostrel::Message reply;
//   client.read(&reply);

#include <ostrel_wirecodec.h>

#include <chrono>
#include <string>

namespace ostrel {

class Client {
  public:
    // Connects at once; `connected` tells whether it worked (and, with
    // `secure`, whether the handshake and the chain check passed).
    Client(int port, bool secure, const std::string &caCertificates);
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client();

    bool connected() const { return d_connected; }

    // 0 written, -1 not.
    int send(const Message &message);
    int sendBytes(const std::string &bytes);

    // The next whole frame: 0; -1 the connection ended or failed; -2 no
    // frame within `timeout`.
    int readFrame(std::string              *frame,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The next frame decoded: 0, -1, -2 as above, or the codec's failure.
    int read(Message *message, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    int fill(std::chrono::steady_clock::time_point deadline);

    int         d_fd        = -1;
    void       *d_context   = nullptr;  // SSL_CTX
    void       *d_ssl       = nullptr;  // SSL
    bool        d_connected = false;
    std::string d_inbound;
};

}  // namespace ostrel

#endif
