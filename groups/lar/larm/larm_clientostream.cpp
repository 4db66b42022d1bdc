/*
 * Opens a cache item for writing and encrypts what is streamed into it. The constructor leaves the
 * stream null unless both the key check and the open succeed, and the destructor takes that null
 * as the sign that there is nothing to finish. Data runs from the stream through the encrypting
 * buffer to the descriptor, and the item is complete on disk only once the destructor has flushed
 * it.
 */
#include <larm_clientostream.h>

#include <laripc_filestreamfactory.h>

#include <epht_encryptionscheme.h>
#include <nire_aesencryptbuf.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace larm {
namespace {

KIVL_LOG_SET_CATEGORY("larm.cos");

}  // close unnamed namespace

ClientOStream::ClientOStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                             std::string_view                                tag,
                             kyrma::Allocator                               *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tag(tag)
{
    // Checked before the file is touched, so a refused reply leaves an
    // existing item as it was.
    if (!laripc::FileStreamFactory::isUsableKey(reply.cipherKey)) {
        KIVL_LOG_ERROR << "cipher key of " << reply.cipherKey.size()
                       << " bytes refused, expected 32, tid=" << d_tag;
        return;
    }
    const int fd = ::open(reply.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        KIVL_LOG_ERROR << "error opening cache item file (W), errno=" << errno
                       << ", file=" << reply.file << ", tid=" << d_tag;
        return;
    }
    const epht::EncryptionScheme scheme(
        epht::EncryptionScheme::k_AES_256_ECB,
        std::vector<unsigned char>(reply.cipherKey.begin(), reply.cipherKey.end()), {},
        d_allocator_p);
    // From here the buffer answers for the descriptor, which is why the class keeps no handle of
    // its own.
    d_buffer = std::make_unique<nire::AesEncryptBuf>(fd, scheme, d_allocator_p);
    d_stream = std::make_unique<std::ostream>(d_buffer.get());
}

ClientOStream::~ClientOStream()
{
    if (d_stream) {
        // The buffer does not flush itself: the final block is written here.
        d_stream->flush();
        // The stream points at the buffer without owning it, so it goes first.
        d_stream.reset();
    }
    // Closes the file, so the close action below finds it finished.
    d_buffer.reset();
    if (d_closeAction) {
        d_closeAction();
    }
}

}  // namespace larm
