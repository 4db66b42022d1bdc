#ifndef INCLUDED_KOFXML_PREFIXBINDINGS
#define INCLUDED_KOFXML_PREFIXBINDINGS

// The stack of in-scope namespace prefix bindings of an XML document: each
// entry binds a prefix (the empty prefix is the default namespace) to a
// namespace id of a `kofxml::NamespaceRegistry`.  The most recent binding
// of a prefix wins.  Three prefixes are predefined and never stored: `xml`
// (0x40000000), `xmlns` (0x40000001) and `xsi` (0x40000003).  Entries above
// the count stay allocated and are reused by later bindings.
//
// Requires: the registry outlives the bindings; one thread at a time.
// Texts returned by `canonicalPrefix` stay valid until the entry is unbound
// and bound again.
//
//   kofxml::PrefixBindings bindings(&registry);
//   int id = bindings.bind("p", "urn:a");
//   bindings.lookupNamespaceId("p");   // id
//   bindings.unbind(1);

#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class NamespaceRegistry;

class PrefixBindings {
  public:
    // Empty bindings that register URIs in `registry`.
    explicit PrefixBindings(NamespaceRegistry *registry,
                            kyrma::Allocator  *basicAllocator = nullptr);
    PrefixBindings(const PrefixBindings &) = delete;
    PrefixBindings &operator=(const PrefixBindings &) = delete;

    // Binds `prefix` to the registry's id of `uri` (registering it) and
    // returns that id; an empty URI binds the prefix to -1, which undoes an
    // outer binding of the same prefix.
    int bind(std::string_view prefix, std::string_view uri);

    // The id of the most recent entry with exactly `prefix`, else the
    // predefined prefix's id, else -1.
    int lookupNamespaceId(std::string_view prefix) const;

    // The stored text of the most recent entry with `prefix`, else the
    // predefined prefix's text, else the empty string.  NUL-terminated.
    const char *canonicalPrefix(std::string_view prefix) const;

    // The registry's URI of `id` (empty for an unknown id).
    const char *namespaceUri(int id) const;

    // Removes the top `count` entries (at most all of them).
    void unbind(int count);

    // Removes every entry.
    void reset() { d_count = 0; }

    int                numBindings() const { return d_count; }
    NamespaceRegistry *registry() const { return d_registry_p; }

  private:
    struct Entry {
        std::pmr::string prefix;
        int              namespaceId;
    };

    // The index of the most recent entry binding `prefix`, or -1.
    int findEntry(std::string_view prefix) const;

    NamespaceRegistry      *d_registry_p;
    std::pmr::deque<Entry>  d_entries;
    int                     d_count = 0;
};

}  // namespace kofxml

#endif
