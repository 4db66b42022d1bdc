#ifndef INCLUDED_GAWM_TESTHOST
#define INCLUDED_GAWM_TESTHOST

// Stand-ins for the host environment in tests of the terminal application
// and its time functions: a clock that answers set values or a set status,
// environment information with settable identity values and zone (each
// read can be made to fail, and the reads are recorded in order), a
// recording error reporter, and a host environment that hands out these
// with the test's cache manager (and nothing for the other services).
// `TestTerminalSetup` is the shell's part for tests that build a whole
// terminal application: a script environment, the host stand-ins and a
// context filled from them (engine, dispatcher, timer service, blob
// buffers, executable "sorvel.exe"), recording the exit codes.
//
// Thread safety: one thread at a time, except the error reporter, which
// locks.
//
// `TestEnvInfo` and `TestKvoEnv` are stand-ins, not copies, of
// `larev::EnvInfo`, `laripc::EnvInfo` and `laripc::Environment`: they
// declare the same overrides of `lazp::EnvInfo` and `lazp::KvoEnv`, but
// answer set values, record the reads and fail on request.
//
//   gawm::TestEnvInfo info;
//   info.d_uuid = 456;
//   info.d_zone = "Etc/GMT-3";
//   gawm::TestKvoEnv host(&clock, &info, &cacheManager);

#include <gawa_testcaches.h>
#include <gawt_terminalapplicationcontext.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxp_errorreporter.h>
#include <gaxt_capabilities.h>

#include <lazp_clock.h>
#include <lazp_envinfo.h>
#include <lazp_kvoenv.h>

#include <lazt_version.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace gawm {

class TestClock : public lazp::Clock {
  public:
    int          d_status       = 0;  // what every read answers
    std::int64_t d_milliseconds = 0;  // since 1970-01-01T00:00 UTC

    // 1970-01-01 plus `d_milliseconds`.
    int nowAsDatetime(kemt::Datetime *result) override;
    int nowAsDatetimeInterval(kemt::DatetimeInterval *result) override;
    int nowAsEpochMilliseconds(std::int64_t *result) override;
};

class TestEnvInfo : public lazp::EnvInfo {
  public:
    int                   d_serialNumber     = 12;
    int                   d_connectedMachine = 3;
    int                   d_uuid             = 456;
    std::string           d_zone;              // empty: none
    std::string           d_tempDirectory;     // empty: the read fails
    std::set<std::string> d_failing;           // reads that answer -1
    std::vector<std::string> d_reads;          // names of the reads, in order

    int  addObserver(const std::string &, const Observer &) override;
    int  removeObserver(const std::string &, int) override;
    int  versionString(std::string *text) override;
    int  version(int *value) override;
    int  reservedQuery(int, void *) override;
    int  osVersion(lazt::Version *value) override;
    int  osVersionString(std::string *text) override;
    int  keyboard(int *type, int *subtype, int *model) override;
    int  logDirectory(std::string *path) override;
    int  tempDirectory(std::string *path) override;
    int  utf8TempDirectory(std::string *path) override;
    int  reservedQuery2(int, void *) override;
    int  downloadDirectory(std::string *path) override;
    int  installDirectory(std::string *path) override;
    int  serialNumber(int *value) override;
    int  uuid(int *value) override;
    int  terminalFirm(int *value) override;
    int  connectedMachine(int *value) override;
    int  channelName(std::string *text) override;
    int  channelVersion(std::string *text) override;
    int  lang(int *value) override;
    bool isHva() override;
    int  hvaHost(std::string *text) override;
    const lazt::Version *localLarVersion() override;
    const lazt::Version *remoteLarVersion() override;
    void timeZone(std::string *name) override;
    int  hfnPort() override;
    int  autoLogin() override;
    int  secondaryLogin() override;
    int  secondaryTerminal() override;
    int  isPrimaryTerminal() override;
    int  dualPc() override;
    int  iPadFlag(int *value) override;
    bool isLimitedLogging() override;
    bool isFesk() override;

  private:
    // Records `name`; -1 when it is to fail, else stores `value`.
    int read(const char *name, int *out, int value);

    lazt::Version d_version{1, 4, 1};
};

// Records every report (generic reports as their printed datum).
class TestErrorReporter : public gaxp::ErrorReporter {
  public:
    int reportScriptError(const ScriptErrorInfo &info) override;
    int reportGenericError(const zuku::Reader &error) override;

    std::vector<std::string> reports() const;

  private:
    mutable std::mutex       d_mutex;
    std::vector<std::string> d_reports;
};

class TestKvoEnv : public lazp::KvoEnv {
  public:
    // Hands out `clock`, `envInfo`, `cacheManager` and `networkInterface`
    // (any may be null); nothing else.
    TestKvoEnv(lazp::Clock         *clock,
               lazp::EnvInfo       *envInfo,
               lazca::CacheManager *cacheManager,
               hudp::Interface     *networkInterface = nullptr);

    hudp::Interface         *networkInterface() override;
    lazp::Clock             *clock() override;
    lazp::EnvInfo           *envInfo() override;
    lazp::FileTransferService *fileTransferService() override;
    lazca::CacheManager     *cacheManager() override;
    lazp::AlarmService      *alarmService() override;
    lazp::BundleLoader      *preloadedBundleLoader() override;
    lazp::BundleLoader      *bundleLoader() override;
    lazp::OBundles          *oBundles() override;
    lazp::ProcessLauncher   *processLauncher() override;
    lazmo::TerminalStatus   *terminalStatus() override;
    lazmo::PublisherManager *publisherManager() override;
    lazp::RefData           *refData() override;
    lazp::SubscriptionEnv   *subscriptionEnv() override;
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) override;

    // How often each accessor was asked for, by name ("cacheManager", ...).
    int numRequests(const std::string &name) const;

    // Hands out `envInfo` (may be null) from now on.
    void setEnvInfo(lazp::EnvInfo *envInfo) { d_envInfo_p = envInfo; }

  private:
    lazp::Clock              *d_clock_p;
    lazp::EnvInfo            *d_envInfo_p;
    lazca::CacheManager      *d_cacheManager_p;
    hudp::Interface          *d_networkInterface_p;
    std::vector<std::string>  d_requests;
};

// The shell's part for a whole terminal application (see above).
struct TestTerminalSetup {
    // Script environment options without the global tables (the terminal
    // application fills its own).
    static gaxm::ScriptEnvironmentTestUtil::Options environmentOptions();

    // Everything filled and linked; the cache "hv2.terminal" added.
    TestTerminalSetup();

    // Drops the caches' completions and collects the environment.
    ~TestTerminalSetup();

    gaxm::ScriptEnvironmentTestUtil  d_env;
    gaxt::Capabilities               d_capabilities;
    gawa::TestCacheManager           d_caches;
    TestClock                        d_clock;
    TestEnvInfo                      d_info;
    TestKvoEnv                       d_host;
    gawt::TerminalApplicationContext d_context;
    std::vector<std::int64_t>        d_exitCodes;
};

}  // namespace gawm

#endif
