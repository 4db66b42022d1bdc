#ifndef INCLUDED_FUZZ_COUNTINGOBSERVER
#define INCLUDED_FUZZ_COUNTINGOBSERVER

// An observer of a table that only counts the events it receives: the
// harnesses that model how many events an edit must emit compare their
// model with `events`.  It never holds an event back.
//
//   fuzz_countingobserver::CountingObserver observer;
//   view.addObserver(&observer);
//   ...
//   if (observer.events != model.events) { ... }

#include <tukp_tableobserver.h>

namespace fuzz_countingobserver {

class CountingObserver : public tukp::TableObserver {
  public:
    int  events = 0;
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        ++events;
    }
    bool isEventPending() const override { return false; }
};

}  // namespace fuzz_countingobserver

#endif
