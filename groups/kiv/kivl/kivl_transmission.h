#ifndef INCLUDED_KIVL_TRANSMISSION
#define INCLUDED_KIVL_TRANSMISSION

// Why a log record is published to the observers: at once when it is
// logged (pass-through), in a dump of its logger's record buffer caused by
// a trigger (the begin and end marker records of either kind of dump carry
// this cause too), or in a dump of every logger's buffer (trigger-all).
//
//   if (context.transmissionCause() == kivl_Transmission::e_TRIGGER) { ... }

struct kivl_Transmission {
    enum Cause {
        e_PASSTHROUGH = 0,
        e_TRIGGER     = 1,
        e_TRIGGER_ALL = 2
    };
};

#endif
