#ifndef INCLUDED_KUWB_BLOBBUFFERFACTORY
#define INCLUDED_KUWB_BLOBBUFFERFACTORY

// The protocol of whatever gives a kuwb::Blob its new buffers when it grows
// (kuwb::PooledBlobBufferFactory is the usual one).
//
//   void grow(kuwb::BlobBufferFactory *factory, kuwb::BlobBuffer *out) {
//       factory->allocate(out);   // new bytes, out->size() of them
//   }

namespace kuwb {

class BlobBuffer;

class BlobBufferFactory {
  public:
    virtual ~BlobBufferFactory();

    // Makes `buffer` hold new bytes and their size, letting go of what it
    // held before.  Propagates allocation failure.
    virtual void allocate(BlobBuffer *buffer) = 0;
};

}  // namespace kuwb

#endif
