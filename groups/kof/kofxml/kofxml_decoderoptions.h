#ifndef INCLUDED_KOFXML_DECODEROPTIONS
#define INCLUDED_KOFXML_DECODEROPTIONS

// The options of the XML decoder, with their defaults, and the table of
// its attributes (id, serialised name, description, formatting mode) in
// member order: the nesting limit (clamped by the decoder to
// `kofber::CodecLimits`), the formatting mode of simple values that have
// none of their own, and whether unknown elements are skipped.
//
// A plain value; any thread may use its own copies.
//
//   kofxml::DecoderOptions options;
//   options.setSkipUnknownElements(false);

#include <kofber_memberinfo.h>

namespace kofxml {

class DecoderOptions {
  public:
    enum AttributeId {
        e_ATTRIBUTE_ID_MAX_DEPTH             = 0,
        e_ATTRIBUTE_ID_FORMATTING_MODE       = 1,
        e_ATTRIBUTE_ID_SKIP_UNKNOWN_ELEMENTS = 2
    };

    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int  k_DEFAULT_MAX_DEPTH             = 32;
    static constexpr int  k_DEFAULT_FORMATTING_MODE       = 0;
    static constexpr bool k_DEFAULT_SKIP_UNKNOWN_ELEMENTS = true;

    // Every member at its default.
    DecoderOptions() = default;

    int  maxDepth() const { return d_maxDepth; }
    int  formattingMode() const { return d_formattingMode; }
    bool skipUnknownElements() const { return d_skipUnknownElements; }

    void setMaxDepth(int value) { d_maxDepth = value; }
    void setFormattingMode(int value) { d_formattingMode = value; }
    void setSkipUnknownElements(bool value) { d_skipUnknownElements = value; }

    friend bool operator==(const DecoderOptions &,
                           const DecoderOptions &) = default;

  private:
    int  d_maxDepth            = k_DEFAULT_MAX_DEPTH;
    int  d_formattingMode      = k_DEFAULT_FORMATTING_MODE;
    bool d_skipUnknownElements = k_DEFAULT_SKIP_UNKNOWN_ELEMENTS;
};

}  // namespace kofxml

#endif
