#ifndef INCLUDED_OSTREL_SHMCHANNEL
#define INCLUDED_OSTREL_SHMCHANNEL

// A connection's stream over a shared-memory link: the host's end of the
// rings (`ostrel::ShmMaster`), encrypted after the connect block.  The
// creator makes the region and sends the connect block before the slave
// runs (the ring has room for it), then starts the slave with
// `commandArguments` and hands the channel to `ostrel::Host::attach`.
//
// Waits run in short slices so that a stop of the host, a `close` and a
// slave that went away are all seen without the peer's help.  A write that
// fails leaves the encrypted stream out of step, so it ends the channel.
//
// Thread safety: as `ostrel::Channel` (writes serialised here).
//
//   auto channel = std::make_shared<ostrel::ShmChannel>();
//   if (channel->create(16) == 0) {
//       host.attach(channel);
//       start(command, channel->commandArguments());
//   }

#include <ostrel_channel.h>
#include <ostrel_shmmaster.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

class ShmChannel : public Channel {
  public:
    // How long one wait of a slice lasts.
    static constexpr DWORD k_SLICE_MS = 20;

    ShmChannel() = default;

    // Closes the link's objects: a slave still running sees the host gone.
    ~ShmChannel() override = default;

    // Creates the region with `pagesPerRing` pages per ring and sends the
    // connect block: 0, or -1.
    int create(int pagesPerRing);

    // The slave's command-line arguments for this link: "-s" with the
    // mapping handle and "-y" with the pages per ring.
    std::vector<std::string> commandArguments() const;

    // Waits for the slave to announce itself.
    bool open(int stopFd) override;
    bool read(std::string *inbound, int stopFd) override;
    int  write(const std::string &bytes, int stopFd) override;

    // Lets go of the host's lifetime: the slave's socket closes.
    void close() override;

  private:
    // True once this end was closed or the host stops.
    bool stopped(int stopFd) const;

    ShmMaster         d_master;
    int               d_pagesPerRing = 0;
    std::mutex        d_writeLock;
    std::atomic<bool> d_closed{false};
};

}  // namespace ostrel

#endif
