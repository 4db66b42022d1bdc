#ifndef INCLUDED_WYBIP_WYBHANDLER
#define INCLUDED_WYBIP_WYBHANDLER

// The one interface through which routing messages move: the router manager
// is a handler, and every endpoint hands it messages by calling its
// `handleMessage`; the router delivers each routed message by calling the
// destination's.  `source` is the handler that delivers the message; a
// handler that must answer does so by calling `handleMessage` on it.
//
// The two `handleMessage` overloads default to each other, so a concrete
// handler overrides at least one (most override the two-argument form and
// ignore the parsed header).  The message belongs to the caller for the
// duration of the call; a handler that keeps it copies the blob (which
// shares its buffers).  A non-zero result means the handler refused it.
//
// Thread safety: the protocol has no lock; each handler guards its own
// state, and is called on whatever thread delivers the message.
//
//   class Echo : public wybip::WybHandler {
//       int handleMessage(WybHandler *source, kuwb::Blob *message) override;
//       const char *name() const override { return "Echo"; }
//   };

namespace kuwb { class Blob; }
namespace wybp { struct MessageHeader; }

namespace wybip {

class PeerInfo;

class WybHandler {
  public:
    virtual ~WybHandler();

    // Delivers `message` with its parsed header (may be null); by default
    // the header is dropped and the two-argument form called.
    virtual int handleMessage(WybHandler                *source,
                              const wybp::MessageHeader *header,
                              kuwb::Blob                *message);

    // Delivers `message`; by default the three-argument form is called
    // with a null header.
    virtual int handleMessage(WybHandler *source, kuwb::Blob *message);

    // The name used in every log line that mentions the handler.
    virtual const char *name() const = 0;

    // Where the handler's peer runs; null by default (and for every
    // handler but those that forward to a wrapped one).
    virtual const PeerInfo *peerInfo() const;
};

}  // namespace wybip

#endif
