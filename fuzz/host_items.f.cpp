// The readers of the host's encrypted item files: the bundle file stream
// factory and the cache item input stream, over a fuzzed file with a fuzzed
// key and expected CRC.  Beyond surviving: both agree on whether the item
// can be served, an item is served only when its CRC check passes (or none
// was sent) and its key has 32 bytes, and the decrypted bytes never exceed
// the file.
//
// Input: a key-length byte (30..34), the key bytes (fewer when the input
// ends), a CRC mode (0 none, 1 the file's own, 2 the file's own with an
// upper bit, 3 a fuzzed value), eight bytes of fuzzed CRC, then the file's
// bytes.

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <laripc_crccheck.h>
#include <laripc_filestreamfactory.h>
#include <larm_clientistream.h>

#include <kemde_crc32.h>
#include <nirssl_sslutil.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz_host_items {

namespace {

// One in-memory file for the whole run, named through /proc so that the
// readers open it as they open the host's files; nothing is left on disk.
const std::string &itemPath()
{
    static const std::string path = [] {
        const int fd = ::memfd_create("sorvel-fuzz-item", MFD_CLOEXEC);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = (nirssl::SslUtil::initialize(), true);
    (void)initialised;
    fuzz_quietlogging::start();

    FuzzInput         in(data, size);
    const int         keyLength = in.takeInRange(30, 34);
    const std::string key       = in.takeBytes(std::size_t(keyLength));
    const int         crcMode   = in.takeInRange(0, 3);
    const std::int64_t fuzzedCrc = in.takeIntegral<std::int64_t>();
    const std::string file      = in.takeRest();
    {
        std::ofstream out(itemPath(), std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
    }
    kemde::Crc32 crc;
    crc.update(file.data(), file.size());

    laripc::ItemResponse reply;
    reply.file      = itemPath();
    reply.cipherKey = key;
    reply.crc       = crcMode == 0   ? -1
                    : crcMode == 1 ? std::int64_t(crc.checksum())
                    : crcMode == 2 ? std::int64_t(crc.checksum()) | (std::int64_t(1) << 40)
                                   : fuzzedCrc;
    const bool checkable = reply.crc < 0 || laripc::CrcCheck::matches(reply.crc, crc.checksum());

    kyrma::ManagedPtr<std::istream> stream;
    std::string                     error;
    const int rc = laripc::FileStreamFactory::openStream(&stream, &error, reply, "fuzz", nullptr);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK((rc == 0) == bool(stream));
    FUZZ_CHECK(rc != 0 || (checkable && key.size() == 32));
    FUZZ_CHECK(rc == 0 || !error.empty());
    std::string plain;
    if (stream) {
        plain.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
        FUZZ_CHECK(plain.size() <= file.size());
    }

    larm::ClientIStream item(reply, "fuzz");
    FUZZ_CHECK(item.isOpen() == (rc == 0));
    if (item.isOpen()) {
        const std::string again((std::istreambuf_iterator<char>(*item.stream())),
                                std::istreambuf_iterator<char>());
        FUZZ_CHECK(again == plain);
    }
    return 0;
}

}  // namespace fuzz_host_items
