#include <ostrel_shmchannel.h>

#include <poll.h>

namespace ostrel {

int ShmChannel::create(int pagesPerRing)
{
    if (d_master.create(pagesPerRing) != 0 || d_master.connect(k_SLICE_MS) != 0) {
        return -1;
    }
    d_pagesPerRing = pagesPerRing;
    return 0;
}

std::vector<std::string> ShmChannel::commandArguments() const
{
    return {"-s", std::to_string(d_master.mappingHandle()), "-y",
            std::to_string(d_pagesPerRing)};
}

bool ShmChannel::stopped(int stopFd) const
{
    if (d_closed) {
        return true;
    }
    pollfd stop = {stopFd, POLLIN, 0};
    return ::poll(&stop, 1, 0) != 0;  // a failed poll stops too
}

bool ShmChannel::open(int stopFd)
{
    while (!d_master.waitSlaveAvailable(k_SLICE_MS)) {
        if (stopped(stopFd)) {
            return false;
        }
    }
    return true;
}

bool ShmChannel::read(std::string *inbound, int stopFd)
{
    char buffer[16384];
    while (!stopped(stopFd)) {
        int n = d_master.receive(buffer, int(sizeof buffer), k_SLICE_MS);
        if (n == 0 && d_master.waitSlaveGone(0)) {
            // What the slave wrote before it went is still read.
            n = d_master.receive(buffer, int(sizeof buffer), 0);
            if (n == 0) {
                return false;
            }
        }
        if (n < 0) {
            return false;
        }
        if (n > 0) {
            inbound->append(buffer, std::size_t(n));
            return true;
        }
    }
    return false;
}

int ShmChannel::write(const std::string &bytes, int stopFd)
{
    std::lock_guard<std::mutex> guard(d_writeLock);
    if (d_closed) {
        return -1;
    }
    const int rc = d_master.send(bytes.data(), int(bytes.size()), k_SLICE_MS, [&] {
        return !stopped(stopFd) && !d_master.waitSlaveGone(0);
    });
    if (rc != 0) {
        close();
    }
    return rc;
}

void ShmChannel::close()
{
    if (!d_closed.exchange(true)) {
        d_master.letGo();
    }
}

}  // namespace ostrel
