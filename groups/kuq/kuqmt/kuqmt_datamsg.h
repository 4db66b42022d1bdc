#ifndef INCLUDED_KUQMT_DATAMSG
#define INCLUDED_KUQMT_DATAMSG

// A received-data message of the channel pool: a pooled buffer chain held
// by shared reference (its deleter gives it back to the chain factory it
// came from) and the id of the channel it arrived on (-1 until set).
// Copying a message shares the chain.
//
// Thread safety: a value type; copies on different threads share the chain,
// whose bytes must then not be written.
//
//   kuqmt_DataMsg message(chainFactory.allocateShared(100), channelId);
//   int n = message.data()->length();

#include <memory>

class kezma_PooledBufferChain;

class kuqmt_DataMsg {
  public:
    // No chain; channel id -1.
    kuqmt_DataMsg() : d_channelId(-1) {}

    // Shares `chain`; `channelId` as given.
    explicit kuqmt_DataMsg(std::shared_ptr<kezma_PooledBufferChain> chain,
                           int channelId = -1)
    : d_chain(std::move(chain))
    , d_channelId(channelId)
    {
    }

    // Shares `chain` instead of the chain held before.
    void setData(std::shared_ptr<kezma_PooledBufferChain> chain)
    {
        d_chain = std::move(chain);
    }

    void setChannelId(int channelId) { d_channelId = channelId; }

    // The chain, or null.
    kezma_PooledBufferChain *data() const { return d_chain.get(); }

    const std::shared_ptr<kezma_PooledBufferChain> &sharedData() const
    {
        return d_chain;
    }

    int channelId() const { return d_channelId; }

  private:
    std::shared_ptr<kezma_PooledBufferChain> d_chain;
    int                                      d_channelId;
};

#endif
