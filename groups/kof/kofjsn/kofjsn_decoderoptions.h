#ifndef INCLUDED_KOFJSN_DECODEROPTIONS
#define INCLUDED_KOFJSN_DECODEROPTIONS

// The options of the JSON decoder, with their defaults, and the table of
// its attributes (id, serialised name, description, formatting mode) in
// member order: the nesting limit (clamped by the decoder to
// `kofber::CodecLimits`) and whether unknown members are skipped.
//
// A plain value; any thread may use its own copies.
//
//   kofjsn::DecoderOptions options;
//   options.setSkipUnknownElements(false);

#include <kofber_memberinfo.h>

namespace kofjsn {

class DecoderOptions {
  public:
    enum AttributeId {
        e_ATTRIBUTE_ID_MAX_DEPTH             = 0,
        e_ATTRIBUTE_ID_SKIP_UNKNOWN_ELEMENTS = 1
    };

    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int  k_DEFAULT_MAX_DEPTH             = 32;
    static constexpr bool k_DEFAULT_SKIP_UNKNOWN_ELEMENTS = true;

    // Every member at its default.
    DecoderOptions() = default;

    int  maxDepth() const { return d_maxDepth; }
    bool skipUnknownElements() const { return d_skipUnknownElements; }

    void setMaxDepth(int value) { d_maxDepth = value; }
    void setSkipUnknownElements(bool value) { d_skipUnknownElements = value; }

    friend bool operator==(const DecoderOptions &,
                           const DecoderOptions &) = default;

  private:
    int  d_maxDepth            = k_DEFAULT_MAX_DEPTH;
    bool d_skipUnknownElements = k_DEFAULT_SKIP_UNKNOWN_ELEMENTS;
};

}  // namespace kofjsn

#endif
