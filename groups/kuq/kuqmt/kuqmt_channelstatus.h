#ifndef INCLUDED_KUQMT_CHANNELSTATUS
#define INCLUDED_KUQMT_CHANNELSTATUS

// The result codes of channel operations of the TCP transport (writes,
// reads, operations on a channel named by id), with their names for logs.
// 0 is success; every failure is negative.
//
// Thread safety: stateless; any thread.
//
//   int rc = channel->write(blob, highWater);
//   if (rc) log("write refused: %s", kuqmt_ChannelStatus::toAscii(rc));

struct kuqmt_ChannelStatus {
    enum Enum {
        SUCCESS            =  0,
        INVALID            = -1,
        QUEUE_HIGHWATER    = -2,
        WRITE_CHANNEL_DOWN = -3,
        ENQUEUE_HIGHWATER  = -4,
        UNKNOWN_ID         = -5,
        READ_CHANNEL_DOWN  = -6
    };

    // The name of `value` ("SUCCESS", "(* INVALID *)", "QUEUE_HIGHWATER",
    // ...), or "(* UNKNOWN *)" for a value that is not a channel status.
    // The text is static.
    static const char *toAscii(int value);
};

#endif
