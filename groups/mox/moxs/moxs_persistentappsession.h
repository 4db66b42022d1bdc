#ifndef INCLUDED_MOXS_PERSISTENTAPPSESSION
#define INCLUDED_MOXS_PERSISTENTAPPSESSION

// The application's end of a persistent session: it receives every whole
// message the session cuts out of the byte stream.
//
// Thread safety: `onMessage` runs on the channel's delivery thread.
//
//   class EchoApp : public moxs::PersistentAppSession {
//       void onMessage(const kuwb::Blob &m) override { d_s->write(0, m); }
//   };

namespace kuwb { class Blob; }

namespace moxs {

class PersistentSession;

class PersistentAppSession {
  public:
    virtual ~PersistentAppSession();

    // One complete message, its length prefix included.
    virtual void onMessage(const kuwb::Blob &message) = 0;

    // The session this application session belongs to.
    virtual PersistentSession *session() const = 0;
};

}  // namespace moxs

#endif
