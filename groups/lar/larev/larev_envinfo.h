#ifndef INCLUDED_LAREV_ENVINFO
#define INCLUDED_LAREV_ENVINFO

// Environment information read from the variables the host sets for the
// process: the log and temp directories, the host's version text, the
// limited-logging switch and the host's kit version.  Built at start-up,
// before any link to the host exists; every other query answers -1 ("not
// available").
//
// A variable counts as absent when it is missing, empty, not UTF-8, or
// longer than 260 UTF-16 units.  The values are read once, by the
// constructor.
//
// Thread safety: after construction every query is const in effect and may
// be called from any thread.
//
// Not the same record as `laripc::EnvInfo`: both implement the interface
// `lazp::EnvInfo` (hence the same list of overrides), but this one answers
// from five environment variables read once, before any link to the host,
// and "not available" for the rest, while that one answers every query
// from the host's replies and follows their changes.
//
//   larev::EnvInfo envInfo;
//   std::string    logs;
//   if (envInfo.logDirectory(&logs) == 0) { openLogs(logs); }

#include <lazp_envinfo.h>
#include <lazt_version.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace larev {

class EnvInfo : public lazp::EnvInfo {
  public:
    // Reads "HALVORN_LOG_DIR", "HALVORN_TEMP_DIR", "HALVORN_OSTREL_VERSION",
    // "HALVORN_LLG" and "HALVORN_OSTREL_LAZ_VERSION", in this order.
    explicit EnvInfo(kyrma::Allocator *basicAllocator = nullptr);
    ~EnvInfo() override;

    int addObserver(const std::string &key, const Observer &observer) override;
    int removeObserver(const std::string &key, int id) override;
    int versionString(std::string *text) override;
    int version(int *value) override;
    int reservedQuery(int key, void *value) override;
    int osVersion(lazt::Version *value) override;
    int osVersionString(std::string *text) override;
    int keyboard(int *type, int *subtype, int *model) override;
    int logDirectory(std::string *path) override;
    int tempDirectory(std::string *path) override;
    int utf8TempDirectory(std::string *path) override;
    int reservedQuery2(int key, void *value) override;
    int downloadDirectory(std::string *path) override;
    int installDirectory(std::string *path) override;
    int serialNumber(int *value) override;
    int uuid(int *value) override;
    int terminalFirm(int *value) override;
    int connectedMachine(int *value) override;
    int channelName(std::string *text) override;
    int channelVersion(std::string *text) override;
    int lang(int *value) override;
    bool isHva() override;
    int hvaHost(std::string *text) override;
    const lazt::Version *localLarVersion() override;
    const lazt::Version *remoteLarVersion() override;
    void timeZone(std::string *name) override;
    int hfnPort() override;
    int autoLogin() override;
    int secondaryLogin() override;
    int secondaryTerminal() override;
    int isPrimaryTerminal() override;
    int dualPc() override;
    int iPadFlag(int *value) override;
    bool isLimitedLogging() override;
    bool isFesk() override;

  private:
    std::pmr::string d_tempDirectory;
    std::pmr::string d_utf8TempDirectory;
    std::pmr::string d_logDirectory;
    std::pmr::string d_hostVersion;
    lazt::Version    d_localLarVersion;
    lazt::Version    d_remoteLarVersion;
    std::pmr::string d_limitedLogging;
};

}  // namespace larev

#endif
