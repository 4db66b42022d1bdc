#ifndef INCLUDED_VUSAPP_PUMPEDMESSAGE
#define INCLUDED_VUSAPP_PUMPEDMESSAGE

// One message that the main loop dispatched, as the recent-messages report
// prints it.  A plain value; the name points into the loop's interned set
// of window class names (or at the literal "[unknown]"), never freed while
// the loop lives.
//
//   vusapp::PumpedMessage record{start, -1.0, WM_TIMER, 0, "[unknown]"};

namespace vusapp {

struct PumpedMessage {
    double      d_start = 0.0;     // seconds of the high-resolution timer
    double      d_duration = -1.0; // seconds; -1.0 until the dispatch returns
    unsigned    d_message = 0;     // the message number
    int         d_events = 0;      // dispatcher backlog when it was taken
    const char *d_name_p = nullptr;
};

}  // namespace vusapp

#endif
