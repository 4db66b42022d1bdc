/*
 * Maps a channel status code to a fixed string for logs, using a switch over the known codes.
 */
#include <kuqmt_channelstatus.h>

const char *kuqmt_ChannelStatus::toAscii(int value)
{
    switch (value) {
      case SUCCESS:            return "SUCCESS";
      case INVALID:            return "(* INVALID *)";
      case QUEUE_HIGHWATER:    return "QUEUE_HIGHWATER";
      case WRITE_CHANNEL_DOWN: return "WRITE_CHANNEL_DOWN";
      case ENQUEUE_HIGHWATER:  return "ENQUEUE_HIGHWATER";
      case UNKNOWN_ID:         return "UNKNOWN_ID";
      case READ_CHANNEL_DOWN:  return "READ_CHANNEL_DOWN";
    }
    // Reached by any value without a case, positive ones included.
    return "(* UNKNOWN *)";
}
