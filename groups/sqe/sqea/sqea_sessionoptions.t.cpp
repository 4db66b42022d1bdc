#include <sqea_sessionoptions.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using sqea::SessionOptions;

std::string optionsText(const SessionOptions &options)
{
    std::ostringstream out;
    out << options;
    return out.str();
}

TEST(SqeaSessionOptions, Defaults)
{
    const SessionOptions options;
    EXPECT_EQ("", options.brokerHostName());
    ASSERT_EQ(1u, options.brokerURIs().size());
    EXPECT_EQ("tcp://localhost:30155", options.brokerURIs()[0]);
    EXPECT_EQ("", options.applicationId());
    EXPECT_EQ(30155, options.brokerPort());
    EXPECT_EQ(4096, options.bufferSize());
    EXPECT_EQ(1, options.numIoThreads());
    EXPECT_EQ(67108864, options.highWatermark());
    EXPECT_EQ(10, options.reconnectInterval());
    EXPECT_EQ(kyrs::TimeInterval(5, 0), options.asyncRequestTimeout());
    EXPECT_TRUE(options.versionWarning());
    EXPECT_EQ(0, options.dataQueueLowWatermark());
    EXPECT_EQ(0, options.dataQueueHighWatermark());
    EXPECT_EQ(0, options.dataQueueMaxSize());
    EXPECT_EQ("", options.persistencePolicy());
    EXPECT_EQ(1536, options.maxUnackedMessages());
    EXPECT_FALSE(options.echoPublishedMessages());
    EXPECT_EQ(2, options.protocolVersion());
    EXPECT_EQ(0u, options.serialNumber());
    EXPECT_EQ(nullptr, options.blobBufferFactory());
    EXPECT_EQ(nullptr, options.channelFactory());
    EXPECT_FALSE(options.isThrottled());

    EXPECT_EQ("[ BrokerHostName = \"\" BrokerURIs = [ \"tcp://localhost:30155\" ] "
              "ApplicationId = \"\" BrokerPort = 30155 BufferSize = 4096 "
              "NumIoThreads = 1 HighWatermark = 67108864 ReconnectInterval = 10 "
              "AsyncRequestTimeout: (5, 0) VersionWarning = true "
              "DataQueueLowWatermark = 0 DataQueueHighWatermark = 0 "
              "DataQueueMaxSize = 0 PersistencePolicy = \"\" "
              "MaxUnackedMessages = 1536 EchoPublishedMessages = false "
              "ProtocolVersion = 2 SerialNumber = 0 BlobBufferFactory = NULL "
              "ChannelFactory = NULL IsThrottled = false ]",
              optionsText(options));
}

TEST(SqeaSessionOptions, SettersCopiesAndPrint)
{
    kuwb::PooledBlobBufferFactory factory(64);
    SessionOptions                options;
    options.setBrokerHostName("h");
    options.setBrokerURIs({"tcp://x:1", "tcp://y:2"});
    options.setApplicationId("app");
    options.setBrokerPort(7);
    options.setBufferSize(0);
    options.setNumIoThreads(3);
    options.setHighWatermark(8388608);
    options.setReconnectInterval(2);
    options.setAsyncRequestTimeout(kyrs::TimeInterval(1, 500));
    options.setVersionWarning(false);
    options.setDataQueueLowWatermark(1);
    options.setDataQueueHighWatermark(2);
    options.setDataQueueMaxSize(3);
    options.setPersistencePolicy("p");
    options.setMaxUnackedMessages(9);
    options.setEchoPublishedMessages(true);
    options.setProtocolVersion(3);
    options.setSerialNumber(4000000000u);
    options.setBlobBufferFactory(&factory);
    options.setIsThrottled(true);

    const SessionOptions copy(options);
    std::ostringstream   pointer;
    pointer << static_cast<const void *>(&factory);
    EXPECT_EQ("[ BrokerHostName = \"h\" BrokerURIs = [ \"tcp://x:1\" \"tcp://y:2\" ] "
              "ApplicationId = \"app\" BrokerPort = 7 BufferSize = 0 "
              "NumIoThreads = 3 HighWatermark = 8388608 ReconnectInterval = 2 "
              "AsyncRequestTimeout: (1, 500) VersionWarning = false "
              "DataQueueLowWatermark = 1 DataQueueHighWatermark = 2 "
              "DataQueueMaxSize = 3 PersistencePolicy = \"p\" "
              "MaxUnackedMessages = 9 EchoPublishedMessages = true "
              "ProtocolVersion = 3 SerialNumber = 4000000000 BlobBufferFactory = " +
                  pointer.str() +
                  " ChannelFactory = NULL IsThrottled = true ]",
              optionsText(copy));
    EXPECT_EQ(0u, pointer.str().find("0x"));

    SessionOptions assigned;
    assigned = options;
    EXPECT_EQ(optionsText(options), optionsText(assigned));
}

TEST(SqeaSessionOptions, BrokerAddresses)
{
    SessionOptions options;
    EXPECT_EQ(std::vector<std::string>{"tcp://localhost:30155"},
              options.brokerAddresses());
    options.setBrokerHostName("a b");
    options.setBrokerPort(7000);
    EXPECT_EQ((std::vector<std::string>{"tcp://a:7000", "tcp://b:7000"}),
              options.brokerAddresses());
    options.setBrokerHostName("  one   two ");
    EXPECT_EQ((std::vector<std::string>{"tcp://one:7000", "tcp://two:7000"}),
              options.brokerAddresses());
}

TEST(SqeaSessionOptions, ChannelConfiguration)
{
    const struct {
        int bufferSize;
        int numIoThreads;
        int typIn;
        int threads;
    } k_CASES[] = {{4096, 1, 4096, 1}, {0, 0, 1024, 1}, {-5, -2, 1024, 1},
                   {2048, 4, 2048, 4}};
    for (const auto &c : k_CASES) {
        SessionOptions options;
        options.setBufferSize(c.bufferSize);
        options.setNumIoThreads(c.numIoThreads);
        kuqmt_ChannelPoolConfiguration config;
        options.channelPoolConfiguration(&config);
        EXPECT_EQ(c.typIn, config.typMessageSizeIn()) << c.bufferSize;
        EXPECT_EQ(c.threads, config.maxThreads()) << c.numIoThreads;
        EXPECT_EQ(1024, config.maxConnections());
        EXPECT_EQ(0, config.writeQueueLowWatermark());
        EXPECT_EQ(67108864, config.writeQueueHighWatermark());
        EXPECT_EQ(30.0, config.readTimeout());
        EXPECT_EQ(30.0, config.metricsInterval());
        EXPECT_EQ(1, config.minMessageSizeOut());
        EXPECT_EQ(1, config.typMessageSizeOut());
        EXPECT_EQ(1048576, config.maxMessageSizeOut());
        EXPECT_EQ(1, config.minMessageSizeIn());
        EXPECT_EQ(1048576, config.maxMessageSizeIn());
    }
}

}  // namespace
