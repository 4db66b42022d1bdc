#ifndef INCLUDED_KUQMT_CHANNELPOOLCONFIGURATION
#define INCLUDED_KUQMT_CHANNELPOOLCONFIGURATION

// The value record that parameterises a channel pool: how many connections it
// holds, how many event-manager threads it runs, the write-queue watermarks of
// every channel, the read timeout, the message sizes that size its buffers,
// the stack size of its threads and whether it measures thread load.  A pool
// copies the record when it is made, so later changes to the caller's copy do
// not reach a running pool.
//
// The record also describes its attributes (id, name, formatting mode) in a
// static table, for code that prints or decodes it by name.
//
// Requires: nothing.  The plain setters store what they are given; callers
// check for non-negative values first.  The grouped setters check their
// values and change nothing when they refuse.
//
// Thread safety: a value type; distinct objects may be used on distinct
// threads, one object by one thread at a time.
//
//   kuqmt_ChannelPoolConfiguration config;
//   config.setMaxThreads(4);
//   if (0 != config.setIncomingMessageSizes(4, 64, 65536)) { /* refused */ }

class kuqmt_ChannelPoolConfiguration {
  public:
    // One attribute of the record as its description lists it.
    struct AttributeInfo {
        int         d_id;
        const char *d_name_p;
        int         d_nameLength;
        const char *d_annotation_p;   // always empty
        int         d_formattingMode; // always 0
    };

    enum {
        ATTRIBUTE_ID_MAX_CONNECTIONS         = 1,
        ATTRIBUTE_ID_MAX_THREADS             = 2,
        ATTRIBUTE_ID_READ_TIMEOUT            = 3,
        ATTRIBUTE_ID_METRICS_INTERVAL        = 4,
        ATTRIBUTE_ID_MIN_MESSAGE_SIZE_OUT    = 5,
        ATTRIBUTE_ID_TYP_MESSAGE_SIZE_OUT    = 6,
        ATTRIBUTE_ID_MAX_MESSAGE_SIZE_OUT    = 7,
        ATTRIBUTE_ID_MIN_MESSAGE_SIZE_IN     = 8,
        ATTRIBUTE_ID_TYP_MESSAGE_SIZE_IN     = 9,
        ATTRIBUTE_ID_MAX_MESSAGE_SIZE_IN     = 10,
        ATTRIBUTE_ID_WRITE_QUEUE_LOW_WATER   = 11,
        ATTRIBUTE_ID_WRITE_QUEUE_HIGH_WATER  = 12,
        ATTRIBUTE_ID_THREAD_STACK_SIZE       = 13,
        ATTRIBUTE_ID_COLLECT_TIME_METRICS    = 14
    };

    enum { NUM_ATTRIBUTES = 14 };

    // The attribute descriptions in the order of their ids (1 to 14).
    static const AttributeInfo ATTRIBUTE_INFO_ARRAY[NUM_ATTRIBUTES];

    // Returns the description with `id`, or null when there is none.
    static const AttributeInfo *lookupAttributeInfo(int id);

    // Returns the description whose name is the `length` characters at
    // `name` (compared exactly), or null.
    static const AttributeInfo *lookupAttributeInfo(const char *name,
                                                    int         length);

    // The defaults: 1024 connections, 1 thread, watermarks 0 and 1048576,
    // read timeout and metrics interval 30 seconds, outgoing sizes 1, 1,
    // 1048576, incoming sizes 1, 1, 1024, stack size 1048576, time metrics
    // collected.
    kuqmt_ChannelPoolConfiguration();

    kuqmt_ChannelPoolConfiguration(const kuqmt_ChannelPoolConfiguration &) =
                                                                      default;
    kuqmt_ChannelPoolConfiguration &operator=(
                             const kuqmt_ChannelPoolConfiguration &) = default;

    // Plain setters: store the value as given.
    void setMaxConnections(int maxConnections);
    void setMaxThreads(int maxThreads);
    void setReadTimeout(double seconds);
    void setMetricsInterval(double seconds);
    void setThreadStackSize(int bytes);
    void setCollectTimeMetrics(bool collect);

    // Stores both watermarks and returns 0; returns -1 and changes nothing
    // when either is negative.  `low` may exceed `high`.
    int setWriteQueueWatermarks(int low, int high);

    // Stores the three sizes and returns 0 when 0 <= min <= typ <= max;
    // otherwise returns -1 and changes nothing.
    int setIncomingMessageSizes(int min, int typ, int max);

    // The same rule for the outgoing sizes.
    int setOutgoingMessageSizes(int min, int typ, int max);

    int maxConnections() const { return d_maxConnections; }
    int maxThreads() const { return d_maxThreads; }
    int writeQueueLowWatermark() const { return d_writeQueueLowWatermark; }
    int writeQueueHighWatermark() const { return d_writeQueueHighWatermark; }
    double readTimeout() const { return d_readTimeout; }
    double metricsInterval() const { return d_metricsInterval; }
    int minMessageSizeOut() const { return d_minMessageSizeOut; }
    int typMessageSizeOut() const { return d_typMessageSizeOut; }
    int maxMessageSizeOut() const { return d_maxMessageSizeOut; }
    int minMessageSizeIn() const { return d_minMessageSizeIn; }
    int typMessageSizeIn() const { return d_typMessageSizeIn; }
    int maxMessageSizeIn() const { return d_maxMessageSizeIn; }
    int threadStackSize() const { return d_threadStackSize; }
    bool collectTimeMetrics() const { return d_collectTimeMetrics; }

    // True when every field of the two records is equal.
    friend bool operator==(const kuqmt_ChannelPoolConfiguration &lhs,
                           const kuqmt_ChannelPoolConfiguration &rhs);

  private:
    int    d_maxConnections;
    int    d_maxThreads;
    int    d_writeQueueLowWatermark;
    int    d_writeQueueHighWatermark;
    double d_readTimeout;
    double d_metricsInterval;
    int    d_minMessageSizeOut;
    int    d_typMessageSizeOut;
    int    d_maxMessageSizeOut;
    int    d_minMessageSizeIn;
    int    d_typMessageSizeIn;
    int    d_maxMessageSizeIn;
    int    d_threadStackSize;
    bool   d_collectTimeMetrics;
};

bool operator!=(const kuqmt_ChannelPoolConfiguration &lhs,
                const kuqmt_ChannelPoolConfiguration &rhs);

#endif
