#ifndef INCLUDED_SQEA_SESSIONOPTIONS
#define INCLUDED_SQEA_SESSIONOPTIONS

// The configuration of one message-bus session: where the broker is, how
// the client identifies itself, the sizes of its channel and event queue,
// the protocol behaviour it asks for and two borrowed factories.  Every
// option has a default (see the accessors) and a setter; `print` writes
// all of them on one line in declaration order.  The options validate
// nothing; the session checks what it needs when it is built from them.
// The two pointers are borrowed: the caller keeps the objects alive for the
// life of every session made from the options.
//
// Thread safety: a value type.
//
//   sqea::SessionOptions options;
//   options.setBrokerHostName("a b");
//   options.setBrokerPort(7000);
//   options.brokerAddresses();   // tcp://a:7000, tcp://b:7000

#include <kyrs_timeinterval.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

class kuqmt_ChannelPoolConfiguration;

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace moxsc {
class ChannelFactory;
}

namespace sqea {

class SessionOptions {
  public:
    explicit SessionOptions(kyrma::Allocator *basicAllocator = nullptr);
    SessionOptions(const SessionOptions &original,
                   kyrma::Allocator     *basicAllocator = nullptr);
    SessionOptions &operator=(const SessionOptions &rhs);

    // "" (blank-separated host names; when set, BrokerURIs is not used).
    const std::pmr::string &brokerHostName() const { return d_brokerHostName; }
    // {"tcp://localhost:30155"}.
    const std::pmr::vector<std::pmr::string> &brokerURIs() const
    {
        return d_brokerURIs;
    }
    const std::pmr::string &applicationId() const { return d_applicationId; }
    int  brokerPort() const { return d_brokerPort; }              // 30155
    int  bufferSize() const { return d_bufferSize; }              // 4096
    int  numIoThreads() const { return d_numIoThreads; }          // 1
    int  highWatermark() const { return d_highWatermark; }        // 64 MiB
    int  reconnectInterval() const { return d_reconnectInterval; }  // 10 s
    const kyrs::TimeInterval &asyncRequestTimeout() const  // 5 s
    {
        return d_asyncRequestTimeout;
    }
    bool versionWarning() const { return d_versionWarning; }  // true
    int  dataQueueLowWatermark() const { return d_dataQueueLowWatermark; }
    int  dataQueueHighWatermark() const { return d_dataQueueHighWatermark; }
    int  dataQueueMaxSize() const { return d_dataQueueMaxSize; }
    const std::pmr::string &persistencePolicy() const
    {
        return d_persistencePolicy;
    }
    int  maxUnackedMessages() const { return d_maxUnackedMessages; }  // 1536
    bool echoPublishedMessages() const { return d_echoPublishedMessages; }
    int  protocolVersion() const { return d_protocolVersion; }  // 2
    std::uint32_t serialNumber() const { return d_serialNumber; }
    kuwb::BlobBufferFactory *blobBufferFactory() const
    {
        return d_blobBufferFactory_p;
    }
    moxsc::ChannelFactory *channelFactory() const { return d_channelFactory_p; }
    bool isThrottled() const { return d_isThrottled; }

    void setBrokerHostName(std::string_view value);
    void setBrokerURIs(const std::vector<std::string> &value);
    void setApplicationId(std::string_view value);
    void setBrokerPort(int value) { d_brokerPort = value; }
    void setBufferSize(int value) { d_bufferSize = value; }
    void setNumIoThreads(int value) { d_numIoThreads = value; }
    void setHighWatermark(int value) { d_highWatermark = value; }
    void setReconnectInterval(int value) { d_reconnectInterval = value; }
    void setAsyncRequestTimeout(const kyrs::TimeInterval &value)
    {
        d_asyncRequestTimeout = value;
    }
    void setVersionWarning(bool value) { d_versionWarning = value; }
    void setDataQueueLowWatermark(int value) { d_dataQueueLowWatermark = value; }
    void setDataQueueHighWatermark(int value) { d_dataQueueHighWatermark = value; }
    void setDataQueueMaxSize(int value) { d_dataQueueMaxSize = value; }
    void setPersistencePolicy(std::string_view value);
    void setMaxUnackedMessages(int value) { d_maxUnackedMessages = value; }
    void setEchoPublishedMessages(bool value) { d_echoPublishedMessages = value; }
    void setProtocolVersion(int value) { d_protocolVersion = value; }
    void setSerialNumber(std::uint32_t value) { d_serialNumber = value; }
    void setBlobBufferFactory(kuwb::BlobBufferFactory *value)
    {
        d_blobBufferFactory_p = value;
    }
    void setChannelFactory(moxsc::ChannelFactory *value)
    {
        d_channelFactory_p = value;
    }
    void setIsThrottled(bool value) { d_isThrottled = value; }

    // The broker addresses: "tcp://" host ":" port for each blank-separated
    // host of BrokerHostName when it is not empty, else BrokerURIs.
    std::vector<std::string> brokerAddresses() const;

    // The channel-pool configuration of the broker channel: 1024
    // connections, NumIoThreads threads (1 when not positive), write-queue
    // watermarks 0 and HighWatermark, 30 s read time-out and metrics
    // interval, outgoing sizes 1, 1, 1 MiB and incoming sizes 1, BufferSize
    // (1024 when not positive), 1 MiB.
    void channelPoolConfiguration(kuqmt_ChannelPoolConfiguration *result) const;

    // One line: "[ Key = value ... ]" (`level` and `spacesPerLevel` only
    // for the printer interface: the line is always single).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    kyrma::Allocator                  *d_allocator_p;
    std::pmr::string                   d_brokerHostName;
    std::pmr::vector<std::pmr::string> d_brokerURIs;
    std::pmr::string                   d_applicationId;
    int                                d_brokerPort;
    int                                d_bufferSize;
    int                                d_numIoThreads;
    int                                d_highWatermark;
    int                                d_reconnectInterval;
    kyrs::TimeInterval                 d_asyncRequestTimeout;
    bool                               d_versionWarning;
    int                                d_dataQueueLowWatermark;
    int                                d_dataQueueHighWatermark;
    int                                d_dataQueueMaxSize;
    std::pmr::string                   d_persistencePolicy;
    int                                d_maxUnackedMessages;
    bool                               d_echoPublishedMessages;
    int                                d_protocolVersion;
    std::uint32_t                      d_serialNumber;
    kuwb::BlobBufferFactory           *d_blobBufferFactory_p;
    moxsc::ChannelFactory             *d_channelFactory_p;
    bool                               d_isThrottled;
};

std::ostream &operator<<(std::ostream &stream, const SessionOptions &options);

}  // namespace sqea

#endif
