#include <ostrel_settings.h>

#include <ostrel_startupservice.h>

#include <charconv>
#include <limits>
#include <sstream>

namespace ostrel {
namespace {

std::string_view trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

template <class INTEGER>
bool readInteger(INTEGER *result, std::string_view text, INTEGER low, INTEGER high)
{
    INTEGER value = 0;
    const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (rc != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return false;
    }
    *result = value;
    return true;
}

// Splits on blanks.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> result;
    std::istringstream       in{std::string(text)};
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// Applies one setting: an empty text, or the reason it is refused.
std::string apply(Settings *s, std::string_view key, std::string_view value)
{
    const int intMax = std::numeric_limits<int>::max();
    if (key == "port") {
        return readInteger(&s->port, value, 0, 65535) ? "" : "port must be 0 to 65535";
    }
    if (key == "secure" || key == "bundleSource") {
        int flag = 0;
        if (!readInteger(&flag, value, 0, 1)) {
            return std::string(key) + " must be 0 or 1";
        }
        if (key == "secure") {
            s->secure = flag == 1;
        }
        else {
            s->bundleSource = flag;
        }
        return "";
    }
    if (key == "processId") {
        return readInteger(&s->processId, value, -intMax, intMax) ? "" : "processId must be a number";
    }
    if (key == "shmPages") {
        return readInteger(&s->shmPages, value, 0, Settings::k_MAX_SHM_PAGES)
                   ? ""
                   : "shmPages must be 0 to " + std::to_string(Settings::k_MAX_SHM_PAGES);
    }
    if (key == "clockTime") {
        return readInteger<std::int64_t>(&s->clockTime, value, 0,
                                         std::numeric_limits<std::int64_t>::max())
                   ? ""
                   : "clockTime must be epoch milliseconds";
    }
    std::string *text = key == "caFile"         ? &s->caFile
                        : key == "startupParam" ? &s->startupParam
                        : key == "statuses"     ? &s->statuses
                        : key == "envInfo"      ? &s->envInfo
                        : key == "itemFolder"   ? &s->itemFolder
                        : key == "fileFolder"   ? &s->fileFolder
                        : key == "bundleFolder" ? &s->bundleFolder
                                                : nullptr;
    if (text) {
        text->assign(value);
        return "";
    }
    if (key == "bundle") {
        const std::vector<std::string> w = words(value);
        if (w.size() != 4) {
            return "bundle needs: name version sha file";
        }
        s->bundles.push_back({w[0], w[1], w[2], w[3]});
        return "";
    }
    if (key.substr(0, 5) == "flag." && key.size() > 5) {
        s->flags[std::string(key.substr(5))] = std::string(value);
        return "";
    }
    if (key.substr(0, 4) == "env.") {
        const std::string_view name = key.substr(4);
        if (name.substr(0, 8) != "HALVORN_" || name.size() == 8) {
            return "only HALVORN_ variables can be set";
        }
        s->environment[std::string(name)] = std::string(value);
        return "";
    }
    return "unknown key '" + std::string(key) + "'";
}

}  // close unnamed namespace

Settings::Settings()
: statuses(StartupService::k_DEFAULT_STATUSES)
{
}

int Settings::parse(Settings *result, std::string_view text, std::string *error)
{
    *result = Settings();
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end  = text.find('\n');
        std::string_view  line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        std::string       reason;
        if (equals == std::string_view::npos || trim(line.substr(0, equals)).empty()) {
            reason = "expected key = value";
        }
        else {
            reason = apply(result, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
        }
        if (!reason.empty()) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return -1;
        }
    }
    if (!result->bundles.empty() && result->itemFolder.empty()) {
        *error = "bundles need an itemFolder";
        return -1;
    }
    if (!result->bundleFolder.empty() && result->itemFolder.empty()) {
        *error = "a bundleFolder needs an itemFolder";
        return -1;
    }
    return 0;
}

}  // namespace ostrel
