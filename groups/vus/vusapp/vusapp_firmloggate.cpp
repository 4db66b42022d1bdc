/*
 * Calls the enabler when the terminal's firm is on the list, either at once in `watch` or later
 * from an observer of the firm key. The observer holds the shared `State` weakly, so a
 * notification that arrives after the gate's end finds nothing to lock. The mutex covers the
 * environment pointer and the subscription id, while the enabler, the firm query and the
 * observer's removal run outside it.
 */
#include <vusapp_firmloggate.h>

#include <vusm_loggerconfigurer.h>

#include <lazp_envinfo.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#ifndef SORVEL_PLAINTEXT_LOG_FIRMS
#define SORVEL_PLAINTEXT_LOG_FIRMS ""
#endif

namespace vusapp {

namespace {

const char k_FIRM_KEY[] = "terminalfirmid";

// Whatever `strtol` cannot start a number with is skipped one character at a time: "1001, 2002"
// gives 1001, steps over the comma, and then reads 2002 with its leading blank.
std::vector<int> parseFirms(const char *text)
{
    std::vector<int> firms;
    while (*text) {
        char     *end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end == text) {
            ++text;  // a separator
            continue;
        }
        firms.push_back(static_cast<int>(value));
        text = end;
    }
    return firms;
}

// The firm identifier, 0 when the host has none or the query failed.
int queryFirm(lazp::EnvInfo *info)
{
    int firm = 0;
    if (info->terminalFirm(&firm) < 0) {
        return 0;
    }
    return firm;
}

bool isListed(int firm)
{
    const std::vector<int> &firms = FirmLogGate::listedFirms();
    return std::find(firms.begin(), firms.end(), firm) != firms.end();
}

}  // close unnamed namespace

class FirmLogGate::State {
  public:
    explicit State(const Enabler &enable) : d_enable(enable) {}

    Enabler        d_enable;
    std::mutex     d_mutex;            // guards the two below
    lazp::EnvInfo *d_info_p = nullptr;
    int            d_subscriptionId = -1;
};

FirmLogGate::FirmLogGate(const Enabler &enable) : d_state(std::make_shared<State>(enable)) {}

FirmLogGate::~FirmLogGate() = default;

void FirmLogGate::watch(lazp::EnvInfo *info)
{
    if (!info) {
        return;
    }
    const int firm = queryFirm(info);
    if (firm != 0) {
        if (isListed(firm)) {
            d_state->d_enable();
        }
        return;
    }
    // Held across `addObserver`, so that a notification on another thread waits until the id is
    // stored and can then remove the observer.
    std::lock_guard<std::mutex> guard(d_state->d_mutex);
    if (d_state->d_subscriptionId != -1) {
        return;
    }
    d_state->d_info_p = info;
    std::weak_ptr<State> weak = d_state;
    d_state->d_subscriptionId = info->addObserver(k_FIRM_KEY, [weak] {
        if (std::shared_ptr<State> state = weak.lock()) {
            FirmLogGate::onFirmIdChanged(state);
        }
    });
}

void FirmLogGate::onFirmIdChanged()
{
    onFirmIdChanged(d_state);
}

void FirmLogGate::onFirmIdChanged(const std::shared_ptr<State> &state)
{
    lazp::EnvInfo *info = nullptr;
    {
        // Locked just for the copy; the query and the enabler below run without the mutex.
        std::lock_guard<std::mutex> guard(state->d_mutex);
        info = state->d_info_p;
    }
    if (!info) {
        return;
    }
    const int firm = queryFirm(info);
    if (isListed(firm)) {
        state->d_enable();
    }
    if (firm == 0) {
        return;
    }
    int id = -1;
    {
        std::lock_guard<std::mutex> guard(state->d_mutex);
        // Takes the id and leaves -1, so of two notifications that run at once one removes the
        // observer, and a later `watch` can register again.
        std::swap(id, state->d_subscriptionId);
    }
    if (id != -1) {
        info->removeObserver(k_FIRM_KEY, id);
    }
}

int FirmLogGate::subscriptionId() const
{
    std::lock_guard<std::mutex> guard(d_state->d_mutex);
    return d_state->d_subscriptionId;
}

std::vector<int> &FirmLogGate::listedFirms()
{
    // Parsed at the first call; the reference lets callers replace the list for the whole process.
    static std::vector<int> firms = parseFirms(SORVEL_PLAINTEXT_LOG_FIRMS);
    return firms;
}

void FirmLogGate::enablePlaintextLogs()
{
    vusm::LoggerConfigurer::enablePlainLog();
    if (vusm::LoggerConfigurer::enableConsoleLog() == 1) {
        // Already open and working: not a failure to report to the host.
        vusm::LoggerConfigurer::consoleLogFailed = false;
    }
}

}  // namespace vusapp

#undef SORVEL_PLAINTEXT_LOG_FIRMS
