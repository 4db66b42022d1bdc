// Model names, patterns and subscription options as a peer sends them,
// through the pattern list, the caseless match, the identity options, the
// placeholder substitution and the descriptor's bounded print.  Input:
// a name line, a pattern line, then "key=value" option lines.  Checks:
// every pattern of a name is the name or a prefix of it ending in a
// separator followed by '*', most specific first, in both list forms; the
// match agrees with a plain lower-casing reference; identity options come
// out filled or removed; a substitution leaves no placeholder or changes
// nothing; the print shows at most 128 characters of tag text and all of
// it when the tags fit.

#include <moqu_modelnameutil.h>

#include <moqit_modeldescriptor.h>

#include <fuzz_input.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_moq_patterns {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameCaseless(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool referenceMatch(std::string_view name, std::string_view pattern)
{
    if (!pattern.empty() && pattern.back() == '*') {
        const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        return name.size() > prefix.size() && sameCaseless(name.substr(0, prefix.size()), prefix);
    }
    return sameCaseless(name, pattern);
}

void checkPatterns(const std::string &name)
{
    std::vector<std::string> patterns;
    moqu::ModelNameUtil::generatePatterns(&patterns, name);
    std::vector<moxu::Symbol> symbols;
    moqu::ModelNameUtil::generatePatterns(&symbols, moxu::Symbol(name));
    FUZZ_CHECK(patterns.size() == symbols.size());
    std::size_t previous = std::string::npos;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string &p = patterns[i];
        FUZZ_CHECK(symbols[i].str() == p);
        if (i == 0 && p == name && (name.empty() || name.back() != '*')) {
            continue;   // the name itself
        }
        FUZZ_CHECK(!p.empty() && p.back() == '*');
        const std::string prefix = p.substr(0, p.size() - 1);
        FUZZ_CHECK(prefix.empty() ? p == "*" && i + 1 == patterns.size()
                                  : name.compare(0, prefix.size(), prefix) == 0
                                        && (prefix.back() == '.' || prefix.back() == ':'));
        FUZZ_CHECK(previous == std::string::npos || prefix.size() < previous);
        previous = prefix.size();
    }
    FUZZ_CHECK(name.empty() ? patterns.size() == 1 : patterns.back() == "*");
}

void checkIdentityAndPlaceholders(const std::string &name, moqit::ModelDescriptor::Tags options)
{
    moqu::ModelNameUtil_IdentityFields identity;
    identity.uuid      = 7;
    identity.sessionId = "s";
    moqu::ModelNameUtil::applyIdentity(&options, identity);
    for (const auto &entry : options) {
        const moqu::ModelNameUtil_OptionKey key =
            moqu::ModelNameUtil::parseOptionKey(entry.first.str());
        FUZZ_CHECK(!key.name.empty());
        if (key.at) {
            FUZZ_CHECK(key.name == "uuid" ? entry.second.str() == "7"
                       : key.name == "sessionId" ? entry.second.str() == "s"
                                                 : entry.second.str() == "0");
        }
    }
    moxu::Symbol symbol(name);
    if (moqu::ModelNameUtil::substituteVariables(&symbol, options)) {
        FUZZ_CHECK(symbol.str() == name || symbol.str().find("$(") == std::string_view::npos);
    }
    else {
        FUZZ_CHECK(symbol.str() == name);
    }
}

void checkPrint(const moqit::ModelDescriptor &descriptor)
{
    std::size_t tagText = 0;
    std::string full    = "[" + std::string(descriptor.name.str());
    for (const auto &tag : descriptor.tags) {
        tagText += tag.first.str().size() + tag.second.str().size();
        full += " " + std::string(tag.first.str()) + ":" + std::string(tag.second.str());
    }
    full += "]";
    std::ostringstream printed;
    descriptor.print(printed);
    const std::string text = printed.str();
    if (tagText <= std::size_t(moqit::ModelDescriptor::k_PRINT_BUDGET)) {
        FUZZ_CHECK(text == full);
        return;
    }
    FUZZ_CHECK(text.find("[TRUNC]") != std::string::npos);
    // Name, separators, at most 128 + 1 characters of tag text, the marker
    // and the count of the tags left out.
    FUZZ_CHECK(text.size() <= 1 + descriptor.name.str().size() + 2 * descriptor.tags.size()
                                  + std::size_t(moqit::ModelDescriptor::k_PRINT_BUDGET) + 1 + 7
                                  + 32);
    FUZZ_CHECK(text.back() == ']');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 14)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const std::string name    = in.takeUntil('\n');
    const std::string pattern = in.takeUntil('\n');

    checkPatterns(name);
    checkPatterns(pattern);
    FUZZ_CHECK(moqu::ModelNameUtil::matchesPattern(name, pattern) == referenceMatch(name, pattern));

    moqit::ModelDescriptor descriptor;
    descriptor.name = moxu::Symbol(name);
    while (in.remaining()) {
        const std::string line  = in.takeUntil('\n');
        const std::size_t equal = line.find('=');
        descriptor.setTag(line.substr(0, equal),
                          equal == std::string::npos ? std::string() : line.substr(equal + 1));
    }
    checkIdentityAndPlaceholders(name, descriptor.tags);
    checkPrint(descriptor);
    moqit::ModelDescriptor stripped;
    moqit::ModelDescriptor::stripHiddenTags(&stripped, descriptor);
    FUZZ_CHECK(moqit::ModelDescriptor::equalIgnoringHidden(stripped, descriptor)
               == !std::any_of(descriptor.tags.begin(), descriptor.tags.end(), [](const auto &t) {
                      return t.first.str().size() < 2;
                  }));
    FUZZ_CHECK(stripped.hashIgnoringHidden() == descriptor.hashIgnoringHidden());
    return 0;
}

}  // namespace fuzz_moq_patterns
