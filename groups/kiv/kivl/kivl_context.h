#ifndef INCLUDED_KIVL_CONTEXT
#define INCLUDED_KIVL_CONTEXT

// What comes with every published log record: why it is published
// (kivl_Transmission::Cause), its position in the published sequence (from
// 0) and the sequence's length.  A record published when it is logged comes
// with {pass-through, 0, 1}; the records of a dump of n records with
// {cause, i, n}.
//
// A plain value; any thread.
//
//   kivl_Context context(kivl_Transmission::e_TRIGGER, 0, 4);
//   observer->publish(handle, context);

#include <kivl_transmission.h>

class kivl_Context {
  public:
    // {pass-through, 0, 1}.
    kivl_Context()
    : d_cause(kivl_Transmission::e_PASSTHROUGH)
    , d_recordIndex(0)
    , d_sequenceLength(1)
    {
    }

    kivl_Context(kivl_Transmission::Cause cause,
                 int                      recordIndex,
                 int                      sequenceLength)
    : d_cause(cause)
    , d_recordIndex(recordIndex)
    , d_sequenceLength(sequenceLength)
    {
    }

    kivl_Transmission::Cause transmissionCause() const { return d_cause; }
    int recordIndex() const { return d_recordIndex; }
    int sequenceLength() const { return d_sequenceLength; }

    friend bool operator==(const kivl_Context &, const kivl_Context &) = default;

  private:
    kivl_Transmission::Cause d_cause;
    int                      d_recordIndex;
    int                      d_sequenceLength;
};

#endif
