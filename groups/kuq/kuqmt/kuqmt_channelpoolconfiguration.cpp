/*
 * Implements the defaults, setters, comparison and attribute table of the channel pool's settings
 * record. The single-value setters store their argument untested, while the grouped ones test all
 * their arguments before writing a field, so a refused call leaves the earlier group in place.
 * Both lookups read one constant table, by position for an id and by linear search for a name, and
 * return pointers into it.
 */
#include <kuqmt_channelpoolconfiguration.h>

#include <cstring>

namespace {

// Grouped sizes are accepted only in ascending order from zero.
bool isOrderedSizeTriple(int min, int typ, int max)
{
    // The chain starts at zero, so a passing triple has no negative member. Equal neighbours pass:
    // 0, 5, 5 is accepted, while 2, 1, 3 fails at the second comparison.
    return 0 <= min && min <= typ && typ <= max;
}

}  // namespace

// Row order matters: the lookup by id takes row id - 1 without comparing d_id, so a misplaced row
// would be returned for the wrong id. Each length is the name's character count without the
// terminator and must change with the name, or the lookup by name stops finding it.
const kuqmt_ChannelPoolConfiguration::AttributeInfo
    kuqmt_ChannelPoolConfiguration::ATTRIBUTE_INFO_ARRAY[NUM_ATTRIBUTES] = {
        {ATTRIBUTE_ID_MAX_CONNECTIONS, "MaxConnections", 14, "", 0},
        {ATTRIBUTE_ID_MAX_THREADS, "MaxThreads", 10, "", 0},
        {ATTRIBUTE_ID_READ_TIMEOUT, "ReadTimeout", 11, "", 0},
        {ATTRIBUTE_ID_METRICS_INTERVAL, "MetricsInterval", 15, "", 0},
        {ATTRIBUTE_ID_MIN_MESSAGE_SIZE_OUT, "MinMessageSizeOut", 17, "", 0},
        {ATTRIBUTE_ID_TYP_MESSAGE_SIZE_OUT, "TypMessageSizeOut", 17, "", 0},
        {ATTRIBUTE_ID_MAX_MESSAGE_SIZE_OUT, "MaxMessageSizeOut", 17, "", 0},
        {ATTRIBUTE_ID_MIN_MESSAGE_SIZE_IN, "MinMessageSizeIn", 16, "", 0},
        {ATTRIBUTE_ID_TYP_MESSAGE_SIZE_IN, "TypMessageSizeIn", 16, "", 0},
        {ATTRIBUTE_ID_MAX_MESSAGE_SIZE_IN, "MaxMessageSizeIn", 16, "", 0},
        {ATTRIBUTE_ID_WRITE_QUEUE_LOW_WATER, "WriteQueueLowWater", 18, "", 0},
        {ATTRIBUTE_ID_WRITE_QUEUE_HIGH_WATER, "WriteQueueHighWater", 19, "",
         0},
        {ATTRIBUTE_ID_THREAD_STACK_SIZE, "ThreadStackSize", 15, "", 0},
        {ATTRIBUTE_ID_COLLECT_TIME_METRICS, "CollectTimeMetrics", 18, "", 0},
};

const kuqmt_ChannelPoolConfiguration::AttributeInfo *
kuqmt_ChannelPoolConfiguration::lookupAttributeInfo(int id)
{
    // Ids start at 1 and array indexes at 0, so 1 maps to row 0 and 14 to row 13; 0 and 15 are
    // turned away before indexing.
    if (id < 1 || id > NUM_ATTRIBUTES) {
        return nullptr;
    }
    return &ATTRIBUTE_INFO_ARRAY[id - 1];
}

const kuqmt_ChannelPoolConfiguration::AttributeInfo *
kuqmt_ChannelPoolConfiguration::lookupAttributeInfo(const char *name,
                                                    int         length)
{
    if (!name) {
        return nullptr;
    }
    for (const AttributeInfo &info : ATTRIBUTE_INFO_ARRAY) {
        // Comparing lengths first keeps memcmp within the table's name and rejects prefixes:
        // MaxThread with length 9 does not match the 10 characters of MaxThreads. The caller's
        // text needs no terminator.
        if (info.d_nameLength == length &&
            0 == std::memcmp(info.d_name_p, name, length)) {
            return &info;
        }
    }
    return nullptr;
}

kuqmt_ChannelPoolConfiguration::kuqmt_ChannelPoolConfiguration()
: d_maxConnections(1024)
, d_maxThreads(1)
, d_writeQueueLowWatermark(0)
, d_writeQueueHighWatermark(1048576)
, d_readTimeout(30.0)
, d_metricsInterval(30.0)
, d_minMessageSizeOut(1)
, d_typMessageSizeOut(1)
, d_maxMessageSizeOut(1048576)
, d_minMessageSizeIn(1)
, d_typMessageSizeIn(1)
, d_maxMessageSizeIn(1024)
, d_threadStackSize(1048576)
, d_collectTimeMetrics(true)
{
}

void kuqmt_ChannelPoolConfiguration::setMaxConnections(int maxConnections)
{
    d_maxConnections = maxConnections;
}

void kuqmt_ChannelPoolConfiguration::setMaxThreads(int maxThreads)
{
    d_maxThreads = maxThreads;
}

void kuqmt_ChannelPoolConfiguration::setReadTimeout(double seconds)
{
    d_readTimeout = seconds;
}

void kuqmt_ChannelPoolConfiguration::setMetricsInterval(double seconds)
{
    d_metricsInterval = seconds;
}

void kuqmt_ChannelPoolConfiguration::setThreadStackSize(int bytes)
{
    d_threadStackSize = bytes;
}

void kuqmt_ChannelPoolConfiguration::setCollectTimeMetrics(bool collect)
{
    d_collectTimeMetrics = collect;
}

int kuqmt_ChannelPoolConfiguration::setWriteQueueWatermarks(int low, int high)
{
    // Both values are tested before either is stored, so a negative one cannot leave half a new
    // pair behind.
    if (low < 0 || high < 0) {
        return -1;
    }
    d_writeQueueLowWatermark  = low;
    d_writeQueueHighWatermark = high;
    return 0;
}

int kuqmt_ChannelPoolConfiguration::setIncomingMessageSizes(int min,
                                                            int typ,
                                                            int max)
{
    if (!isOrderedSizeTriple(min, typ, max)) {
        return -1;
    }
    d_minMessageSizeIn = min;
    d_typMessageSizeIn = typ;
    d_maxMessageSizeIn = max;
    return 0;
}

int kuqmt_ChannelPoolConfiguration::setOutgoingMessageSizes(int min,
                                                            int typ,
                                                            int max)
{
    if (!isOrderedSizeTriple(min, typ, max)) {
        return -1;
    }
    d_minMessageSizeOut = min;
    d_typMessageSizeOut = typ;
    d_maxMessageSizeOut = max;
    return 0;
}

bool operator==(const kuqmt_ChannelPoolConfiguration &lhs,
                const kuqmt_ChannelPoolConfiguration &rhs)
{
    // A field added to the record must be added here too, or records differing only in it compare
    // equal. The doubles are compared exactly, so a NaN timeout makes a record unequal even to
    // itself.
    return lhs.d_maxConnections == rhs.d_maxConnections &&
           lhs.d_maxThreads == rhs.d_maxThreads &&
           lhs.d_writeQueueLowWatermark == rhs.d_writeQueueLowWatermark &&
           lhs.d_writeQueueHighWatermark == rhs.d_writeQueueHighWatermark &&
           lhs.d_readTimeout == rhs.d_readTimeout &&
           lhs.d_metricsInterval == rhs.d_metricsInterval &&
           lhs.d_minMessageSizeOut == rhs.d_minMessageSizeOut &&
           lhs.d_typMessageSizeOut == rhs.d_typMessageSizeOut &&
           lhs.d_maxMessageSizeOut == rhs.d_maxMessageSizeOut &&
           lhs.d_minMessageSizeIn == rhs.d_minMessageSizeIn &&
           lhs.d_typMessageSizeIn == rhs.d_typMessageSizeIn &&
           lhs.d_maxMessageSizeIn == rhs.d_maxMessageSizeIn &&
           lhs.d_threadStackSize == rhs.d_threadStackSize &&
           lhs.d_collectTimeMetrics == rhs.d_collectTimeMetrics;
}

bool operator!=(const kuqmt_ChannelPoolConfiguration &lhs,
                const kuqmt_ChannelPoolConfiguration &rhs)
{
    return !(lhs == rhs);
}
