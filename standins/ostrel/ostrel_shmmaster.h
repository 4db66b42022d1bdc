#ifndef INCLUDED_OSTREL_SHMMASTER
#define INCLUDED_OSTREL_SHMMASTER

// The host's (master) end of the shared-memory link: it creates the region
// of P x (2n + 1) bytes and the objects of both headers, keeps every
// descriptor open for the life of the link (a slave takes them over by
// number through /proc), and moves bytes through the rings.
//
// Region: master header at 4, slave header at 36 (eight little-endian
// 32-bit fields each: mutex, dataAvailable, clearToSend, lifetimeMutex,
// lifetimeAvailable, numBytes, readOffset, ringOffset); the master reads
// the ring of the master header and writes the ring of the slave header.
// The objects are winbase's shared kinds: a memfd mutex per ring, pipe
// semaphores, and per end a lifetime pipe (the master holds the write end
// of its own, the slave header carries the write end of the slave's, which
// the master gives up once the slave has announced itself).
//
// Thread safety: one thread may read while another writes; the rest from
// one thread.
//
//   ostrel::ShmMaster master;
//   master.create(16);          // then start the slave with -s <handle> -y 16
//   master.write(block, 392, 5000);

#include <winbase_types.h>

#include <cstddef>
#include <functional>

namespace ostrel {

class ShmMaster {
  public:
    ShmMaster() = default;
    ShmMaster(const ShmMaster&) = delete;
    ShmMaster& operator=(const ShmMaster&) = delete;

    // Unmaps the region and closes every object (which the slave sees as
    // the master's end).
    ~ShmMaster();

    // Creates the region and objects with `pagesPerRing` pages per ring:
    // 0, or -1 when a system call failed or the count is not positive.
    int create(int pagesPerRing);

    // The region's descriptor: the handle a slave is given.
    int mappingHandle() const { return d_region; }

    int            capacity() const { return d_capacity; }
    unsigned char *region() const { return d_address; }
    std::size_t    regionSize() const { return d_size; }

    // Writes up to `size` bytes into the slave's ring, waiting up to
    // `timeoutMs` for room: the count written, 0 on time-out, -1 when the
    // ring's counters are bad or a wait failed.
    int write(const void *data, int size, DWORD timeoutMs);

    // Reads up to `size` bytes from the master's ring, waiting up to
    // `timeoutMs` for data: the count, 0 on time-out, -1 as `write`.
    int read(void *data, int size, DWORD timeoutMs);

    // Waits for the slave to announce itself, then gives up the host's
    // copy of the slave's lifetime pipe: true when it did.
    bool waitSlaveAvailable(DWORD timeoutMs);

    // True once the slave let go of its lifetime mutex or ended.
    bool waitSlaveGone(DWORD timeoutMs);

    // Lets go of the master's lifetime mutex: the slave's socket closes.
    void letGo();

    // The link's encryption: sends the 392-byte connect block (two RC4 keys
    // made now, each placed in its 128-byte field as byte 8 x i + (i mod 8)
    // for key byte i) and starts both RC4 streams: 0, or -1.
    int connect(DWORD timeoutMs);

    // Encrypts and writes all `size` bytes: 0, or -1 (time-out or failure).
    int send(const void *data, int size, DWORD timeoutMs);

    // As `send`, waiting for room in slices of `sliceMs`; after a slice
    // without room it goes on while `keepWaiting` returns true.
    int send(const void                  *data,
             int                          size,
             DWORD                        sliceMs,
             const std::function<bool()> &keepWaiting);

    // Reads and decrypts up to `size` bytes: the count, 0 on time-out, -1.
    int receive(void *data, int size, DWORD timeoutMs);

  private:
    struct Ring {
        HANDLE      mutex;
        HANDLE      dataAvailable;
        HANDLE      clearToSend;
        std::size_t counters;
    };

    struct Cipher;

    int transfer(bool toSlave, unsigned char *data, int size, DWORD timeoutMs);
    int makeObject(int fd, HANDLE *handle);

    int            d_capacity = 0;
    int            d_region   = -1;
    std::size_t    d_size     = 0;
    unsigned char *d_address  = nullptr;
    int            d_fds[12]  = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    HANDLE         d_handles[8] = {};
    Ring           d_masterRing{};  // the ring the master reads
    Ring           d_slaveRing{};   // the ring the master writes
    HANDLE         d_slaveAvailable = nullptr;
    HANDLE         d_slaveLifetime  = nullptr;
    int            d_ownLifetime    = -1;  // the write end of the master's
    int            d_slaveWriteEnd  = -1;  // the host's copy, until announced
    Cipher        *d_toSlave        = nullptr;
    Cipher        *d_fromSlave      = nullptr;
};

}  // namespace ostrel

#endif
