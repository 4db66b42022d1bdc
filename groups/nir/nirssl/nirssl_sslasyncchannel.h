#ifndef INCLUDED_NIRSSL_SSLASYNCCHANNEL
#define INCLUDED_NIRSSL_SSLASYNCCHANNEL

// The TLS channel over an asynchronous stream channel.  For now it holds
// the process-wide application-data index under which every TLS connection
// object points back to its channel, reserved once by the program entry
// after `nirssl::SslUtil::initialize`.
//
// Thread safety: `setAsyncChannelIndex` once at start-up, before any
// channel exists; `asyncChannelIndex` from any thread afterwards.
//
//   nirssl::SslUtil::initialize();
//   if (0 != nirssl::SslAsyncChannel::setAsyncChannelIndex()) { return -1; }

namespace nirssl {

class SslAsyncChannel {
  public:
    // Reserves the library's application-data index of connections, named
    // "SslAsyncChannel", and keeps it for the process; returns 0.  Returns
    // -1 and logs at ERROR "Failed to get index for SSL application
    // specific data" when the library refuses.
    static int setAsyncChannelIndex();

    // The index kept by `setAsyncChannelIndex`; -1 before it succeeded.
    static int asyncChannelIndex();
};

}  // namespace nirssl

#endif
