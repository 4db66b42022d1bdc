#include <laripc_filestreamfactory.h>

#include <laripc_crccheck.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cerrno>
#include <istream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace laripc {
namespace {

KIVL_LOG_SET_CATEGORY("laripc.fsf");

// What the handed-out stream owns: the descriptor, the decrypting buffer
// over it and the stream over the buffer, released in reverse order.
struct FileHolder {
    int                 fd;
    nire::AesDecryptBuf buffer;
    std::istream        stream;

    FileHolder(int descriptor, const epht::EncryptionScheme &scheme, kyrma::Allocator *allocator)
    : fd(descriptor)
    , buffer(descriptor, scheme, false, allocator)
    , stream(&buffer)
    {}
    ~FileHolder() { ::close(fd); }
};

}  // close unnamed namespace

int openFileForReading(const std::string &path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool FileStreamFactory::isUsableKey(const std::string &key)
{
    return key.size() == epht::EncryptionScheme::k_AES_256_ECB_KEY_LENGTH;
}

int FileStreamFactory::openStream(kyrma::ManagedPtr<std::istream> *stream,
                                  std::string                     *error,
                                  const ItemResponse              &response,
                                  const std::string               &displayName,
                                  kyrma::Allocator                *allocator)
{
    const int fd = openFileForReading(response.file);
    if (fd < 0) {
        const int e = errno;
        KIVL_LOG_ERROR << "error opening cache item file" << ", error=" << e
                       << ", filename=" << response.file;
        *error = "OpenBundleFileFailed: couldn't open file, errno=" + std::to_string(e);
        return -1;
    }
    // A damaged or altered item is refused, and so is one that cannot be
    // checked.
    std::string problem;
    if (CrcCheck::checkFile(&problem, response.crc, response.file, displayName) != 0) {
        KIVL_LOG_ERROR << problem;
        ::close(fd);
        *error = "OpenBundleFileFailed: crc check failed";
        return -1;
    }
    // A key of another length would make the cipher read past it.
    if (!isUsableKey(response.cipherKey)) {
        KIVL_LOG_ERROR << "cipher key of " << response.cipherKey.size()
                       << " bytes refused, expected 32, id=" << displayName;
        ::close(fd);
        *error = "OpenBundleFileFailed: bad cipher key";
        return -1;
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    const epht::EncryptionScheme scheme(
        epht::EncryptionScheme::k_AES_256_ECB,
        std::vector<unsigned char>(response.cipherKey.begin(), response.cipherKey.end()),
        {}, a);
    std::shared_ptr<FileHolder> holder = std::allocate_shared<FileHolder>(
        std::pmr::polymorphic_allocator<FileHolder>(a), fd, scheme, a);
    if (holder->buffer.decryptedSize() < 0) {
        KIVL_LOG_ERROR << "error opening encrypted cache item";
        *error = "OpenBundleFileFailed: buffer not ok";
        return -1;
    }
    KIVL_LOG_DEBUG << "OPENED: " << response.file;
    *stream = kyrma::ManagedPtrUtil::share(
        std::shared_ptr<std::istream>(holder, &holder->stream), a);
    return 0;
}

}  // namespace laripc
