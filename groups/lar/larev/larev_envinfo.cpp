/*
 * Copies the host's variables into members in the constructor and answers the queries from these
 * copies alone. Each value passes through readVariable, which leaves its target empty when it
 * rejects the value, so an empty member is the one sign of absence. copyUnlessEmpty turns that
 * sign into -1 for the directory queries. Queries without a variable behind them give fixed
 * answers and leave their output arguments untouched.
 */
#include <larev_envinfo.h>

#include <ephu_stringutil.h>
#include <kemb_charconvertutf16.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <larev_versionutil.h>

#include <cstdlib>

namespace larev {

namespace {

// The host's values fit a buffer of 261 UTF-16 units with its terminator.
const std::size_t k_MAX_UNITS = 260;

// Stores the variable `name` into `*member` unless it is absent: missing,
// empty, not UTF-8 or longer than `k_MAX_UNITS` units.
void readVariable(std::pmr::string *member, const char *name)
{
    const char *value = std::getenv(name);
    // The null test comes first: getenv returns null for an unset variable, and the second test
    // dereferences the pointer.
    if (value == nullptr || *value == '\0') {
        return;
    }
    std::u16string wide;
    // The limit counts units after the conversion, not bytes: 260 two-byte characters take 520
    // bytes and still fit.
    if (kemb::CharConvertUtf16::utf8ToUtf16(&wide, value) != 0 ||
        wide.size() > k_MAX_UNITS) {
        return;
    }
    std::string text;
    // Assigns only when the way back to UTF-8 succeeds, so a failure here also leaves the member
    // as it was.
    if (ephu::StringUtil::utf16ToUtf8(&text, wide.c_str(), 0) == 0) {
        member->assign(text);
    }
}

int copyUnlessEmpty(std::string *out, const std::pmr::string &value)
{
    if (value.empty()) {
        return -1;
    }
    // The two string types differ in their allocator, so the characters are copied and the result
    // does not depend on this object's memory.
    out->assign(value);
    return 0;
}

}  // namespace

EnvInfo::EnvInfo(kyrma::Allocator *basicAllocator)
: d_tempDirectory(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_utf8TempDirectory(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_logDirectory(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_hostVersion(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_limitedLogging(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    readVariable(&d_logDirectory, "HALVORN_LOG_DIR");
    readVariable(&d_tempDirectory, "HALVORN_TEMP_DIR");
    readVariable(&d_hostVersion, "HALVORN_OSTREL_VERSION");
    readVariable(&d_limitedLogging, "HALVORN_LLG");
    std::pmr::string larVersion(
        kyrma::DefaultAllocator::orDefault(basicAllocator));
    readVariable(&larVersion, "HALVORN_OSTREL_LAZ_VERSION");
    if (!larVersion.empty()) {
        VersionUtil::parse(&d_remoteLarVersion, larVersion.c_str());
    }
    // Has to follow the read of the temp directory; both queries then agree, also on absence.
    d_utf8TempDirectory = d_tempDirectory;
}

EnvInfo::~EnvInfo() = default;

int EnvInfo::addObserver(const std::string &, const Observer &) { return -1; }
int EnvInfo::removeObserver(const std::string &, int) { return -1; }

int EnvInfo::versionString(std::string *text)
{
    // Succeeds even without a version: the caller's text is then emptied, whereas the directory
    // queries leave it as it was.
    text->assign(d_hostVersion);
    return 0;
}

int EnvInfo::version(int *) { return -1; }
int EnvInfo::reservedQuery(int, void *) { return -1; }
int EnvInfo::osVersion(lazt::Version *) { return -1; }
int EnvInfo::osVersionString(std::string *) { return -1; }
int EnvInfo::keyboard(int *, int *, int *) { return -1; }

int EnvInfo::logDirectory(std::string *path)
{
    return copyUnlessEmpty(path, d_logDirectory);
}

int EnvInfo::tempDirectory(std::string *path)
{
    return copyUnlessEmpty(path, d_tempDirectory);
}

int EnvInfo::utf8TempDirectory(std::string *path)
{
    return copyUnlessEmpty(path, d_utf8TempDirectory);
}

int EnvInfo::reservedQuery2(int, void *) { return -1; }
int EnvInfo::downloadDirectory(std::string *) { return -1; }
int EnvInfo::installDirectory(std::string *) { return -1; }
int EnvInfo::serialNumber(int *) { return -1; }
int EnvInfo::uuid(int *) { return -1; }
int EnvInfo::terminalFirm(int *) { return -1; }
int EnvInfo::connectedMachine(int *) { return -1; }
int EnvInfo::channelName(std::string *) { return -1; }
int EnvInfo::channelVersion(std::string *) { return -1; }
int EnvInfo::lang(int *) { return -1; }
bool EnvInfo::isHva() { return true; }
int EnvInfo::hvaHost(std::string *) { return -1; }

// Nothing here assigns the local version, so it keeps its default. The pointer refers into this
// object and ends with it.
const lazt::Version *EnvInfo::localLarVersion() { return &d_localLarVersion; }
const lazt::Version *EnvInfo::remoteLarVersion()
{
    return &d_remoteLarVersion;
}

void EnvInfo::timeZone(std::string *) {}

int EnvInfo::hfnPort() { return -1; }
int EnvInfo::autoLogin() { return -1; }
int EnvInfo::secondaryLogin() { return -1; }
int EnvInfo::secondaryTerminal() { return -1; }
int EnvInfo::isPrimaryTerminal() { return -1; }
int EnvInfo::dualPc() { return -1; }
int EnvInfo::iPadFlag(int *) { return -1; }

// Compares the whole value, so "1 " and "01" do not switch it on, nor does an absent variable.
bool EnvInfo::isLimitedLogging() { return d_limitedLogging == "1"; }
bool EnvInfo::isFesk() { return false; }

}  // namespace larev
