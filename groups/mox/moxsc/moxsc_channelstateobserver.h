#ifndef INCLUDED_MOXSC_CHANNELSTATEOBSERVER
#define INCLUDED_MOXSC_CHANNELSTATEOBSERVER

// What watches a channel's state: the connection going down and the write
// queue crossing its watermarks.  Each notification has an empty default
// body, so an observer overrides only what it needs; each gets the channel
// and the owner object given at registration (may be null).
//
// Thread safety: notifications arrive on the channel's transport threads.
//
//   class Watcher : public moxsc::ChannelStateObserver {
//       void onChannelDown(moxsc::Channel *channel, void *) override;
//   };

namespace moxsc {

class Channel;

class ChannelStateObserver {
  public:
    virtual ~ChannelStateObserver();

    // The connection went down.
    virtual void onChannelDown(Channel *channel, void *owner);

    // The write queue rose above its high-water mark.
    virtual void onHighWatermark(Channel *channel, void *owner);

    // The write queue fell back below its low-water mark.
    virtual void onLowWatermark(Channel *channel, void *owner);
};

}  // namespace moxsc

#endif
