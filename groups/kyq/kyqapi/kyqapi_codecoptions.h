#ifndef INCLUDED_KYQAPI_CODECOPTIONS
#define INCLUDED_KYQAPI_CODECOPTIONS

// The options of every codec in one value: the BER, XML and JSON encoder
// and decoder option records, in that order (script keys
// `berEncoderOptions`, `berDecoderOptions`, `xmlEncoderOptions`,
// `xmlDecoderOptions`, `jsonEncoderOptions`, `jsonDecoderOptions`).  A
// default-constructed value holds every record's defaults; each codec
// reads its own member.
//
// A plain value; any thread may use its own copies.
//
//   kyqapi::CodecOptions options;
//   options.xmlEncoderOptions().setEncodingStyle(kofxml::EncodingStyle::e_PRETTY);
//   encoder.encode(&out, value, &options.xmlEncoderOptions());

#include <kofber_berdecoderoptions.h>
#include <kofber_berencoderoptions.h>
#include <kofjsn_decoderoptions.h>
#include <kofjsn_encoderoptions.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_encoderoptions.h>

namespace kyqapi {

class CodecOptions {
  public:
    // The script key of each member, in member order.
    static constexpr int         k_NUM_MEMBERS = 6;
    static const char *const     k_MEMBER_NAMES[k_NUM_MEMBERS];

    // Every record at its defaults.
    CodecOptions() = default;

    const kofber::BerEncoderOptions &berEncoderOptions() const
    {
        return d_berEncoderOptions;
    }
    const kofber::BerDecoderOptions &berDecoderOptions() const
    {
        return d_berDecoderOptions;
    }
    const kofxml::EncoderOptions &xmlEncoderOptions() const
    {
        return d_xmlEncoderOptions;
    }
    const kofxml::DecoderOptions &xmlDecoderOptions() const
    {
        return d_xmlDecoderOptions;
    }
    const kofjsn::EncoderOptions &jsonEncoderOptions() const
    {
        return d_jsonEncoderOptions;
    }
    const kofjsn::DecoderOptions &jsonDecoderOptions() const
    {
        return d_jsonDecoderOptions;
    }

    kofber::BerEncoderOptions &berEncoderOptions()
    {
        return d_berEncoderOptions;
    }
    kofber::BerDecoderOptions &berDecoderOptions()
    {
        return d_berDecoderOptions;
    }
    kofxml::EncoderOptions &xmlEncoderOptions() { return d_xmlEncoderOptions; }
    kofxml::DecoderOptions &xmlDecoderOptions() { return d_xmlDecoderOptions; }
    kofjsn::EncoderOptions &jsonEncoderOptions()
    {
        return d_jsonEncoderOptions;
    }
    kofjsn::DecoderOptions &jsonDecoderOptions()
    {
        return d_jsonDecoderOptions;
    }

    friend bool operator==(const CodecOptions &,
                           const CodecOptions &) = default;

  private:
    kofber::BerEncoderOptions d_berEncoderOptions;
    kofber::BerDecoderOptions d_berDecoderOptions;
    kofxml::EncoderOptions    d_xmlEncoderOptions;
    kofxml::DecoderOptions    d_xmlDecoderOptions;
    kofjsn::EncoderOptions    d_jsonEncoderOptions;
    kofjsn::DecoderOptions    d_jsonDecoderOptions;
};

}  // namespace kyqapi

#endif
