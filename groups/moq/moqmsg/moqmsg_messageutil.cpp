/*
 * Prepares a received message blob for reading, and converts model tags between a descriptor and a
 * plain list of pairs. A blob first gets its leading bytes gathered into one buffer, then its
 * length is compared with the size field at its start: a short one is refused, a long one is
 * trimmed. The tag conversions are independent of that and overwrite their target.
 */
#include <moqmsg_messageutil.h>

#include <moqmsg_blobbytes.h>
#include <moqmsg_valueutil.h>

#include <moqit_modeldescriptor.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory>
#include <memory_resource>

KIVL_LOG_SET_CATEGORY("MOQ.MSG");

namespace moqmsg {
namespace {

// Moves the first min(length, 56) bytes into one buffer of their own.
void normaliseHeader(kuwb::Blob *blob, kyrma::Allocator *allocator)
{
    // Nothing to do when the data is in a single buffer or the first one already holds the whole
    // range.
    if (blob->numDataBuffers() < 2
        || BlobBytes::dataLength(*blob, 0) >= MessageUtil::k_NORMALISED_HEADER) {
        return;
    }
    const int n = std::min(blob->length(), MessageUtil::k_NORMALISED_HEADER);
    std::pmr::polymorphic_allocator<char> alloc(allocator);
    // The block comes from the given allocator, which must therefore outlive any blob that still
    // shares this buffer.
    const std::shared_ptr<char[]> block = std::allocate_shared<char[]>(alloc, std::size_t(n));
    kuwb::BlobUtil::copyOut(block.get(), *blob, n);
    // Inserted while the blob has data, the buffer counts as data; then the
    // bytes it copied go.
    blob->insertBuffer(0, kuwb::BlobBuffer(std::shared_ptr<char>(block, block.get()), n));
    // The copied bytes now lie at n to 2n - 1. With buffers of 10 and 90 bytes, the blob grows to
    // 156 and returns to 100.
    kuwb::BlobUtil::erase(blob, n, n);
}

}  // namespace

int MessageUtil::checkReceivedSize(std::string_view  peer,
                                   kuwb::Blob       *blob,
                                   kyrma::Allocator *basicAllocator)
{
    normaliseHeader(blob, kyrma::DefaultAllocator::orDefault(basicAllocator));
    // 64 bits hold both the int length and any unsigned 32-bit size field, so the comparisons
    // below cannot wrap.
    const long long actual = blob->length();
    if (actual < 4) {
        KIVL_LOG_ERROR << "Discarding received message with wrong size from peer: " << peer
                       << " (no size field, actual size: " << actual << ")";
        return 1;
    }
    char size[4];
    kuwb::BlobUtil::copyOut(size, *blob, 4);
    const long long expected = ValueUtil::getU32(size);
    if (actual < expected) {
        KIVL_LOG_ERROR << "Discarding received message with wrong size from peer: " << peer
                       << " (expected size: " << expected << ", actual size: " << actual << ")";
        return 1;
    }
    if (actual > expected) {
        // The casts fit, since `expected` is below a length that was an int. A size field of 100
        // in a blob of 128 erases 28 bytes from offset 100.
        kuwb::BlobUtil::erase(blob, int(expected), int(actual - expected));
        KIVL_LOG_INFO << "Erased excess size in message received from peer: " << peer
                      << " (expected size: " << expected << ", actual size: " << actual
                      << ", erased: " << actual - expected << ")";
    }
    return 0;
}

void MessageUtil::tagsToPairs(TagPairs *pairs, const moqit::ModelDescriptor &descriptor)
{
    // Resizing first gives one slot per tag; strings already there are reused and overwritten.
    pairs->resize(descriptor.tags.size());
    TagPairs::iterator pair = pairs->begin();
    for (const auto &tag : descriptor.tags) {
        pair->first.assign(tag.first.str());
        pair->second.assign(tag.second.str());
        ++pair;
    }
}

void MessageUtil::pairsToTags(moqit::ModelDescriptor *descriptor, const TagPairs &pairs)
{
    descriptor->tags.clear();
    for (const auto &pair : pairs) {
        // If a key occurs twice in `pairs`, the later value wins.
        descriptor->tags.insert_or_assign(moxu::Symbol(pair.first), moxu::Symbol(pair.second));
    }
    // Must follow the change of the tags, so that no hash of the old ones is kept.
    descriptor->clearHashes();
}

}  // namespace moqmsg
