#ifndef INCLUDED_MOQU_MODELNAMEUTIL
#define INCLUDED_MOQU_MODELNAMEUTIL

// Model names and the patterns that serve them.  A name is a byte string
// whose separators are '.' and ':'.  A pattern is a plain name, a name
// ending in '*' (every longer name that begins with the part before the
// '*'), or "*" alone (every non-empty name).  Matching ignores ASCII case.
//
// `generatePatterns` gives the patterns that could serve a name, most
// specific first: a.b:c -> a.b:c, a.b:*, a.*, *.
//
// Options of a subscription are a descriptor's tag map.  A key may begin
// with any mix of the flag characters '#' and '@'; the rest is its name.  A
// key with '@' among its flags is an identity option: `applyIdentity` fills
// its value from the subscribing peer's identity, and `substituteVariables`
// replaces the placeholders "$(name)" of a model name with the values of
// the identity options.
//
// Thread safety: stateless.
//
//   std::vector<moxu::Symbol> patterns;
//   moqu::ModelNameUtil::generatePatterns(&patterns, moxu::Symbol("a.b:c"));
//   moqu::ModelNameUtil::matchesPattern("a.bC", "A.B*");   // true

#include <moqit_modeldescriptor.h>

#include <moxu_symbol.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moqu {

// A key split into its flags and name (`parseOptionKey`).
struct ModelNameUtil_OptionKey {
    bool             hash = false;   // '#' among the flags
    bool             at   = false;   // '@' among the flags: an identity option
    std::string_view name;           // empty when the key is flags only
};

// The values that identity options take: what a peer's identity supplies
// (`applyIdentity` takes these from any identity record with the same
// member names).
struct ModelNameUtil_IdentityFields {
    std::int32_t                    uuid         = 0;
    std::int32_t                    realUuid     = 0;
    std::int32_t                    firm         = 0;
    std::int32_t                    customer     = 0;
    std::int32_t                    serialNumber = 0;
    std::int32_t                    pxnum        = 0;
    std::optional<std::string_view> sessionId;
};

struct ModelNameUtil {
    typedef moqit::ModelDescriptor::Tags Options;

    // Replaces `*patterns` with the patterns of `name`, most specific
    // first: the name itself unless it ends in '*' (the empty name is
    // kept), then each shorter prefix ending in a separator followed by
    // '*', then "*" for a non-empty name.
    static void generatePatterns(std::vector<std::string> *patterns, std::string_view name);
    static void generatePatterns(std::vector<moxu::Symbol> *patterns, const moxu::Symbol &name);

    // Whether `name` matches `pattern`, ignoring ASCII case: a pattern
    // ending in '*' needs a longer name that begins with the rest, any
    // other pattern (the empty one too) the same name.
    static bool matchesPattern(std::string_view name, std::string_view pattern);

    static ModelNameUtil_OptionKey parseOptionKey(std::string_view key);

    // Rewrites the identity options of `*options` in place, in key order:
    // a key of flags only goes; a key without '@' stays; "uuid",
    // "realUuid", "firm", "customer", "serialNumber" and "pxnum" (exact
    // case) get the identity's number in signed decimal, "sessionId" its
    // session id (empty when it has none); any other identity option goes.
    // Keys do not change.
    static void applyIdentity(Options *options, const ModelNameUtil_IdentityFields &identity);

    // The same for an identity record with the members of
    // `ModelNameUtil_IdentityFields` (numbers, and an optional text
    // `sessionId`).
    template <class IDENTITY>
    static void applyIdentity(Options *options, const IDENTITY &identity)
    {
        ModelNameUtil_IdentityFields fields;
        fields.uuid         = identity.uuid;
        fields.realUuid     = identity.realUuid;
        fields.firm         = identity.firm;
        fields.customer     = identity.customer;
        fields.serialNumber = identity.serialNumber;
        fields.pxnum        = identity.pxnum;
        if (identity.sessionId) {
            fields.sessionId = std::string_view(*identity.sessionId);
        }
        applyIdentity(options, fields);
    }

    // Replaces, for each identity option in key order, every "$(<name>)"
    // of `*name` with the option's value (what a replacement put in is not
    // searched again for that placeholder).  False, the name unchanged,
    // when a "$(" remains; true otherwise, the name replaced when anything
    // was.  A name without "$(" is left alone.
    static bool substituteVariables(moxu::Symbol *name, const Options &options);

    // True when every string of `keys` is a key of `map` (none: true).
    template <class MAP>
    static bool containsAll(const std::vector<std::string> &keys, const MAP &map)
    {
        for (const std::string &key : keys) {
            if (map.find(key) == map.end()) {
                return false;
            }
        }
        return true;
    }

    // Clears `*added` and `*removed` (each when given), appends to
    // `*removed` the strings of `*current` that `updated` lacks and to
    // `*added` those of `updated` that `*current` lacks, each in list
    // order; then makes `*current` equal to `updated`.
    static void diff(std::vector<std::string>       *added,
                     std::vector<std::string>       *removed,
                     std::vector<std::string>       *current,
                     const std::vector<std::string> &updated);
};

}  // namespace moqu

#endif
