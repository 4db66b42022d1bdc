#ifndef INCLUDED_GAXI_CURRENTAPPLICATION
#define INCLUDED_GAXI_CURRENTAPPLICATION

// The process-wide current application: the script application whose event
// the script thread is running, read by the watchdog from its own thread
// and by scripts through "getCurrentApplication".  An application's
// dispatcher enters its scope before each event and leaves it after:
// entering makes the application current and, when a metadata manager is
// installed, its metadata the thread's current metadata; leaving empties
// both.
//
// Thread safety: any thread.  The shared pointer is guarded by a spin lock;
// a replaced application loses its reference after the lock is released,
// so its destructor never runs under the lock.
//
//   {
//       gaxi::CurrentApplicationScope scope(application);
//       runEvent();
//   }   // no current application, no current metadata

#include <memory>

namespace gaxp {
class Application;
}

namespace gaxi {

struct CurrentApplicationUtil {
    // Replaces the current application with `application` (may be empty).
    static void setCurrentApplication(std::shared_ptr<gaxp::Application> application);

    // A copy of the current application's pointer (empty when none).
    static std::shared_ptr<gaxp::Application> currentApplication();

    // Makes `application` current (through its weak self pointer: empty
    // when it is already gone) and its metadata the calling thread's.
    static void enter(gaxp::Application &application);

    // Empties the current application and clears the calling thread's
    // metadata.
    static void leave();
};

// `enter` at construction, `leave` at destruction.
class CurrentApplicationScope {
  public:
    explicit CurrentApplicationScope(gaxp::Application &application)
    {
        CurrentApplicationUtil::enter(application);
    }
    ~CurrentApplicationScope() { CurrentApplicationUtil::leave(); }
    CurrentApplicationScope(const CurrentApplicationScope &)            = delete;
    CurrentApplicationScope &operator=(const CurrentApplicationScope &) = delete;
};

}  // namespace gaxi

#endif
