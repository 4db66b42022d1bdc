#ifndef INCLUDED_KEZMA_POOLEDBUFFERCHAIN
#define INCLUDED_KEZMA_POOLEDBUFFERCHAIN

// The body of a received or copied message: a blob of equal-size buffers
// from a blob buffer factory, together with that buffer size.  After every
// change of length the chain holds exactly the buffers its data needs
// (ceil(length / buffer size)), so the byte at offset k lies in buffer
// k / bufferSize() at offset k % bufferSize().
//
// Chains are made by kezma_PooledBufferChainFactory, which is also their
// deleter; they are held through shared pointers whose deleter is that
// factory.
//
// Requires: the blob buffer factory hands out buffers of `bufferSize()`
// bytes and outlives the chain.
//
// Thread safety: one thread at a time; a chain may be handed between
// threads.
//
//   std::shared_ptr<kezma_PooledBufferChain> chain =
//                                          chainFactory.allocateShared(100);
//   std::memcpy(chain->blob().buffer(0).data(), bytes, 100);

#include <kuwb_blob.h>

#include <memory>

namespace kyrma { class Allocator; }
namespace kuwb { class BlobBufferFactory; }

class kezma_PooledBufferChain {
  public:
    // The factory of the chain's buffers, with what to do with it when the
    // chain goes: a chain factory's chains only refer to its own factory.
    typedef void (*FactoryDeleter)(kuwb::BlobBufferFactory *);
    typedef std::unique_ptr<kuwb::BlobBufferFactory, FactoryDeleter>
                                                              ManagedFactory;

    // A managed pointer that refers to `factory` without owning it.
    static ManagedFactory unownedFactory(kuwb::BlobBufferFactory *factory);

    // An empty chain on `factory`, whose buffers are `bufferSize` bytes;
    // the blob's buffer list comes from `basicAllocator` (null: default).
    kezma_PooledBufferChain(ManagedFactory    factory,
                            int               bufferSize,
                            kyrma::Allocator *basicAllocator = nullptr);

    kezma_PooledBufferChain(const kezma_PooledBufferChain &) = delete;
    kezma_PooledBufferChain &operator=(const kezma_PooledBufferChain &) =
                                                                      delete;

    // Releases every buffer (each goes back to its factory once no other
    // blob shares it) and the buffer list, then the factory pointer.
    ~kezma_PooledBufferChain();

    // Makes the chain `length` (>= 0) bytes long: it takes buffers from
    // the factory as needed and releases every buffer beyond the last one
    // that holds data (all of them for 0).  Bytes that stay keep their
    // value.  A failure of the factory propagates.
    void setLength(int length);

    // Releases every buffer; the length becomes 0.
    void removeAll();

    int length() const { return d_blob.length(); }
    int bufferSize() const { return d_bufferSize; }

    // The number of buffers holding data: 0 for length 0, else
    // ceil(length / bufferSize()).
    int numBuffers() const { return d_blob.numDataBuffers(); }

    // Writes the start addresses of buffers `startIndex`, `startIndex` + 1,
    // ... into `addresses`, at most `maxCount` of them and none when
    // `startIndex` is not below `numBuffers()`; returns how many.
    int loadBuffers(char **addresses, int maxCount, int startIndex) const;

    // The chain's blob; change its bytes only within `length()`.
    kuwb::Blob       &blob() { return d_blob; }
    const kuwb::Blob &blob() const { return d_blob; }

  private:
    ManagedFactory d_factory;
    kuwb::Blob     d_blob;
    int            d_bufferSize;
};

#endif
