#include <sqea_sessionoptions.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace sqea {
namespace {

void sessionOptionsString(std::ostream     &stream,
                          const char       *key,
                          std::string_view  value)
{
    stream << ' ' << key << " = \"" << value << '"';
}

void sessionOptionsPointer(std::ostream &stream,
                           const char   *key,
                           const void   *pointer)
{
    stream << ' ' << key << " = ";
    if (pointer) {
        stream << pointer;
    }
    else {
        stream << "NULL";
    }
}

const char *sessionOptionsBool(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

SessionOptions::SessionOptions(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_brokerHostName(d_allocator_p)
, d_brokerURIs(d_allocator_p)
, d_applicationId(d_allocator_p)
, d_brokerPort(30155)
, d_bufferSize(4096)
, d_numIoThreads(1)
, d_highWatermark(64 * 1024 * 1024)
, d_reconnectInterval(10)
, d_asyncRequestTimeout(5, 0)
, d_versionWarning(true)
, d_dataQueueLowWatermark(0)
, d_dataQueueHighWatermark(0)
, d_dataQueueMaxSize(0)
, d_persistencePolicy(d_allocator_p)
, d_maxUnackedMessages(1536)
, d_echoPublishedMessages(false)
, d_protocolVersion(2)
, d_serialNumber(0)
, d_blobBufferFactory_p(nullptr)
, d_channelFactory_p(nullptr)
, d_isThrottled(false)
{
    d_brokerURIs.emplace_back("tcp://localhost:30155");
}

SessionOptions::SessionOptions(const SessionOptions &original,
                               kyrma::Allocator     *basicAllocator)
: SessionOptions(basicAllocator)
{
    *this = original;
}

SessionOptions &SessionOptions::operator=(const SessionOptions &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    d_brokerHostName = rhs.d_brokerHostName;
    d_brokerURIs.assign(rhs.d_brokerURIs.begin(), rhs.d_brokerURIs.end());
    d_applicationId          = rhs.d_applicationId;
    d_brokerPort             = rhs.d_brokerPort;
    d_bufferSize             = rhs.d_bufferSize;
    d_numIoThreads           = rhs.d_numIoThreads;
    d_highWatermark          = rhs.d_highWatermark;
    d_reconnectInterval      = rhs.d_reconnectInterval;
    d_asyncRequestTimeout    = rhs.d_asyncRequestTimeout;
    d_versionWarning         = rhs.d_versionWarning;
    d_dataQueueLowWatermark  = rhs.d_dataQueueLowWatermark;
    d_dataQueueHighWatermark = rhs.d_dataQueueHighWatermark;
    d_dataQueueMaxSize       = rhs.d_dataQueueMaxSize;
    d_persistencePolicy      = rhs.d_persistencePolicy;
    d_maxUnackedMessages     = rhs.d_maxUnackedMessages;
    d_echoPublishedMessages  = rhs.d_echoPublishedMessages;
    d_protocolVersion        = rhs.d_protocolVersion;
    d_serialNumber           = rhs.d_serialNumber;
    d_blobBufferFactory_p    = rhs.d_blobBufferFactory_p;
    d_channelFactory_p       = rhs.d_channelFactory_p;
    d_isThrottled            = rhs.d_isThrottled;
    return *this;
}

void SessionOptions::setBrokerHostName(std::string_view value)
{
    d_brokerHostName.assign(value);
}

void SessionOptions::setBrokerURIs(const std::vector<std::string> &value)
{
    d_brokerURIs.clear();
    for (const std::string &uri : value) {
        d_brokerURIs.emplace_back(uri);
    }
}

void SessionOptions::setApplicationId(std::string_view value)
{
    d_applicationId.assign(value);
}

void SessionOptions::setPersistencePolicy(std::string_view value)
{
    d_persistencePolicy.assign(value);
}

std::vector<std::string> SessionOptions::brokerAddresses() const
{
    std::vector<std::string> result;
    if (d_brokerHostName.empty()) {
        for (const auto &uri : d_brokerURIs) {
            result.emplace_back(uri);
        }
        return result;
    }
    const std::string_view hosts(d_brokerHostName);
    std::size_t            at = 0;
    while (at < hosts.size()) {
        const std::size_t begin = hosts.find_first_not_of(' ', at);
        if (std::string_view::npos == begin) {
            break;
        }
        std::size_t end = hosts.find(' ', begin);
        if (std::string_view::npos == end) {
            end = hosts.size();
        }
        result.push_back("tcp://" + std::string(hosts.substr(begin, end - begin)) +
                         ":" + std::to_string(d_brokerPort));
        at = end;
    }
    return result;
}

void SessionOptions::channelPoolConfiguration(
    kuqmt_ChannelPoolConfiguration *result) const
{
    const int oneMiB = 1024 * 1024;
    result->setMaxConnections(1024);
    result->setMaxThreads(d_numIoThreads > 0 ? d_numIoThreads : 1);
    result->setWriteQueueWatermarks(0, d_highWatermark);
    result->setReadTimeout(30.0);
    result->setMetricsInterval(30.0);
    result->setOutgoingMessageSizes(1, 1, oneMiB);
    result->setIncomingMessageSizes(1, d_bufferSize > 0 ? d_bufferSize : 1024,
                                    oneMiB);
}

std::ostream &SessionOptions::print(std::ostream &stream, int, int) const
{
    stream << '[';
    sessionOptionsString(stream, "BrokerHostName", d_brokerHostName);
    stream << " BrokerURIs = [";
    for (const auto &uri : d_brokerURIs) {
        stream << " \"" << uri << '"';
    }
    stream << " ]";
    sessionOptionsString(stream, "ApplicationId", d_applicationId);
    stream << " BrokerPort = " << d_brokerPort
           << " BufferSize = " << d_bufferSize
           << " NumIoThreads = " << d_numIoThreads
           << " HighWatermark = " << d_highWatermark
           << " ReconnectInterval = " << d_reconnectInterval
           << " AsyncRequestTimeout: (" << d_asyncRequestTimeout.seconds()
           << ", " << d_asyncRequestTimeout.nanoseconds() << ')'
           << " VersionWarning = " << sessionOptionsBool(d_versionWarning)
           << " DataQueueLowWatermark = " << d_dataQueueLowWatermark
           << " DataQueueHighWatermark = " << d_dataQueueHighWatermark
           << " DataQueueMaxSize = " << d_dataQueueMaxSize;
    sessionOptionsString(stream, "PersistencePolicy", d_persistencePolicy);
    stream << " MaxUnackedMessages = " << d_maxUnackedMessages
           << " EchoPublishedMessages = "
           << sessionOptionsBool(d_echoPublishedMessages)
           << " ProtocolVersion = " << d_protocolVersion
           << " SerialNumber = " << d_serialNumber;
    sessionOptionsPointer(stream, "BlobBufferFactory", d_blobBufferFactory_p);
    sessionOptionsPointer(stream, "ChannelFactory", d_channelFactory_p);
    stream << " IsThrottled = " << sessionOptionsBool(d_isThrottled) << " ]";
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const SessionOptions &options)
{
    return options.print(stream);
}

}  // namespace sqea
