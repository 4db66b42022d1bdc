/*
 * Builds logon and logoff commands for a router and scans messages for a warning option. Both
 * commands are filled in as a local object and go through send(), which encodes them and calls the
 * router directly, so the router's handler has returned before logon or logoff does. The scan is
 * separate and sends nothing. The only shared state is the replaceable source of the executable
 * path, which a lock guards.
 */
#include <ephwyb_routerutil.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_wybhandler.h>
#include <wybp_optionsiterator.h>

#include <kems_pathutil.h>
#include <kems_processutil.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <moxu_blobposition.h>

#include <mutex>
#include <sstream>

#include <unistd.h>

KIVL_LOG_SET_CATEGORY("ephwyb.RouterUtil");

namespace ephwyb {
namespace {

std::mutex                       s_sourceLock;
RouterUtil::ExecutablePathSource s_source;

// The source is copied under the lock but called after the lock is released, so a source that
// itself calls setExecutablePathSource does not deadlock. An empty function tests false and
// selects the process's own path.
int executablePath(std::string *path)
{
    RouterUtil::ExecutablePathSource source;
    {
        std::lock_guard<std::mutex> guard(s_sourceLock);
        source = s_source;
    }
    return source ? source(path) : kems::ProcessUtil::executablePath(path);
}

// Encodes `command` and hands it to `router` from `handler`.
int send(const wybi::RouterCommand &command,
         kuwb::BlobBufferFactory   *factory,
         wybip::WybHandler         *handler,
         wybip::WybHandler         *router)
{
    kuwb::Blob message(factory);
    const int  rc = wybi::CommandUtil::encodeCommand(&message, factory, 0, 0, command);
    if (rc != 0) {
        KIVL_LOG_ERROR << "write command failed";
        // Ten times a code less three is never 0, 254 or 255, so an encoding failure cannot be
        // taken for success or for one of logon's own failures: 1 gives 7, -1 gives -13.
        return rc * 10 - 3;
    }
    // The message is a local of this function, so a router that needs it after the call has to
    // keep a copy.
    router->handleMessage(handler, &message);
    return 0;
}

}  // close unnamed namespace

const char RouterUtil::k_VERSION[] = "KVO_LIB_WYB_WYB_1.1.53";

void RouterUtil::setExecutablePathSource(const ExecutablePathSource &source)
{
    std::lock_guard<std::mutex> guard(s_sourceLock);
    s_source = source;
}

int RouterUtil::logon(kuwb::BlobBufferFactory *factory,
                      bool                     detailed,
                      std::string_view         name,
                      wybip::WybHandler       *handler,
                      wybip::WybHandler       *router)
{
    KIVL_LOG_DEBUG << "Logging on to router as " << name;
    wybi::RouterCommand command;
    wybi::Logon        &logon = command.makeLogon();
    if (!detailed) {
        logon.makeLocalIdentification() =
            name.empty() ? std::string(handler->name()) : std::string(name);
    }
    else {
        std::string path;
        // A source can return 0 and still give no path; that counts as a failure too, and nothing
        // has been sent yet.
        if (executablePath(&path) != 0 || path.empty()) {
            KIVL_LOG_ERROR << "getProcessName failed";
            return 255;
        }
        std::string leaf;
        if (kems::PathUtil::getLeaf(path, &leaf) != 0 || leaf.empty()) {
            KIVL_LOG_ERROR << "getBasename failed";
            return 254;
        }
        wybi::TcpIdentification &id = logon.makeTcpIdentification();
        id.version                  = k_VERSION;
        id.processName              = leaf;
        id.pid                      = static_cast<int>(::getpid());
    }
    return send(command, factory, handler, router);
}

int RouterUtil::logoff(wybip::WybHandler       *handler,
                       wybip::WybHandler       *router,
                       kuwb::BlobBufferFactory *factory,
                       std::string_view         reason)
{
    KIVL_LOG_DEBUG << "Logging off from router.";
    wybi::RouterCommand command;
    command.makeLogoff().reason = std::string(reason);
    return send(command, factory, handler, router);
}

int RouterUtil::findWarning(const kuwb::Blob        &message,
                            std::vector<char>       *text,
                            kuwb::BlobBufferFactory *)
{
    wybp::OptionsIterator it;
    const int             rc = it.init(message);
    if (rc != 0) {
        std::ostringstream dump;
        moxu::BlobPositionUtil::printRange(dump, message, 100);
        KIVL_LOG_ERROR << "error loading options iterator" << "with return: " << rc
                       << ", Message: " << dump.str();
        return 255;
    }
    for (bool more = it.hasCurrent(); more; more = it.next()) {
        // Only an option with the top bit set is asked for its content type: a type byte of 5
        // gives 5 & 0x80 = 0 and is passed over. `continue` still runs it.next().
        if ((it.typeByte() & 0x80) == 0) {
            continue;
        }
        char             buffer[512];
        std::string_view type;
        // An option whose content type cannot be read counts as no match, and the scan goes on.
        if (it.contentType(&type, buffer, sizeof buffer) != 0 || type != "text/warning") {
            continue;
        }
        KIVL_LOG_TRACE << "found warning";
        // Sized first, because copyOut writes through data(). A warning without data leaves the
        // vector empty and still returns 1.
        text->assign(std::size_t(it.contentLength()), '\0');
        if (it.contentLength() > 0) {
            moxu::BlobPositionUtil::copyOut(text->data(), message, it.contentPosition(),
                                            it.contentLength());
        }
        return 1;
    }
    return 0;
}

}  // namespace ephwyb
