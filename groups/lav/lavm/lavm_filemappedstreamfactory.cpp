/*
 * Opens an item that another process offers as a file mapping and hands it out as a stream of
 * decrypted bytes. The handle is duplicated into this process, mapped, checked against its CRC and
 * only then decrypted with the key from the response. A result of 1 means no mapping was offered
 * and sets no error text; -1 means a step failed and `error` says which. The caller's stream is
 * assigned only on success.
 */
#include <lavm_filemappedstreamfactory.h>

#include <laripc_crccheck.h>
#include <laripc_filestreamfactory.h>

#include <vibio_filemappingutil.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf2.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kems_filesystemutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include <unistd.h>

namespace lavm {
namespace {

KIVL_LOG_SET_CATEGORY("lavm.fmf");

// The duplicated mapping (a descriptor) and its view; unmapped and closed
// when it goes.
struct MappedView {
    int         fd;
    const char *data;
    std::size_t size;

    ~MappedView()
    {
        // Null once the view has been passed to another owner.
        if (data) {
            vibio::FileMappingUtil::unmapView(data, size);
        }
        ::close(fd);
    }
};

// What the handed-out stream owns, released in reverse order.
struct MappedHolder {
    // Each member reads from the one above it, so this order must be kept: the stream goes first
    // and the mapping last.
    MappedView                 view;
    kemsb::FixedMemInStreamBuf source;
    nire::AesDecryptBuf2       buffer;
    std::istream               stream;

    // Takes over the descriptor and the view; the caller has to give up its own hold on them.
    MappedHolder(int fd, const char *data, std::size_t size,
                 const epht::EncryptionScheme &scheme, kyrma::Allocator *allocator)
    : view{fd, data, size}
    , source(data, size)
    , buffer(&source, scheme, allocator)
    , stream(&buffer)
    {}
};

}  // close unnamed namespace

int FileMappedStreamFactory::openStream(kyrma::ManagedPtr<std::istream> *stream,
                                        std::string                     *error,
                                        const laripc::ItemResponse      &response,
                                        const std::string               &displayName,
                                        kyrma::Allocator                *allocator)
{
    if (response.fmHandle == -1) {
        return 1;
    }
    HANDLE copy = nullptr;
    if (vibio::FileMappingUtil::duplicateHandle(
            &copy, static_cast<DWORD>(response.pid),
            reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(response.fmHandle)))
        != 0) {
        *error = "FileMappedBundleFailed: duping handle";
        KIVL_LOG_ERROR << "Failed to dupe handle";
        return -1;
    }
    // Handles of another process come over as descriptors.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(copy));

    const kems::FilesystemUtil::Offset size = kems::FilesystemUtil::getFileSize(response.file);
    const void                        *view = nullptr;
    // An empty item or a failed size lookup is refused before mapping. The descriptor is closed by
    // hand here because no MappedView owns it yet.
    if (size <= 0 || vibio::FileMappingUtil::mapView(&view, fd, std::size_t(size)) != 0) {
        *error = "FileMappedBundleFailed: opening fm view";
        KIVL_LOG_ERROR << "Failed to create FileMappingView";
        ::close(fd);
        return -1;
    }
    // From here on an early return unmaps and closes by itself.
    MappedView mapped{fd, static_cast<const char *>(view), std::size_t(size)};

    // A damaged or altered item is refused.
    std::string problem;
    // The CRC is taken over the mapped bytes as they stand, still encrypted.
    if (laripc::CrcCheck::checkBytes(&problem, response.crc, mapped.data, mapped.size, displayName)
        != 0) {
        KIVL_LOG_ERROR << problem;
        *error = "FileMappedBundleFailed: crc check failed";
        return -1;
    }
    if (!laripc::FileStreamFactory::isUsableKey(response.cipherKey)) {
        // Logs the key's length, never its content.
        KIVL_LOG_ERROR << "cipher key of " << response.cipherKey.size()
                       << " bytes refused, expected 32, id=" << displayName;
        *error = "FileMappedBundleFailed: bad cipher key";
        return -1;
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    const epht::EncryptionScheme scheme(
        epht::EncryptionScheme::k_AES_256_ECB,
        std::vector<unsigned char>(response.cipherKey.begin(), response.cipherKey.end()),
        {}, a);
    // The holder's memory comes from `a`, which therefore has to outlive the stream.
    std::shared_ptr<MappedHolder> holder = std::allocate_shared<MappedHolder>(
        std::pmr::polymorphic_allocator<MappedHolder>(a), mapped.fd, mapped.data, mapped.size,
        scheme, a);
    // Without these two resets the view would be unmapped and the descriptor closed on return,
    // under the stream just built.
    mapped.data = nullptr;  // the holder owns the view and the descriptor now
    mapped.fd   = -1;
    // A negative size reports that decryption could not be set up. Returning drops the only
    // reference to the holder, which releases the mapping.
    if (holder->buffer.decryptedSize() < 0) {
        *error = "FileMappedBundleFailed: aes buffer not ok";
        KIVL_LOG_ERROR << "error opening encrypted cache item";
        return -1;
    }
    KIVL_LOG_TRACE << "OPENED (FM): " << response.file;
    *stream = kyrma::ManagedPtrUtil::share(
        std::shared_ptr<std::istream>(holder, &holder->stream), a);
    // The stream handed out shares ownership of the whole holder, so the mapping lasts until the
    // caller lets the stream go.
    return 0;
}

}  // namespace lavm
