/*
 * Treats model names as plain text: it lists the patterns that may serve a name, matches a name
 * against a pattern, fills in and substitutes option values, and compares lists of strings. For a
 * name with placeholders, `applyIdentity` has to run before `substituteVariables`, which reads the
 * values the first one stored in the options. Working text lives in arenas over stack buffers, so
 * views into it must not outlast the function; results leave as std::string or moxu::Symbol.
 */
#include <moqu_modelnameutil.h>

#include <kemb_stringutil.h>
#include <kemma_bufferedsequentialallocator.h>

#include <charconv>
#include <memory_resource>
#include <unordered_set>

namespace moqu {
namespace {

constexpr std::string_view k_SEPARATORS = ".:";
constexpr std::string_view k_PLACEHOLDER_START = "$(";

// Calls `add` with each pattern of `name` in order; the texts it is given
// live until it returns.
template <class ADD>
void forEachPattern(std::string_view name, ADD add)
{
    // A name that ends in '*' is not passed on itself, since the steps below produce what it
    // needs: "a.*" gives "a.*" and "*", while "ab*" gives only "*".
    if (name.empty() || name.back() != '*') {
        add(name);
    }
    char                              buffer[256];
    kemma::BufferedSequentialAllocator arena(buffer, sizeof buffer);
    std::pmr::string                  pattern(&arena);
    std::string_view                  rest = name;
    for (std::size_t at = rest.find_last_of(k_SEPARATORS); at != std::string_view::npos;
         at             = rest.find_last_of(k_SEPARATORS)) {
        pattern.assign(rest.substr(0, at + 1));
        pattern += '*';
        add(std::string_view(pattern));
        // Drops the separator too, so the next search finds the one before it: "a..b" gives
        // "a..b", "a..*", "a.*" and "*".
        rest = rest.substr(0, at);
        if (rest.empty()) {
            break;
        }
    }
    if (!name.empty()) {
        add(std::string_view("*"));
    }
}

// The value of identity option `name`, or false when it has none.
bool identityValue(std::pmr::string                   *value,
                   std::string_view                    name,
                   const ModelNameUtil_IdentityFields &identity)
{
    const struct {
        std::string_view    name;
        const std::int32_t *number;
    } numbers[] = {
        {"uuid", &identity.uuid},         {"customer", &identity.customer},
        {"firm", &identity.firm},         {"serialNumber", &identity.serialNumber},
        {"pxnum", &identity.pxnum},       {"realUuid", &identity.realUuid},
    };
    for (const auto &entry : numbers) {
        if (entry.name == name) {
            // The longest value, -2147483648, takes 11 characters, so the conversion always fits
            // and its error code need not be checked.
            char              digits[16];
            const auto        end = std::to_chars(digits, digits + sizeof digits, *entry.number).ptr;
            value->assign(digits, std::size_t(end - digits));
            return true;
        }
    }
    if (name == "sessionId") {
        // A missing session id still counts as a value, the empty one, so the option stays in the
        // map.
        value->assign(identity.sessionId.value_or(std::string_view()));
        return true;
    }
    return false;
}

// Replaces every `placeholder` of `*text` with `value`, going on after
// each inserted value; true when there was one.
bool replaceAll(std::pmr::string *text, std::string_view placeholder, std::string_view value)
{
    bool any = false;
    // Searching again from `at` would never end if `value` contained the placeholder.
    for (std::size_t at = text->find(placeholder); at != std::pmr::string::npos;
         at             = text->find(placeholder, at + value.size())) {
        text->replace(at, placeholder.size(), value);
        any = true;
    }
    return any;
}

}  // namespace

void ModelNameUtil::generatePatterns(std::vector<std::string> *patterns, std::string_view name)
{
    patterns->clear();
    forEachPattern(name, [patterns](std::string_view p) { patterns->emplace_back(p); });
}

void ModelNameUtil::generatePatterns(std::vector<moxu::Symbol> *patterns, const moxu::Symbol &name)
{
    patterns->clear();
    const std::string_view text = name.str();
    forEachPattern(text, [patterns, &name, text](std::string_view p) {
        // Only the unchanged name arrives as a view of the symbol's own text, so address and
        // length identify it and the existing symbol is reused; the other patterns are built in
        // the arena.
        if (p.data() == text.data() && p.size() == text.size()) {
            patterns->push_back(name);
        }
        else {
            patterns->emplace_back(p);
        }
    });
}

bool ModelNameUtil::matchesPattern(std::string_view name, std::string_view pattern)
{
    if (!pattern.empty() && pattern.back() == '*') {
        const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        // Strictly longer, so "a.*" does not match "a." and "*" does not match the empty name.
        return name.size() > prefix.size()
               && kemb::StringUtil::areEqualCaseless(name.substr(0, prefix.size()), prefix);
    }
    return kemb::StringUtil::areEqualCaseless(name, pattern);
}

ModelNameUtil_OptionKey ModelNameUtil::parseOptionKey(std::string_view key)
{
    ModelNameUtil_OptionKey result;
    std::size_t             at = 0;
    // Stops at the first other character: "#@uuid" sets both flags and leaves "uuid", while a '#'
    // further on belongs to the name. The name is a view into `key` and lives no longer than its
    // text.
    for (; at < key.size() && (key[at] == '#' || key[at] == '@'); ++at) {
        result.hash = result.hash || key[at] == '#';
        result.at   = result.at || key[at] == '@';
    }
    result.name = key.substr(at);
    return result;
}

void ModelNameUtil::applyIdentity(Options *options, const ModelNameUtil_IdentityFields &identity)
{
    char                                  buffer[512];
    kemma::BufferedSequentialAllocator    arena(buffer, sizeof buffer);
    std::pmr::vector<Options::iterator>   doomed(&arena);
    std::pmr::string                      value(&arena);
    for (Options::iterator entry = options->begin(); entry != options->end(); ++entry) {
        const ModelNameUtil_OptionKey key = parseOptionKey(entry->first.str());
        if (key.name.empty()) {
            // Only noted here, because erasing the entry now would invalidate the iterator that
            // the loop is about to advance.
            doomed.push_back(entry);
        }
        else if (key.at) {
            if (identityValue(&value, key.name, identity)) {
                entry->second = moxu::Symbol(value);
            }
            else {
                doomed.push_back(entry);
            }
        }
    }
    for (Options::iterator entry : doomed) {
        // Relies on an erase leaving the iterators to other entries valid.
        options->erase(entry);
    }
}

bool ModelNameUtil::substituteVariables(moxu::Symbol *name, const Options &options)
{
    const std::string_view original = name->str();
    if (original.find(k_PLACEHOLDER_START) == std::string_view::npos) {
        return true;
    }
    char                               buffer[1024];
    kemma::BufferedSequentialAllocator arena(buffer, sizeof buffer);
    // The work is done on a copy, so `*name` is still untouched if a placeholder is left over at
    // the end.
    std::pmr::string                   work(original, &arena);
    std::pmr::string                   placeholder(&arena);
    bool                               replaced = false;
    for (const auto &entry : options) {
        const ModelNameUtil_OptionKey key = parseOptionKey(entry.first.str());
        if (!key.at) {
            continue;
        }
        // The flags are not part of the placeholder: the option "@uuid" replaces "$(uuid)".
        placeholder.assign(k_PLACEHOLDER_START);
        placeholder.append(key.name);
        placeholder += ')';
        // The call stands to the left of the `||`; on the right it would be skipped once
        // `replaced` is true, and later options would not be substituted.
        replaced = replaceAll(&work, placeholder, entry.second.str()) || replaced;
    }
    // This also catches a "$(" that came in with an option's value.
    if (work.find(k_PLACEHOLDER_START) != std::pmr::string::npos) {
        return false;
    }
    if (replaced) {
        *name = moxu::Symbol(work);
    }
    return true;
}

void ModelNameUtil::diff(std::vector<std::string>       *added,
                         std::vector<std::string>       *removed,
                         std::vector<std::string>       *current,
                         const std::vector<std::string> &updated)
{
    // Both sets hold views into the two lists, which is why `*current` is overwritten only at the
    // very end.
    const std::unordered_set<std::string_view> before(current->begin(), current->end());
    const std::unordered_set<std::string_view> after(updated.begin(), updated.end());
    if (removed) {
        removed->clear();
        // With {a, b} now and {b, c} as the update, `removed` gets a and `added` gets c. A string
        // that occurs twice in its list is reported twice.
        for (const std::string &s : *current) {
            if (!after.count(s)) {
                removed->push_back(s);
            }
        }
    }
    if (added) {
        added->clear();
        for (const std::string &s : updated) {
            if (!before.count(s)) {
                added->push_back(s);
            }
        }
    }
    *current = updated;
}

}  // namespace moqu
