#ifndef INCLUDED_TUJG_EVENTLISTENER
#define INCLUDED_TUJG_EVENTLISTENER

// The one receiver of a record template translator's merged events, called
// on the thread that delivered the base-table change.  The event is valid
// during the call only; the listener reads the changed records through the
// record cursors meanwhile.
//
// Slots: [0] destructor, [1] `processEvent`.

namespace tujg {

struct RecordEvent;

class EventListener {
  public:
    virtual ~EventListener();

    virtual void processEvent(const RecordEvent &event) = 0;
};

}  // namespace tujg

#endif
