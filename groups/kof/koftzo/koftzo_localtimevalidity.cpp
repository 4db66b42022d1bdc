/*
 * Turns a validity value into its name, with a fixed text for any other value.
 */
#include <koftzo_localtimevalidity.h>

namespace koftzo {

const char *LocalTimeValidity::toAscii(Enum value)
{
    switch (value) {
      case e_UNIQUE:    return "UNIQUE";
      case e_AMBIGUOUS: return "AMBIGUOUS";
      case e_INVALID:   return "INVALID";
    }
    return "(* UNKNOWN *)";
}

}  // namespace koftzo
