#ifndef INCLUDED_GAXP_APPLICATION
#define INCLUDED_GAXP_APPLICATION

// The protocol of one running script application, as the shell, the
// watchdog, the application adapter and the current-application scope see
// it.  The one implementation is the script application; tests implement
// it with doubles.  The order of the operations below is the order of the
// protocol's slots.
//
// Status values: CREATED (4) constructed, `run` may be under way; STARTING
// (3) bootstrap loaded, the bootstrap script runs; RUNNING (0) the script
// reported that it started; TERMINATING (2) inside `terminate`;
// TERMINATED (1) `exitCode` and `exitMessage` are valid.
//
// Thread safety: the script thread, except `weakSelf`, `metadata` and the
// name accessors, which the watchdog reads from its own thread while the
// application is current (they do not change while it runs).
//
//   std::shared_ptr<gaxp::Application> app = ...;
//   int id = app->registerObserver([](gaxp::Application *, int status) {});
//   app->terminate(0, "done");

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class Datum;
}
namespace zukp {
class DisposablesRegistry;
class ScriptObject;
}
namespace gaxt {
class AppMetadata;
}

namespace gaxp {

class ErrorReporter;

class Application {
  public:
    enum Status {
        e_RUNNING     = 0,
        e_TERMINATED  = 1,
        e_TERMINATING = 2,
        e_STARTING    = 3,
        e_CREATED     = 4
    };

    // Told of every status change: (application, new status).
    typedef std::function<void(Application *, int)> Observer;

    virtual ~Application();

    // Sets the start going; 0 when it is under way (the application may
    // still fail later and terminate itself), non-zero on failure.
    virtual int run(std::string_view  bootstrapMode,
                    const kemd::Datum &options,
                    std::string_view  bundleName,
                    std::string_view  bundleVersion,
                    std::string_view  entryPoint,
                    const kemd::Datum &arguments) = 0;

    // Ends the application with `code` and `message`.
    virtual int terminate(std::int64_t code, std::string_view message) = 0;

    // Stores `observer` under the next id (from 1) and returns the id.
    virtual int  registerObserver(const Observer &observer) = 0;
    virtual void unregisterObserver(int id) = 0;

    virtual int          status() const = 0;
    virtual std::int64_t exitCode() const = 0;
    virtual void         exitMessage(std::pmr::string *result) const = 0;

    // Named values that describe the application; never null.
    virtual gaxt::AppMetadata *metadata() = 0;

    virtual const std::pmr::string &bundleName() const = 0;
    virtual const std::pmr::string &bundleVersion() const = 0;
    virtual const std::pmr::string &entryPoint() const = 0;

    virtual zukp::DisposablesRegistry *disposablesRegistry() = 0;

    // May be null.
    virtual ErrorReporter *errorReporter() = 0;

    // What represents the application to scripts; null until its kernel
    // object exists.
    virtual zukp::ScriptObject *scriptObject() = 0;

    virtual std::weak_ptr<Application> weakSelf() const = 0;
};

}  // namespace gaxp

#endif
