#ifndef INCLUDED_OSTREL_FILETRANSFERSERVICE
#define INCLUDED_OSTREL_FILETRANSFERSERVICE

// The stand-in host's file transfers over one folder: downloads on
// "local://ftsget/?url=..." sessions (GetFile answered with the file size,
// each GetPacket with the next piece of at most the packet size as the
// second payload, "eof" set with the last), uploads on
// "local://ftsput/?url=..." sessions (PutFile creates the file, each
// PutPacket appends its second payload), and copies on
// "local://transfers/x" (progress replies, then the status reply).  A URL
// names the file of the folder given by its last "/"-separated part; a
// name that is empty, "." or ".." is refused, so that no request reaches
// outside the folder.  Every answer is BSON.
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::FileTransferService files(host, folder, 4096);
//   // reads folder/"a.txt" for url "https://server/dir/a.txt"

#include <ostrel_host.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

class FileTransferService {
  public:
    // Serves `folder` (which must exist) in pieces of `packetSize` bytes.
    FileTransferService(Host &host, std::string folder, int packetSize = 4096);
    FileTransferService(const FileTransferService &) = delete;
    FileTransferService &operator=(const FileTransferService &) = delete;
    ~FileTransferService();

    // The sizes of the PutPacket payloads received, in order.
    std::vector<int> putPacketSizes() const;

    // For tests: while held, the answers to PutFile wait (at most 20 s) until
    // released, so that a client's first write is seen pending.
    void holdPutFileAnswers(bool hold);

    // The file name a URL stands for; false when it is refused.
    static bool fileName(std::string *name, const std::string &url);

  private:
    void onGet(Exchange &exchange);
    void onPut(Exchange &exchange);
    void onTransfer(Exchange &exchange);

    Host                                 &d_host;
    const std::string                     d_folder;
    const int                             d_packetSize;
    mutable std::mutex                    d_mutex;
    std::map<std::uint32_t, std::int64_t> d_offsets;  // download session -> offset
    std::vector<int>                      d_putPacketSizes;
    bool                                  d_holdPutFile = false;
    std::condition_variable               d_putFileReleased;
};

}  // namespace ostrel

#endif
