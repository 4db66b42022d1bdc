#ifndef INCLUDED_KOFXML_NAMESPACEREGISTRY
#define INCLUDED_KOFXML_NAMESPACEREGISTRY

// Gives every namespace URI of a document a small integer id: a registered
// URI's id is its position (0, 1, 2, ...).  Seven well-known URIs are
// predefined and never stored; their ids are 0x40000000 to 0x40000006: the
// `xml` prefix's namespace, the namespace of `xmlns` declarations, XML
// Schema, XML Schema instance, WSDL 1.1, the WSDL 1.1 SOAP binding and the
// system's own element-model schema namespace (`k_ELEMENT_MODEL_URI`).
//
// Requires: one thread at a time.  Texts returned stay valid until the
// registry is changed (predefined texts stay valid for ever).
//
//   kofxml::NamespaceRegistry registry;
//   int id = registry.lookupOrRegister("urn:a");     // 0
//   registry.lookup(id);                             // "urn:a"

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class NamespaceRegistry {
  public:
    // Ids of the predefined URIs, in their order.
    enum PredefinedId {
        e_XML             = 0x40000000,
        e_XMLNS           = 0x40000001,
        e_XMLSCHEMA       = 0x40000002,
        e_XMLSCHEMA_INSTANCE = 0x40000003,
        e_WSDL            = 0x40000004,
        e_WSDL_SOAP       = 0x40000005,
        e_ELEMENT_MODEL   = 0x40000006
    };

    static constexpr int k_NUM_PREDEFINED = 7;

    // The element-model schema namespace of this system (the schema parser
    // uses it too).
    static constexpr const char *k_ELEMENT_MODEL_URI =
        "http://www.sorvel.org/schemas/element-model";

    // The XML Schema instance namespace (the `xsi` prefix).
    static constexpr const char *k_XSI_URI =
        "http://www.w3.org/2001/XMLSchema-instance";

    // An empty registry over `basicAllocator` (null: the default).
    explicit NamespaceRegistry(kyrma::Allocator *basicAllocator = nullptr);

    // -1 for an empty URI; the id of a registered or predefined URI; else
    // registers `uri` and returns its new position.
    int lookupOrRegister(std::string_view uri);

    // The id of `uri` (registered URIs first, then the predefined ones), or
    // -1.
    int find(std::string_view uri) const;

    // The URI of `id`; the empty string for an id that is neither
    // registered nor predefined.  NUL-terminated.
    const char *lookup(int id) const;

    // Number of registered (not predefined) URIs.
    int numRegistered() const { return int(d_uris.size()); }

    // Forgets every registered URI.
    void reset() { d_uris.clear(); }

    // 0x40000000 + position of `uri` in the predefined list, or -1.
    static int predefinedId(std::string_view uri);

    // The text of a predefined id, or null when `id` is not one.
    static const char *predefinedUri(int id);

  private:
    std::pmr::vector<std::pmr::string> d_uris;
};

}  // namespace kofxml

#endif
