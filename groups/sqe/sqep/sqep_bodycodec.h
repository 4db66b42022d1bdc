#ifndef INCLUDED_SQEP_BODYCODEC
#define INCLUDED_SQEP_BODYCODEC

// The BER profile of the message-bus bodies: every control packet carries,
// behind its 8-byte header, exactly one protocol message (namespace
// `sqep_brokermsg`), written and read by the codecs of kofber with the
// settings of this profile, made afresh for every call:
//
//   encoder  EncodeEmptyArrays true, TraceLevel 0, KonVersionConformance
//            10500, DatetimeFractionalSecondPrecision 3,
//            EncodeDateAndTimeTypesAsBinary false
//   decoder  MaxDepth 32, SkipUnknownElements true, TraceLevel 0,
//            MaxSequenceSize 8,388,608
//
// A body is one universal constructed element of tag 16 (30 80 ... 00 00)
// for sequences and choices alike; members carry their field id as context
// tag; constructed elements are written with indefinite lengths.  Reading
// resets the value first, accepts definite lengths, any member order and
// trailing octets, and skips unknown members and alternatives.
//
// `encode` appends the body to a blob through a blob stream buffer (the
// packet writer has put the header there already) and `decode` reads it
// from a blob at an offset (behind the header) through another: no copy of
// the body is made.  Both are instantiated (in the .cpp) for exactly the
// body types that the client writes and reads.  `encode` returns 0 or
// non-zero; `decode` returns 0 or 2 (the value then holds what was read
// before the failure and must not be used).  After either call
// `*diagnostics`, when given, holds the codec's text: empty after a
// success, else the error and the path of elements, which the packet layer
// logs.
//
// Thread safety: every call builds its own codec and settings; the value,
// the blob and the text belong to the caller.
//
//   kuwb::Blob packet(&factory);  // the header is in already
//   sqep_brokermsg::MessageAck ack;  ack.seqNo() = 5;  ack.msgCount() = 2;
//   sqep::BodyCodec::encode(&packet, ack);   // 30 80 80 01 05 81 01 02 00 00

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>

#include <kofber_berdecoderoptions.h>
#include <kofber_berencoderoptions.h>

#include <memory_resource>
#include <string>

namespace kuwb {
class Blob;
}

namespace sqep {

struct BodyCodec {
    // The settings records of the profile.
    static kofber::BerEncoderOptions encoderOptions();
    static kofber::BerDecoderOptions decoderOptions();

    // Appends the body of `value` to `*blob`: 0, or non-zero when the blob
    // refused an octet (what was written stays).  TYPE is one of the
    // bodies the client writes: `ConnectRequest`, `UnsubscribeRequest`,
    // `Disconnect`, `UrlSubscribeRequest`, `ElectRequest`, `MessageAck`,
    // `ServiceOpenRequest`.
    template <class TYPE>
    static int encode(kuwb::Blob       *blob,
                      const TYPE       &value,
                      std::pmr::string *diagnostics = nullptr);

    // Resets `*value` and reads one body into it from `blob`, starting
    // `offset` bytes into its data: 0, or 2 on failure (an offset past the
    // data included).  TYPE is one of the bodies the client reads:
    // `ConnectResponse`, `SubscribeResponse`, `UnsubscribeResponse`,
    // `ClientCommand`, `ErrorAdvisory`, `ElectResponse`,
    // `AckedPublishResponse`, `ServiceOpenResponse`.
    template <class TYPE>
    static int decode(TYPE             *value,
                      const kuwb::Blob &blob,
                      int               offset,
                      std::pmr::string *diagnostics = nullptr);
};

}  // namespace sqep

#endif
