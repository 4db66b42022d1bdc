/*
 * Answers calls from fields that a test sets, or with a fixed refusal (-1, false or null), and
 * notes certain calls by name so a test can check what was asked. A call with a status writes its
 * output parameter only when it answers 0. `TestTerminalSetup` links these objects by address: its
 * context holds pointers and lambdas that lead back into the setup itself, so whatever is built
 * from that context must be gone before the setup is, and a copied setup would still refer to the
 * original.
 */
#include <gawm_testhost.h>

#include <zuku_reader.h>
#include <zukp_engine.h>

#include <kyrma_sharedptrutil.h>

#include <kemd_datum.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_epochutil.h>

#include <algorithm>
#include <sstream>

namespace gawm {

// ---- TestClock

int TestClock::nowAsDatetime(kemt::Datetime *result)
{
    // A nonzero `d_status` is returned as it is and leaves `*result` untouched; the other two
    // reads do the same.
    if (d_status == 0) {
        kemt::DatetimeInterval interval;
        // The status was just found to be 0, so this call fills `interval` and its return value
        // can be ignored. With `d_milliseconds` at 86400000 the interval is one day and the result
        // 1970-01-02 00:00.
        nowAsDatetimeInterval(&interval);
        *result = kemt::Datetime(1970, 1, 1) + interval;
    }
    return d_status;
}

int TestClock::nowAsDatetimeInterval(kemt::DatetimeInterval *result)
{
    if (d_status == 0) {
        *result = kemt::DatetimeInterval(0, 0, 0, 0, d_milliseconds);
    }
    return d_status;
}

int TestClock::nowAsEpochMilliseconds(std::int64_t *result)
{
    if (d_status == 0) {
        *result = d_milliseconds;
    }
    return d_status;
}

// ---- TestEnvInfo

int TestEnvInfo::read(const char *name, int *out, int value)
{
    // Recorded before the failure check, so a read that is made to fail still shows up. With
    // "uuid" in `d_failing`, `uuid()` adds "uuid" to `d_reads`, returns -1 and leaves `*out` as it
    // was.
    d_reads.push_back(name);
    if (d_failing.count(name)) {
        return -1;                                                    // RETURN
    }
    *out = value;
    return 0;
}

// No observer is kept, so changing a field notifies nobody; the new value is seen at the next
// read.
int TestEnvInfo::addObserver(const std::string &, const Observer &)
{
    return -1;
}
int TestEnvInfo::removeObserver(const std::string &, int) { return -1; }
// Succeeds with an empty text, unlike the other text reads that refuse with -1, and leaves no
// record.
int TestEnvInfo::versionString(std::string *text)
{
    text->clear();
    return 0;
}
// The literal given to `read` is both the key looked up in `d_failing` and the entry in `d_reads`,
// so tests must spell it exactly this way.
int TestEnvInfo::version(int *value) { return read("version", value, 1); }
int TestEnvInfo::reservedQuery(int, void *) { return -1; }
int TestEnvInfo::osVersion(lazt::Version *) { return -1; }
int TestEnvInfo::osVersionString(std::string *) { return -1; }
int TestEnvInfo::keyboard(int *, int *, int *) { return -1; }
int TestEnvInfo::logDirectory(std::string *) { return -1; }
// Bypasses `read`: the call isn't recorded and `d_failing` has no effect on it. Only an empty
// `d_tempDirectory` makes it fail.
int TestEnvInfo::tempDirectory(std::string *path)
{
    if (d_tempDirectory.empty()) {
        return -1;                                                    // RETURN
    }
    *path = d_tempDirectory;
    return 0;
}
int TestEnvInfo::utf8TempDirectory(std::string *) { return -1; }
int TestEnvInfo::reservedQuery2(int, void *) { return -1; }
int TestEnvInfo::downloadDirectory(std::string *) { return -1; }
int TestEnvInfo::installDirectory(std::string *) { return -1; }
int TestEnvInfo::serialNumber(int *value)
{
    return read("serialNumber", value, d_serialNumber);
}
int TestEnvInfo::uuid(int *value) { return read("uuid", value, d_uuid); }
int TestEnvInfo::terminalFirm(int *value)
{
    return read("terminalFirm", value, 0);
}
int TestEnvInfo::connectedMachine(int *value)
{
    return read("connectedMachine", value, d_connectedMachine);
}
int TestEnvInfo::channelName(std::string *) { return -1; }
int TestEnvInfo::channelVersion(std::string *) { return -1; }
int TestEnvInfo::lang(int *value) { return read("lang", value, 0); }
bool TestEnvInfo::isHva() { return false; }
int TestEnvInfo::hvaHost(std::string *) { return -1; }
// Local and remote share one member, so the two versions are always equal; the pointer is valid as
// long as this object lives.
const lazt::Version *TestEnvInfo::localLarVersion() { return &d_version; }
const lazt::Version *TestEnvInfo::remoteLarVersion() { return &d_version; }
// There is no status to return, so `d_failing` isn't consulted; an empty `d_zone` comes back as an
// empty name.
void TestEnvInfo::timeZone(std::string *name)
{
    d_reads.push_back("timeZone");
    *name = d_zone;
}
int TestEnvInfo::hfnPort() { return -1; }
int TestEnvInfo::autoLogin() { return -1; }
int TestEnvInfo::secondaryLogin() { return -1; }
int TestEnvInfo::secondaryTerminal() { return -1; }
int TestEnvInfo::isPrimaryTerminal() { return -1; }
int TestEnvInfo::dualPc() { return -1; }
int TestEnvInfo::iPadFlag(int *) { return -1; }
bool TestEnvInfo::isLimitedLogging() { return false; }
bool TestEnvInfo::isFesk() { return false; }

// ---- TestErrorReporter

int TestErrorReporter::reportScriptError(const ScriptErrorInfo &info)
{
    // Only the type is kept: a type of "TypeError" is stored as "script error: TypeError".
    std::lock_guard<std::mutex> guard(d_mutex);
    d_reports.push_back("script error: " + std::string(info.type));
    return 0;
}

int TestErrorReporter::reportGenericError(const zuku::Reader &error)
{
    std::ostringstream printed;
    printed << error.value();
    // Locked only after the datum is printed, so formatting doesn't hold up other reporting
    // threads.
    std::lock_guard<std::mutex> guard(d_mutex);
    d_reports.push_back(printed.str());
    return 0;
}

std::vector<std::string> TestErrorReporter::reports() const
{
    // The copy is made under the lock, so the caller can walk through it while further reports
    // arrive.
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_reports;
}

// ---- TestKvoEnv

TestKvoEnv::TestKvoEnv(lazp::Clock         *clock,
                       lazp::EnvInfo       *envInfo,
                       lazca::CacheManager *cacheManager,
                       hudp::Interface     *networkInterface)
: d_clock_p(clock)
, d_envInfo_p(envInfo)
, d_cacheManager_p(cacheManager)
, d_networkInterface_p(networkInterface)
{
}

hudp::Interface *TestKvoEnv::networkInterface()
{
    // Noted even when the pointer handed out is null, so a count tells that the service was asked
    // for, not that it was there.
    d_requests.push_back("networkInterface");
    return d_networkInterface_p;
}
lazp::Clock *TestKvoEnv::clock()
{
    d_requests.push_back("clock");
    return d_clock_p;
}
lazp::EnvInfo *TestKvoEnv::envInfo()
{
    d_requests.push_back("envInfo");
    return d_envInfo_p;
}
// Answers null without a record, so `numRequests("fileTransferService")` stays 0 however often
// this is called.
lazp::FileTransferService *TestKvoEnv::fileTransferService() { return nullptr; }
lazca::CacheManager *TestKvoEnv::cacheManager()
{
    d_requests.push_back("cacheManager");
    return d_cacheManager_p;
}
lazp::AlarmService *TestKvoEnv::alarmService() { return nullptr; }
lazp::BundleLoader *TestKvoEnv::preloadedBundleLoader() { return nullptr; }
lazp::BundleLoader *TestKvoEnv::bundleLoader()
{
    // Recorded although the answer is always null, which lets a test see that a loader was looked
    // for.
    d_requests.push_back("bundleLoader");
    return nullptr;
}
lazp::OBundles *TestKvoEnv::oBundles() { return nullptr; }
lazp::ProcessLauncher *TestKvoEnv::processLauncher() { return nullptr; }
lazmo::TerminalStatus *TestKvoEnv::terminalStatus() { return nullptr; }
lazmo::PublisherManager *TestKvoEnv::publisherManager() { return nullptr; }
lazp::RefData *TestKvoEnv::refData() { return nullptr; }
lazp::SubscriptionEnv *TestKvoEnv::subscriptionEnv() { return nullptr; }
std::shared_ptr<mefp::SubscriptionManager>
TestKvoEnv::createSubscriptionManager(std::string_view)
{
    return std::shared_ptr<mefp::SubscriptionManager>();
}

int TestKvoEnv::numRequests(const std::string &name) const
{
    // Matches whole names exactly; after `clock()`, `envInfo()`, `clock()` the count for "clock"
    // is 2, and an unknown name gives 0.
    return int(std::count(d_requests.begin(), d_requests.end(), name));
}

// ---- TestTerminalSetup

gaxm::ScriptEnvironmentTestUtil::Options TestTerminalSetup::environmentOptions()
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals      = false;
    options.d_defineApplicationGlobals = false;
    return options;
}

// `d_host` is declared after the clock, information and caches whose addresses it receives, and
// `d_env` comes first so that it is destroyed last, after the context that points into it. The
// host gets no network interface.
TestTerminalSetup::TestTerminalSetup()
: d_env(environmentOptions())
, d_host(&d_clock, &d_info, &d_caches)
{
    d_caches.addCache("hv2.terminal");
    gaxt::ApplicationContext &config = d_context.d_applicationContext;
    config.blobBufferFactory     = &d_env.blobBufferFactory();
    config.capabilities          = &d_capabilities;
    config.eventDispatcher       = &d_env.dispatcher();
    config.processHandleFactory  = &d_env.processHandleFactory();
    config.timerService          = &d_env.timerService();
    // The engine belongs to `d_env`, so disposing of it through the context must do nothing.
    config.disposeEngineFunction = [](zukp::Engine *) {};
    // Ignores the allocator and wraps the engine that `d_env` already has instead of making a new
    // one.
    d_context.d_engineMaker = [this](kyrma::Allocator *) {
        return kyrma::SharedPtrUtil::toManaged(
            kyrma::SharedPtrUtil::unowned<zukp::Engine>(&d_env.engine()));
    };
    d_context.d_executable   = "sorvel.exe";
    // Only notes the code; the test process goes on running.
    d_context.d_exitFunction = [this](std::int64_t code) { d_exitCodes.push_back(code); };
    // Does nothing, but has to be set: calling an empty `std::function` throws
    // `std::bad_function_call`.
    d_context.d_appListUpdateFunction =
        [](const gawt::TerminalApplicationContext::ApplicationList &) {};
    d_context.d_hostEnvironment_p = &d_host;
}

TestTerminalSetup::~TestTerminalSetup()
{
    // These steps run before any member is destroyed, so the environment and the caches are still
    // whole. Pumping comes before collecting, so that what the pumped work lets go of can be
    // collected too.
    d_env.pump();
    d_env.collectGarbage();
    d_caches.forgetCompletions();
}

}  // namespace gawm
