/*
 * Maps a publication cause to a fixed literal; an integer outside the enumeration gets a
 * placeholder, never null.
 */
#include <kvocrashmon/kofl/kofl_transmission.h>

namespace kvocrashmon {
namespace kofl {

const char *Transmission::toAscii(int cause)
{
    switch (cause) {
      case e_PASSTHROUGH: return "PASSTHROUGH";
      case e_TRIGGER: return "TRIGGER";
      case e_TRIGGER_ALL: return "TRIGGER_ALL";
    }
    return "(* UNKNOWN *)";
}

}  // namespace kofl
}  // namespace kvocrashmon
