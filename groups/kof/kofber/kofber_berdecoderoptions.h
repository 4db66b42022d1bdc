#ifndef INCLUDED_KOFBER_BERDECODEROPTIONS
#define INCLUDED_KOFBER_BERDECODEROPTIONS

// The options of the BER decoder, with their defaults, and the table of
// its attributes (id, serialised name, description, formatting mode) in
// member order.  The BER codec gives them their meaning; its depth is
// clamped to `kofber::CodecLimits` whatever `maxDepth` says.
//
// A plain value; any thread may use its own copies.
//
//   kofber::BerDecoderOptions options;
//   options.setMaxDepth(64);

#include <kofber_memberinfo.h>

namespace kofber {

class BerDecoderOptions {
  public:
    enum AttributeId {
        e_ATTRIBUTE_ID_MAX_DEPTH             = 0,
        e_ATTRIBUTE_ID_TRACE_LEVEL           = 2,
        e_ATTRIBUTE_ID_MAX_SEQUENCE_SIZE     = 3,
        e_ATTRIBUTE_ID_SKIP_UNKNOWN_ELEMENTS = 1
    };

    static constexpr int    k_NUM_ATTRIBUTES = 4;
    static const MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int  k_DEFAULT_MAX_DEPTH             = 32;
    static constexpr int  k_DEFAULT_TRACE_LEVEL           = 0;
    static constexpr int  k_DEFAULT_MAX_SEQUENCE_SIZE     = 8388608;
    static constexpr bool k_DEFAULT_SKIP_UNKNOWN_ELEMENTS = true;

    // Every member at its default.
    BerDecoderOptions() = default;

    int  maxDepth() const { return d_maxDepth; }
    int  traceLevel() const { return d_traceLevel; }
    int  maxSequenceSize() const { return d_maxSequenceSize; }
    bool skipUnknownElements() const { return d_skipUnknownElements; }

    void setMaxDepth(int value) { d_maxDepth = value; }
    void setTraceLevel(int value) { d_traceLevel = value; }
    void setMaxSequenceSize(int value) { d_maxSequenceSize = value; }
    void setSkipUnknownElements(bool value) { d_skipUnknownElements = value; }

    friend bool operator==(const BerDecoderOptions &,
                           const BerDecoderOptions &) = default;

  private:
    int  d_maxDepth            = k_DEFAULT_MAX_DEPTH;
    int  d_traceLevel          = k_DEFAULT_TRACE_LEVEL;
    int  d_maxSequenceSize     = k_DEFAULT_MAX_SEQUENCE_SIZE;
    bool d_skipUnknownElements = k_DEFAULT_SKIP_UNKNOWN_ELEMENTS;
};

}  // namespace kofber

#endif
