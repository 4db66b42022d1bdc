#ifndef INCLUDED_KVOCRASHMON_KOFL_CONTEXT
#define INCLUDED_KVOCRASHMON_KOFL_CONTEXT

// The publication context that travels with a published log record: why it
// is published, and its place in the published sequence (index from 0, the
// sequence's length; 0 and 1 for a single record).
//
// Thread safety: a plain value.
//
//   observer->publish(record, kvocrashmon::kofl::Context(
//                                 kvocrashmon::kofl::Transmission::e_PASSTHROUGH, 0, 1));

#include <kvocrashmon/kofl/kofl_transmission.h>

namespace kvocrashmon {
namespace kofl {

class Context {
  public:
    constexpr Context(Transmission::Cause cause, int recordIndex, int sequenceLength)
    : d_cause(cause)
    , d_recordIndex(recordIndex)
    , d_sequenceLength(sequenceLength)
    {
    }

    Transmission::Cause cause() const { return Transmission::Cause(d_cause); }
    int recordIndex() const { return d_recordIndex; }
    int sequenceLength() const { return d_sequenceLength; }

    friend bool operator==(const Context &, const Context &) = default;

  private:
    int d_cause;
    int d_recordIndex;
    int d_sequenceLength;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
