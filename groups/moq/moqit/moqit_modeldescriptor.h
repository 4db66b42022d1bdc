#ifndef INCLUDED_MOQIT_MODELDESCRIPTOR
#define INCLUDED_MOQIT_MODELDESCRIPTOR

// The identity of a data model: its name and its tags (parameters), each an
// interned `moxu::Symbol`.  Tags whose name is at least two characters long
// and begins with '#' are hidden: they travel with a subscription but do not
// select a different model, so the router keys its models on
// `hashIgnoringHidden` and `equalIgnoringHidden`.
//
// The tag map orders its keys by symbol identity (the interned entry's
// address), not alphabetically; printing, comparison and hashing follow
// that order, which is stable within one process only.
//
// Two hashes are cached: `hash` over every tag and `visibleHash` over the
// tags of two or more characters that do not begin with '#' (a one-character
// tag is not hidden, yet left out of `visibleHash`).  0 means "not computed";
// whoever changes `name` or `tags` directly calls `clearHashes`.  Copy
// construction copies the cached hashes, copy assignment zeroes them.
//
// Thread safety: a value.  The hashes are computed lazily by const
// functions, so a descriptor shared between threads must have them computed
// (`updateHashes`) before it is shared.
//
//   moqit::ModelDescriptor d;
//   d.name = moxu::Symbol("prices");  d.setTag("ticker", "IBM");
//   d.print(stream);   // [prices ticker:IBM]

#include <moxu_symbol.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory_resource>
#include <string_view>

namespace kyrma { class Allocator; }

namespace moqit {

class ModelDescriptor {
  public:
    typedef std::pmr::map<moxu::Symbol, moxu::Symbol> Tags;

    // The characters of tag names and values that `print` writes before it
    // truncates.
    static constexpr int k_PRINT_BUDGET = 128;

    // The empty name, no tags, hashes 0.
    explicit ModelDescriptor(kyrma::Allocator *allocator = nullptr);

    // Copies the name, the tags and both cached hashes.
    ModelDescriptor(const ModelDescriptor &original,
                    kyrma::Allocator      *allocator = nullptr);

    // Copies the name and the tags; both hashes become 0.
    ModelDescriptor &operator=(const ModelDescriptor &rhs);

    // Releases the tag symbols, then the name.
    ~ModelDescriptor() = default;

    // The process-wide empty name, no tags, hashes 0.
    void reset();

    // Sets tag `name` to `value` (replacing an earlier value) and clears the
    // cached hashes.
    void setTag(std::string_view name, std::string_view value);

    // Marks both hashes "not computed".
    void clearHashes() const
    {
        hash        = 0;
        visibleHash = 0;
    }

    // Recomputes `hash` and `visibleHash`.
    void updateHashes() const;

    // The hash of the name's text plus `hash` (computed first when 0): the
    // key of the tables that tell every tag apart.
    std::uint32_t hashWithAllTags() const;

    // The hash of the name's text plus `visibleHash` (computed first when
    // `hash` is 0).
    std::uint32_t hashIgnoringHidden() const;

    // True when a tag is hidden (two characters or more, first '#').
    bool hasHiddenTags() const;

    // "[" name, then " tag:value" per tag in map order, "]", on one line;
    // the names and values get 128 characters between them, after which
    // the one that overflows is cut, followed by "[TRUNC]" and, when whole
    // tags remain after it, " + <k> tags".  `level` and `spacesPerLevel`
    // are ignored.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = -1) const;

    // Same name entry and the same (name, value) entries in map order;
    // the cached hashes take no part.
    friend bool operator==(const ModelDescriptor &a, const ModelDescriptor &b);
    friend bool operator!=(const ModelDescriptor &a, const ModelDescriptor &b)
    {
        return !(a == b);
    }

    // Three-way order for ordered containers: name entries by address, then
    // the tag sequences lexicographically (name entry, then value entry, by
    // address), a prefix first.  Negative, 0 or positive.
    static int compare(const ModelDescriptor &a, const ModelDescriptor &b);

    // Same name entry and the same tags once hidden tags are skipped on
    // both sides.
    static bool equalIgnoringHidden(const ModelDescriptor &a,
                                    const ModelDescriptor &b);

    // `result` gets `source`'s name and only its tags of two or more
    // characters that do not begin with '#'; its hashes are 0.
    static void stripHiddenTags(ModelDescriptor       *result,
                                const ModelDescriptor &source);

    // Whether tag name `name` is hidden.
    static bool isHidden(std::string_view name)
    {
        return name.size() >= 2 && name[0] == '#';
    }

    // Whether tag name `name` counts towards `visibleHash` and survives
    // `stripHiddenTags`.
    static bool isVisible(std::string_view name)
    {
        return name.size() >= 2 && name[0] != '#';
    }

    // The hash that the symbol table stores for `symbol`'s text.
    static std::uint32_t symbolHash(const moxu::Symbol &symbol);

    // Hash and equality functors of the tables keyed on descriptors.
    struct Hash {
        std::size_t operator()(const ModelDescriptor &d) const
        {
            return d.hashWithAllTags();
        }
    };
    struct HashIgnoringHidden {
        std::size_t operator()(const ModelDescriptor &d) const
        {
            return d.hashIgnoringHidden();
        }
    };
    struct EqualIgnoringHidden {
        bool operator()(const ModelDescriptor &a,
                        const ModelDescriptor &b) const
        {
            return equalIgnoringHidden(a, b);
        }
    };
    struct Less {
        bool operator()(const ModelDescriptor &a,
                        const ModelDescriptor &b) const
        {
            return compare(a, b) < 0;
        }
    };

    moxu::Symbol          name;
    Tags                  tags;
    mutable std::uint32_t hash        = 0;
    mutable std::uint32_t visibleHash = 0;
};

// `descriptor.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const ModelDescriptor &descriptor);

}  // namespace moqit

#endif
