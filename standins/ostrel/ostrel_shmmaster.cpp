#include <ostrel_shmmaster.h>

#include <winbase_handles.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>
#include <winbase_system.h>
#include <winbase_wait.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include <nirssl_sslutil.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace ostrel {
namespace {

constexpr std::size_t k_MASTER_HEADER = 4;
constexpr std::size_t k_SLAVE_HEADER  = 36;

void storeU32(unsigned char *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // close unnamed namespace

// One direction's RC4 stream.
struct ShmMaster::Cipher {
    EVP_CIPHER     *cipher  = nullptr;
    EVP_CIPHER_CTX *context = nullptr;

    explicit Cipher(const unsigned char *key)
    {
        cipher  = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        context = EVP_CIPHER_CTX_new();
        if (cipher && context &&
            EVP_CipherInit_ex2(context, cipher, key, nullptr, 1, nullptr) != 1) {
            EVP_CIPHER_CTX_free(context);
            context = nullptr;
        }
    }
    ~Cipher()
    {
        EVP_CIPHER_CTX_free(context);
        EVP_CIPHER_free(cipher);
    }
    bool apply(const unsigned char *in, unsigned char *out, int size)
    {
        int n = 0;
        return context && (size == 0 || (EVP_CipherUpdate(context, out, &n, in, size) == 1 &&
                                          n == size));
    }
};

ShmMaster::~ShmMaster()
{
    delete d_toSlave;
    delete d_fromSlave;
    for (HANDLE handle : d_handles) {
        if (handle) {
            CloseHandle(handle);
        }
    }
    for (int fd : d_fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    for (int fd : {d_ownLifetime, d_slaveWriteEnd, d_region}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (d_address) {
        munmap(d_address, d_size);
    }
}

int ShmMaster::makeObject(int fd, HANDLE *handle)
{
    const int copy = fd >= 0 ? dup(fd) : -1;
    *handle        = copy >= 0 ? winbase::SharedObjectUtil::adopt(copy) : nullptr;
    if (!*handle) {
        if (copy >= 0) {
            ::close(copy);
        }
        return -1;
    }
    return 0;
}

int ShmMaster::create(int pagesPerRing)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (pagesPerRing <= 0 || d_region >= 0) {
        return -1;
    }
    const std::size_t page = info.dwPageSize;
    d_capacity             = static_cast<int>(page) * pagesPerRing;
    d_size                 = page * (2 * std::size_t(pagesPerRing) + 1);
    d_region               = memfd_create("ostrel-shm", MFD_CLOEXEC);
    if (d_region < 0 || ftruncate(d_region, off_t(d_size)) != 0) {
        return -1;
    }
    void *address = mmap(nullptr, d_size, PROT_READ | PROT_WRITE, MAP_SHARED, d_region, 0);
    if (address == MAP_FAILED) {
        return -1;
    }
    d_address = static_cast<unsigned char *>(address);

    // Per header: mutex, dataAvailable, clearToSend, lifetime pipe (read
    // end, write end), lifetimeAvailable.
    using winbase::SharedObjectUtil;
    for (int end = 0; end < 2; ++end) {
        int *fds = d_fds + 6 * end;
        fds[0]   = SharedObjectUtil::createMutex();
        fds[1]   = SharedObjectUtil::createSemaphore(0);
        fds[2]   = SharedObjectUtil::createSemaphore(1);
        if (SharedObjectUtil::createLifetimePipe(&fds[3], &fds[4]) != 0) {
            return -1;
        }
        // The master holds its lifetime already, so its event starts set.
        fds[5] = SharedObjectUtil::createSemaphore(end == 0 ? 1 : 0);
        for (int i = 0; i < 6; ++i) {
            if (fds[i] < 0) {
                return -1;
            }
        }
    }
    // The master's own lifetime: it keeps the write end; its header
    // carries the read end.  The slave's: its header carries the write end;
    // the master watches the read end.
    d_ownLifetime  = std::exchange(d_fds[4], -1);
    const int slaveWrite = d_fds[6 + 4];
    const std::uint32_t master[5] = {std::uint32_t(d_fds[0]), std::uint32_t(d_fds[1]),
                                     std::uint32_t(d_fds[2]), std::uint32_t(d_fds[3]),
                                     std::uint32_t(d_fds[5])};
    const std::uint32_t slave[5]  = {std::uint32_t(d_fds[6]), std::uint32_t(d_fds[7]),
                                     std::uint32_t(d_fds[8]), std::uint32_t(slaveWrite),
                                     std::uint32_t(d_fds[11])};
    for (int i = 0; i < 5; ++i) {
        storeU32(d_address + k_MASTER_HEADER + 4 * i, master[i]);
        storeU32(d_address + k_SLAVE_HEADER + 4 * i, slave[i]);
    }
    storeU32(d_address + k_MASTER_HEADER + 28, std::uint32_t(page));
    storeU32(d_address + k_SLAVE_HEADER + 28, std::uint32_t(page + std::size_t(d_capacity)));

    HANDLE *h = d_handles;
    if (makeObject(d_fds[0], &h[0]) || makeObject(d_fds[1], &h[1]) ||
        makeObject(d_fds[6], &h[2]) || makeObject(d_fds[8], &h[3]) ||
        makeObject(d_fds[7], &h[4]) || makeObject(d_fds[2], &h[5]) ||
        makeObject(d_fds[11], &h[6]) || makeObject(d_fds[9], &h[7])) {
        return -1;
    }
    d_masterRing     = Ring{h[0], h[1], h[5], k_MASTER_HEADER + 20};
    d_slaveRing      = Ring{h[2], h[4], h[3], k_SLAVE_HEADER + 20};
    d_slaveAvailable = h[6];
    d_slaveLifetime  = h[7];
    d_slaveWriteEnd  = slaveWrite;
    d_fds[6 + 4]     = -1;
    return 0;
}

int ShmMaster::transfer(bool toSlave, unsigned char *data, int size, DWORD timeoutMs)
{
    const Ring& ring  = toSlave ? d_slaveRing : d_masterRing;
    HANDLE      ready = toSlave ? ring.clearToSend : ring.dataAvailable;
    const DWORD rc    = WaitForSingleObject(ready, timeoutMs);
    if (rc == WAIT_TIMEOUT) {
        return 0;
    }
    if (rc != WAIT_OBJECT_0) {
        return -1;
    }
    const DWORD locked = WaitForSingleObject(ring.mutex, INFINITE);
    if (locked != WAIT_OBJECT_0) {
        if (locked == WAIT_ABANDONED_0) {
            ReleaseMutex(ring.mutex);  // ours now: the slave died holding it
        }
        return -1;
    }
    std::int32_t counters[3];
    std::memcpy(counters, d_address + ring.counters, sizeof counters);
    const std::int32_t c = d_capacity;
    if (counters[0] < 0 || counters[0] > c || counters[1] < 0 || counters[1] > c ||
        counters[2] < 0 || std::size_t(counters[2]) + std::size_t(c) > d_size || size < 0) {
        ReleaseMutex(ring.mutex);
        return -1;
    }
    unsigned char *bytes = d_address + counters[2];
    int            k;
    if (toSlave) {
        const bool hadData = counters[0] > 0;
        k                  = size < c - counters[0] ? size : c - counters[0];
        int w              = counters[1] + counters[0];
        w                  = w >= c ? w - c : w;
        const int first    = w + k > c ? c - w : k;
        std::memcpy(bytes + w, data, std::size_t(first));
        std::memcpy(bytes, data + first, std::size_t(k - first));
        counters[0] += k;
        if (counters[0] < c) {
            ReleaseSemaphore(ring.clearToSend, 1, nullptr);
        }
        if (!hadData && k > 0) {
            ReleaseSemaphore(ring.dataAvailable, 1, nullptr);
        }
    }
    else {
        const bool full = counters[0] == c;
        k               = size < counters[0] ? size : counters[0];
        const int first = c - counters[1] < k ? c - counters[1] : k;
        std::memcpy(data, bytes + counters[1], std::size_t(first));
        counters[1] += first;
        if (first < k) {
            std::memcpy(data + first, bytes, std::size_t(k - first));
            counters[1] = k - first;
        }
        counters[0] -= k;
        if (counters[0] != 0) {
            ReleaseSemaphore(ring.dataAvailable, 1, nullptr);
        }
        if (full && k > 0) {
            ReleaseSemaphore(ring.clearToSend, 1, nullptr);
        }
    }
    std::memcpy(d_address + ring.counters, counters, 2 * sizeof(std::int32_t));
    ReleaseMutex(ring.mutex);
    return k;
}

int ShmMaster::write(const void *data, int size, DWORD timeoutMs)
{
    return transfer(true, static_cast<unsigned char *>(const_cast<void *>(data)), size,
                    timeoutMs);
}

int ShmMaster::read(void *data, int size, DWORD timeoutMs)
{
    return transfer(false, static_cast<unsigned char *>(data), size, timeoutMs);
}

bool ShmMaster::waitSlaveAvailable(DWORD timeoutMs)
{
    if (WaitForSingleObject(d_slaveAvailable, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    if (d_slaveWriteEnd >= 0) {
        ::close(d_slaveWriteEnd);  // the slave's copy is now the last writer
        d_slaveWriteEnd = -1;
    }
    return true;
}

bool ShmMaster::waitSlaveGone(DWORD timeoutMs)
{
    return WaitForSingleObject(d_slaveLifetime, timeoutMs) == WAIT_ABANDONED_0;
}

void ShmMaster::letGo()
{
    if (d_ownLifetime >= 0) {
        ::close(d_ownLifetime);
        d_ownLifetime = -1;
    }
}

int ShmMaster::connect(DWORD timeoutMs)
{
    nirssl::SslUtil::initialize();
    unsigned char block[392];
    if (RAND_bytes(block, sizeof block) != 1) {
        return -1;
    }
    unsigned char toSlave[16];
    unsigned char fromSlave[16];
    for (int i = 0; i < 16; ++i) {
        toSlave[i]   = block[136 + 8 * i + i % 8];
        fromSlave[i] = block[264 + 8 * i + i % 8];
    }
    delete d_toSlave;
    delete d_fromSlave;
    d_toSlave   = new Cipher(toSlave);
    d_fromSlave = new Cipher(fromSlave);
    OPENSSL_cleanse(toSlave, sizeof toSlave);
    OPENSSL_cleanse(fromSlave, sizeof fromSlave);
    if (!d_toSlave->context || !d_fromSlave->context) {
        return -1;
    }
    int sent = 0;
    while (sent < int(sizeof block)) {
        const int n = write(block + sent, int(sizeof block) - sent, timeoutMs);
        if (n <= 0) {
            return -1;
        }
        sent += n;
    }
    OPENSSL_cleanse(block, sizeof block);
    return 0;
}

int ShmMaster::send(const void *data, int size, DWORD timeoutMs)
{
    return send(data, size, timeoutMs, [] { return false; });
}

int ShmMaster::send(const void                  *data,
                    int                          size,
                    DWORD                        sliceMs,
                    const std::function<bool()> &keepWaiting)
{
    std::vector<unsigned char> sealed(std::size_t(size > 0 ? size : 0));
    if (!d_toSlave || size < 0 ||
        !d_toSlave->apply(static_cast<const unsigned char *>(data), sealed.data(), size)) {
        return -1;
    }
    int sent = 0;
    while (sent < size) {
        const int n = write(sealed.data() + sent, size - sent, sliceMs);
        if (n < 0 || (n == 0 && !keepWaiting())) {
            return -1;
        }
        sent += n;
    }
    return 0;
}

int ShmMaster::receive(void *data, int size, DWORD timeoutMs)
{
    if (!d_fromSlave) {
        return -1;
    }
    const int n = read(data, size, timeoutMs);
    if (n > 0) {
        unsigned char *bytes = static_cast<unsigned char *>(data);
        if (!d_fromSlave->apply(bytes, bytes, n)) {
            return -1;
        }
    }
    return n;
}

}  // namespace ostrel
