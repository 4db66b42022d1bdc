#ifndef INCLUDED_TUCA_SESSION
#define INCLUDED_TUCA_SESSION

// The recording session: what recorded code reports its calls to, over a
// trace archive (tucp_archive.h) or over none.  With an archive, the header
// is written at construction and every report is forwarded; without one,
// every report is accepted and nothing is recorded (argument writers are the
// null writer, tuca_nullargumentwriter.h).  Destroying the session destroys
// the archive, which writes what is left, open calls included, and closes
// its writer.  The data layer derives its own session from this one to
// count open calls and transactions.
//
// Requires: every `begin` has one `end` on the same thread; argument
// writers of a call are released before its `end`.
// Thread safety: one recording thread.
//
//   tuca::Session session(std::move(archive), "MEJ.1.1", now, allocator);
//   session.begin(0, "DataLayer", nyqt::FunctionType::e_CONSTRUCTOR);
//   session.end();

#include <tucp_archive.h>
#include <tucp_session.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace kemt {
class Datetime;
}

namespace tuca {

class Session : public tucp::Session {
  public:
    // A session over `archive` (taken over; may be empty), which is given
    // the header `version` and `startLocalTime` at once when not empty.
    Session(kyrma::ManagedPtr<tucp::Archive> archive,
            std::string_view                 version,
            const kemt::Datetime            &startLocalTime,
            kyrma::Allocator                *basicAllocator = nullptr);
    Session(const Session &)            = delete;
    Session &operator=(const Session &) = delete;

    // Releases the archive.
    ~Session() override;

    void begin(int cookie, const char *functionName,
               int functionType) override;

    // The archive's argument writer, or the null writer without archive.
    kyrma::ManagedPtr<tucp::ArgumentWriter> argumentWriter() override;

    void end() override;

    // Whether an archive records this session.
    bool isRecording() const { return bool(d_archive); }

    // Destroys the archive (which writes what is left and closes its
    // writer); the session then accepts every report and records nothing.
    // Nothing when there is no archive.
    void closeArchive() { d_archive.reset(); }

  private:
    kyrma::Allocator                *d_allocator_p;
    kyrma::ManagedPtr<tucp::Archive> d_archive;
};

}  // namespace tuca

#endif
