/*
 * Maps event numbers to static text with a switch; the parameter is a plain int, so values outside
 * the enum, such as 0 or 5, reach the default branch.
 */
#include <moxsc_channelfactoryevent.h>

namespace moxsc {

const char *ChannelFactoryEvent::toAscii(int value)
{
    switch (value) {
      case e_CHANNEL_UP:             return "CHANNEL_UP";
      case e_CONNECT_ATTEMPT_FAILED: return "CONNECT_ATTEMPT_FAILED";
      case e_CONNECT_FAILED:         return "CONNECT_FAILED";
      case e_ACCEPT_FAILED:          return "ACCEPT_FAILED";
      default:                       return "(* UNKNOWN *)";
    }
}

}  // namespace moxsc
