#ifndef INCLUDED_MOQIT_SUBSCRIBERDATA
#define INCLUDED_MOQIT_SUBSCRIBERDATA

// One update or recap message for a subscriber: the complete MOQ message in
// a blob, the publishing side, the model's id (the receivers' key for
// per-model accounting) and, for recaps, the request being answered.
// Pooled by the publishing side and handed to `moqip::Subscriber2::onUpdate`
// or `onRecap` in a managed pointer.  Copying shares the message's buffers.
//
// Thread safety: a value; the blob's buffers may be shared by copies on
// other threads, and are not written once handed over.
//
//   auto d = pool.getObject();
//   d->type = moqit::SubscriberData::e_UPDATE;  d->message = writer.message();

#include <kuwb_blob.h>

#include <cstdint>

namespace moqip { class Publisher2; }
namespace kyrma { class Allocator; }

namespace moqit {

class SubscriberData {
  public:
    enum Type : std::int32_t {
        e_NONE   = 0,   // after reset
        e_UPDATE = 1,
        e_RECAP  = 2
    };

    static constexpr std::uint32_t k_NO_ID = 0xFFFFFFFFu;

    explicit SubscriberData(kyrma::Allocator *allocator = nullptr);
    SubscriberData(const SubscriberData &original, kyrma::Allocator *allocator = nullptr);
    SubscriberData &operator=(const SubscriberData &rhs) = default;

    // Type 0, no publisher, ids all ones, the message emptied.  In line:
    // a pooled record is reset on every delivery it carried.
    void reset()
    {
        type           = e_NONE;
        publisher      = nullptr;
        modelId        = k_NO_ID;
        recapRequestId = k_NO_ID;
        message.removeAll();
    }

    Type               type           = e_NONE;
    moqip::Publisher2 *publisher      = nullptr;
    std::uint32_t      modelId        = k_NO_ID;
    std::uint32_t      recapRequestId = k_NO_ID;
    kuwb::Blob         message;
};

}  // namespace moqit

#endif
