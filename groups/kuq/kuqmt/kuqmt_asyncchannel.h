#ifndef INCLUDED_KUQMT_ASYNCCHANNEL
#define INCLUDED_KUQMT_ASYNCCHANNEL

// The protocol of an asynchronous byte channel of the TCP transport: what
// transport sessions read from and write to without knowing what carries
// their bytes (a channel of a channel pool, or a secure channel over one).
// Implementations add the read, write and control operations; every
// channel is destroyed through this base.
//
// Thread safety: up to the implementation.
//
//   std::shared_ptr<kuqmt_AsyncChannel> channel = session->channel();
//   ...
//   channel.reset();   // the implementation's destructor runs

class kuqmt_AsyncChannel {
  public:
    // Destroys the channel; the base itself holds nothing.
    virtual ~kuqmt_AsyncChannel();
};

#endif
