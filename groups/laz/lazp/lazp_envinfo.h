#ifndef INCLUDED_LAZP_ENVINFO
#define INCLUDED_LAZP_ENVINFO

// The protocol of environment information: what the host knows about the
// terminal and the machine.  Implemented from the process environment at
// start-up and from the host's answers once the link is up.  A query with
// an output returns 0 and fills it, or -1 (output untouched) when the value
// is not available, unless its comment says otherwise.
//
// Thread safety: as each implementation states.
//
//   std::string directory;
//   if (envInfo->logDirectory(&directory) == 0) { useLogs(directory); }
//   bool limited = envInfo->isLimitedLogging();

#include <functional>
#include <string>

namespace lazt {
struct Version;
}

namespace lazp {

class EnvInfo {
  public:
    // What an observer of a key is called with: nothing.
    typedef std::function<void()> Observer;

    EnvInfo() = default;
    EnvInfo(const EnvInfo &) = delete;
    EnvInfo &operator=(const EnvInfo &) = delete;

    virtual ~EnvInfo();

    // Registers `observer` under `key`; returns its id, or -1.
    virtual int addObserver(const std::string &key,
                            const Observer    &observer) = 0;

    // Removes the observer `id` of `key`: 0, or -1.
    virtual int removeObserver(const std::string &key, int id) = 0;

    // The host's version text (possibly empty); always returns 0.
    virtual int versionString(std::string *text) = 0;

    virtual int version(int *value) = 0;

    // Reserved: touches nothing.
    virtual int reservedQuery(int key, void *value) = 0;

    // The operating system's version as (platform, major, minor).
    virtual int osVersion(lazt::Version *value) = 0;
    virtual int osVersionString(std::string *text) = 0;
    virtual int keyboard(int *type, int *subtype, int *model) = 0;
    virtual int logDirectory(std::string *path) = 0;
    virtual int tempDirectory(std::string *path) = 0;
    virtual int utf8TempDirectory(std::string *path) = 0;

    // Reserved: touches nothing.
    virtual int reservedQuery2(int key, void *value) = 0;

    virtual int downloadDirectory(std::string *path) = 0;
    virtual int installDirectory(std::string *path) = 0;
    virtual int serialNumber(int *value) = 0;
    virtual int uuid(int *value) = 0;
    virtual int terminalFirm(int *value) = 0;
    virtual int connectedMachine(int *value) = 0;
    virtual int channelName(std::string *text) = 0;
    virtual int channelVersion(std::string *text) = 0;
    virtual int lang(int *value) = 0;
    virtual bool isHva() = 0;
    virtual int hvaHost(std::string *text) = 0;

    // The kit version of this process and of the host; never null, valid
    // while this object lives.
    virtual const lazt::Version *localLarVersion() = 0;
    virtual const lazt::Version *remoteLarVersion() = 0;

    // The time-zone name, when known (no result).
    virtual void timeZone(std::string *name) = 0;

    // Values returned as the result (-1 when not available).
    virtual int hfnPort() = 0;
    virtual int autoLogin() = 0;
    virtual int secondaryLogin() = 0;
    virtual int secondaryTerminal() = 0;
    virtual int isPrimaryTerminal() = 0;
    virtual int dualPc() = 0;

    virtual int iPadFlag(int *value) = 0;
    virtual bool isLimitedLogging() = 0;
    virtual bool isFesk() = 0;
};

}  // namespace lazp

#endif
