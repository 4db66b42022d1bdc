/*
 * Turns a wait result into a fixed text, with a fallback for other values.
 */
#include <kyrmt_waitresult.h>

namespace kyrmt {

const char *WaitResult::name(int value) noexcept
{
    switch (value) {
      case e_SUCCESS:   return "SUCCESS";
      case e_TIMED_OUT: return "TIMED_OUT";
      case e_FAILED:    return "FAILED";
    }
    return "(* UNKNOWN *)";
}

}  // namespace kyrmt
