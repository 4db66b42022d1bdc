/*
 * Opens a cache item in the constructor by steps that each rely on the one before: open the file,
 * check its bytes, check the key, build the decrypting buffer, put a stream on it. A step that
 * fails after the open ends in releaseAll, which sets the descriptor back to -1 and so turns
 * isOpen false. The destructor goes through the same releaseAll before it runs the close action.
 */
#include <larm_clientistream.h>

#include <laripc_crccheck.h>
#include <laripc_filestreamfactory.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace larm {
namespace {

KIVL_LOG_SET_CATEGORY("larm.cis");

}  // close unnamed namespace

ClientIStream::ClientIStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                             std::string_view                                tag,
                             kyrma::Allocator                               *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tag(tag)
{
    d_fileHandle = laripc::openFileForReading(reply.file);
    if (d_fileHandle < 0) {
        KIVL_LOG_ERROR << "error opening cache item file, " << "error=" << errno
                       << ", filename=" << reply.file << ", id=" << d_tag;
        return;
    }
    // A damaged or altered item is not served, nor one that cannot be
    // checked.
    std::string problem;
    // The CRC is taken over the encrypted bytes on disk, so this step needs no key and a wrong key
    // still passes it.
    if (laripc::CrcCheck::checkFile(&problem, reply.crc, reply.file, d_tag) != 0) {
        KIVL_LOG_ERROR << problem;
        releaseAll();
        return;
    }
    if (!laripc::FileStreamFactory::isUsableKey(reply.cipherKey)) {
        KIVL_LOG_ERROR << "cipher key of " << reply.cipherKey.size()
                       << " bytes refused, expected 32, id=" << d_tag;
        releaseAll();
        return;
    }
    const epht::EncryptionScheme scheme(
        epht::EncryptionScheme::k_AES_256_ECB,
        std::vector<unsigned char>(reply.cipherKey.begin(), reply.cipherKey.end()), {},
        d_allocator_p);
    d_buffer = std::make_unique<nire::AesDecryptBuf>(d_fileHandle, scheme, false, d_allocator_p);
    // A wrong key of the right length normally shows up only here, as a negative size.
    if (d_buffer->decryptedSize() < 0) {
        KIVL_LOG_ERROR << "error opening encrypted cache item" << ", id=" << d_tag;
        releaseAll();
        return;
    }
    d_stream = std::make_unique<std::istream>(d_buffer.get());
    if (!d_stream->good()) {
        KIVL_LOG_ERROR << "error creating cache item stream, errno=" << errno << ", id=" << d_tag;
        releaseAll();
    }
}

ClientIStream::~ClientIStream()
{
    releaseAll();
    if (d_closeAction) {
        d_closeAction();
    }
}

void ClientIStream::releaseAll()
{
    // From user to used: the stream holds a plain pointer to the buffer, and the buffer was given
    // the descriptor.
    d_stream.reset();
    d_buffer.reset();
    if (d_fileHandle >= 0) {
        ::close(d_fileHandle);
        // Makes a second call do nothing. The destructor of a failed object calls again, and the
        // old number may by then belong to another open file.
        d_fileHandle = -1;
    }
}

}  // namespace larm
