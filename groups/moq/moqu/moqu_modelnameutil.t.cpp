#include <moqu_modelnameutil.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moqu_modelnameutil_test {
namespace {

using moqu::ModelNameUtil;
typedef std::vector<std::string> Strings;

Strings patternsOf(std::string_view name)
{
    Strings patterns = {"left over"};
    ModelNameUtil::generatePatterns(&patterns, name);
    return patterns;
}

TEST(ModelNameUtilTest, PatternsMostSpecificFirst)
{
    const struct {
        const char *name;
        Strings     patterns;
    } cases[] = {
        {"a.b:c", {"a.b:c", "a.b:*", "a.*", "*"}},
        {"abc", {"abc", "*"}},
        {"a.b*", {"a.*", "*"}},
        {"", {""}},
        {"a.b.", {"a.b.", "a.b.*", "a.*", "*"}},
        {":x", {":x", ":*", "*"}},
        {"*", {"*"}},
        {"a.*", {"a.*", "*"}},
        {"a..b", {"a..b", "a..*", "a.*", "*"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.patterns, patternsOf(c.name)) << c.name;

        // The symbol form gives the same texts.
        std::vector<moxu::Symbol> symbols = {moxu::Symbol("left over")};
        ModelNameUtil::generatePatterns(&symbols, moxu::Symbol(c.name));
        Strings texts;
        for (const moxu::Symbol &s : symbols) {
            texts.emplace_back(s.str());
        }
        EXPECT_EQ(c.patterns, texts) << c.name;
    }

    // A long name: patterns longer than the stack buffer.
    const std::string longName = std::string(300, 'x') + ".y." + std::string(300, 'z');
    const Strings     patterns = patternsOf(longName);
    ASSERT_EQ(4u, patterns.size());
    EXPECT_EQ(std::string(300, 'x') + ".y.*", patterns[1]);
}

TEST(ModelNameUtilTest, CaselessMatching)
{
    const struct {
        const char *name;
        const char *pattern;
        bool        matches;
    } cases[] = {
        {"a.b", "a.b*", false},   // the name must be longer than the prefix
        {"a.bC", "A.B*", true},
        {"ab", "AB", true},
        {"", "", true},
        {"x", "", false},
        {"", "*", false},
        {"anything", "*", true},
        {"a.b", "a.c", false},
        {"a.b", "a.bc", false},
        {"a.bc", "a.b", false},
        {"A.B.C", "a.b.*", true},
        {"a.b*", "a.b*", true},   // the '*' of a name is an ordinary byte
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.matches, ModelNameUtil::matchesPattern(c.name, c.pattern))
            << c.name << " against " << c.pattern;
    }
}

TEST(ModelNameUtilTest, OptionKeys)
{
    const struct {
        const char *key;
        bool        hash;
        bool        at;
        const char *name;
    } cases[] = {
        {"plain", false, false, "plain"}, {"#x", true, false, "x"},  {"@uuid", false, true, "uuid"},
        {"#@#a@b", true, true, "a@b"},    {"##", true, false, ""},   {"@", false, true, ""},
        {"", false, false, ""},
    };
    for (const auto &c : cases) {
        const moqu::ModelNameUtil_OptionKey key = ModelNameUtil::parseOptionKey(c.key);
        EXPECT_EQ(c.hash, key.hash) << c.key;
        EXPECT_EQ(c.at, key.at) << c.key;
        EXPECT_EQ(c.name, key.name) << c.key;
    }
}

// An identity record as the session layer keeps one.
struct PeerIdentity {
    int                        uuid         = 11;
    int                        realUuid     = 12;
    int                        unused       = 13;
    int                        firm         = -14;
    int                        customer     = 15;
    int                        serialNumber = 16;
    int                        pxnum        = 17;
    std::optional<std::string> sessionId;
};

std::map<std::string, std::string> textsOf(const ModelNameUtil::Options &options)
{
    std::map<std::string, std::string> texts;
    for (const auto &entry : options) {
        texts.emplace(entry.first.str(), entry.second.str());
    }
    return texts;
}

ModelNameUtil::Options optionsOf(const std::map<std::string, std::string> &texts)
{
    ModelNameUtil::Options options;
    for (const auto &entry : texts) {
        options.emplace(moxu::Symbol(entry.first), moxu::Symbol(entry.second));
    }
    return options;
}

TEST(ModelNameUtilTest, IdentityOptionsAreFilledOrRemoved)
{
    ModelNameUtil::Options options = optionsOf({{"@uuid", "x"},
                                                {"@nothing", "x"},
                                                {"##", "x"},
                                                {"plain", "x"},
                                                {"#hidden", "x"},
                                                {"#@realUuid", "x"},
                                                {"@firm", "x"},
                                                {"@customer", "x"},
                                                {"@serialNumber", "x"},
                                                {"@pxnum", "x"},
                                                {"@UUID", "x"},
                                                {"@sessionId", "x"}});
    ModelNameUtil::applyIdentity(&options, PeerIdentity());
    const std::map<std::string, std::string> expected = {{"@uuid", "11"},
                                                         {"plain", "x"},
                                                         {"#hidden", "x"},
                                                         {"#@realUuid", "12"},
                                                         {"@firm", "-14"},
                                                         {"@customer", "15"},
                                                         {"@serialNumber", "16"},
                                                         {"@pxnum", "17"},
                                                         {"@sessionId", ""}};
    EXPECT_EQ(expected, textsOf(options));

    PeerIdentity withSession;
    withSession.sessionId = "s-9";
    options = optionsOf({{"@sessionId", "x"}});
    ModelNameUtil::applyIdentity(&options, withSession);
    EXPECT_EQ("s-9", textsOf(options)["@sessionId"]);
}

TEST(ModelNameUtilTest, PlaceholdersAreReplacedByIdentityOptions)
{
    const struct {
        const char                        *name;
        std::map<std::string, std::string> options;
        bool                               result;
        const char                        *after;
    } cases[] = {
        {"x.$(a).$(a)", {{"@a", "1"}}, true, "x.1.1"},
        {"x.$(b)", {{"@a", "1"}}, false, "x.$(b)"},
        {"x.$(a)", {{"a", "1"}}, false, "x.$(a)"},          // not an identity option
        {"plain", {{"@a", "1"}}, true, "plain"},
        {"p.$(#@a)", {{"#@a", "v"}}, false, "p.$(#@a)"},    // the placeholder names the key's name
        {"p.$(a)", {{"#@a", "v"}}, true, "p.v"},
        {"$(a)$(b)", {{"@a", "$(a)"}, {"@b", "2"}}, false, "$(a)$(b)"},   // a value that leaves "$("
        {"$(a)", {{"@a", "$(b)"}, {"@b", "2"}}, true, "2"},   // later options see earlier values
        {"$(a", {{"@a", "1"}}, false, "$(a"},
    };
    for (const auto &c : cases) {
        moxu::Symbol name(c.name);
        EXPECT_EQ(c.result, ModelNameUtil::substituteVariables(&name, optionsOf(c.options)))
            << c.name;
        EXPECT_EQ(c.after, name.str()) << c.name;
    }

    // The endpoint's order: identity first, then the placeholders.
    ModelNameUtil::Options options = optionsOf({{"@uuid", ""}});
    ModelNameUtil::applyIdentity(&options, PeerIdentity());
    moxu::Symbol name("prices.$(uuid)");
    EXPECT_TRUE(ModelNameUtil::substituteVariables(&name, options));
    EXPECT_EQ("prices.11", name.str());

    // Longer than the stack buffer.
    moxu::Symbol big(std::string(600, 'n') + "$(a)");
    EXPECT_TRUE(ModelNameUtil::substituteVariables(&big, optionsOf({{"@a", std::string(600, 'v')}})));
    EXPECT_EQ(std::string(600, 'n') + std::string(600, 'v'), big.str());
}

TEST(ModelNameUtilTest, ListsOfKeys)
{
    const std::map<std::string, int> map = {{"a", 1}, {"b", 2}};
    EXPECT_TRUE(ModelNameUtil::containsAll({}, map));
    EXPECT_TRUE(ModelNameUtil::containsAll({"b", "a"}, map));
    EXPECT_FALSE(ModelNameUtil::containsAll({"a", "c"}, map));

    Strings added   = {"stale"};
    Strings removed = {"stale"};
    Strings current = {"a", "b", "c"};
    ModelNameUtil::diff(&added, &removed, &current, {"d", "c", "a", "e"});
    EXPECT_EQ(Strings({"d", "e"}), added);
    EXPECT_EQ(Strings({"b"}), removed);
    EXPECT_EQ(Strings({"d", "c", "a", "e"}), current);

    ModelNameUtil::diff(nullptr, &removed, &current, {});
    EXPECT_EQ(Strings({"d", "c", "a", "e"}), removed);
    EXPECT_TRUE(current.empty());
    ModelNameUtil::diff(&added, nullptr, &current, {"A"});
    EXPECT_EQ(Strings({"A"}), added);
    ModelNameUtil::diff(&added, &removed, &current, {"a"});   // exact bytes: "a" is not "A"
    EXPECT_EQ(Strings({"a"}), added);
    EXPECT_EQ(Strings({"A"}), removed);
}

}  // namespace
}  // namespace moqu_modelnameutil_test
