#ifndef INCLUDED_KUQMT_DATAMSGUTIL
#define INCLUDED_KUQMT_DATAMSGUTIL

// Copies between the two forms of received data: a data message's pooled
// buffer chain and a blob.  A channel uses them when its data is held in
// one form and the waiting reader takes the other.
//
// Thread safety: reentrant; the message's chain and the blob are used by
// the calling thread only.
//
//   kuwb::Blob blob(&bufferFactory);
//   kuqmt_DataMsgUtil::copyChainToBlob(&blob, message, 10);
//   kuqmt_DataMsgUtil::copyBlobToChain(10, &chainFactory, alloc, &msg, blob);

namespace kyrma { class Allocator; }
namespace kuwb { class Blob; }
class kezma_PooledBufferChainFactory;
class kuqmt_DataMsg;

struct kuqmt_DataMsgUtil {
    // Makes `blob` `length` bytes long (growing it through its factory) and
    // copies the first `length` bytes of `message`'s chain into it, buffer
    // by buffer.  A length of 0 does nothing.
    static void copyChainToBlob(kuwb::Blob          *blob,
                                const kuqmt_DataMsg &message,
                                int                  length);

    // Makes a chain of `length` bytes from `factory`, copies the first
    // `length` bytes of `blob` into it, buffer by buffer, and makes
    // `message` share it (dropping the chain it held) through a shared
    // pointer whose count comes from `allocator` (null: the default) and
    // whose deleter gives the chain back to `factory`.  A length of 0 does
    // nothing.
    static void copyBlobToChain(int                             length,
                                kezma_PooledBufferChainFactory *factory,
                                kyrma::Allocator               *allocator,
                                kuqmt_DataMsg                  *message,
                                const kuwb::Blob               &blob);
};

#endif
