#ifndef INCLUDED_KVOCRASHMON_KOFL_OBSERVER
#define INCLUDED_KVOCRASHMON_KOFL_OBSERVER

// The protocol through which published log records leave the logging
// library.  An observer overrides one of the two publish forms: the shared
// form, which by default hands the record on to the by-reference form, or
// the by-reference form itself, whose default is a contract failure ("false":
// it must never run).  `releaseRecords` drops any shared records the
// observer keeps (by default it keeps none).
//
// Thread safety: publish may be called from several threads at once (the
// broadcast observer calls it under its read lock); an implementation says
// what it protects.
//
//   class Printer : public kvocrashmon::kofl::Observer {
//       void publish(const Record &record, const Context &) override { ... }
//   };

#include <memory>

namespace kvocrashmon {
namespace kofl {

class Context;
class Record;

class Observer {
  public:
    virtual ~Observer();

    // Publishes `*record`: by default through the by-reference form.
    virtual void publish(const std::shared_ptr<const Record> &record, const Context &context);

    // Never to be reached: a contract failure unless overridden.
    virtual void publish(const Record &record, const Context &context);

    // Drops the shared records the observer keeps; by default nothing.
    virtual void releaseRecords();
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
