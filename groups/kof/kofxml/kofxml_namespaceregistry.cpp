/*
 * Translates namespace URIs to integer ids and back. A registered URI's id is its position in the
 * vector, while a fixed table serves the predefined ids. Registration first asks find, which
 * searches both, so no URI is stored twice and no predefined one is stored at all.
 */
#include <kofxml_namespaceregistry.h>

#include <kyrma_defaultallocator.h>

namespace kofxml {
namespace {

// The entry at position i has the id e_XML + i, so the order must match PredefinedId; swapping two
// entries would silently swap their ids.
const char *const k_PREDEFINED[NamespaceRegistry::k_NUM_PREDEFINED] = {
    "http://www.w3.org/XML/1998/namespace",
    "http://www.w3.org/2000/xmlns/",
    "http://www.w3.org/2001/XMLSchema",
    NamespaceRegistry::k_XSI_URI,
    "http://schemas.xmlsoap.org/wsdl/",
    "http://schemas.xmlsoap.org/wsdl/soap/",
    NamespaceRegistry::k_ELEMENT_MODEL_URI,
};

}  // namespace

NamespaceRegistry::NamespaceRegistry(kyrma::Allocator *basicAllocator)
: d_uris(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

int NamespaceRegistry::lookupOrRegister(std::string_view uri)
{
    if (uri.empty()) {
        return -1;
    }
    int id = find(uri);
    if (id != -1) {
        return id;
    }
    d_uris.emplace_back(uri);
    return int(d_uris.size()) - 1;
}

int NamespaceRegistry::find(std::string_view uri) const
{
    for (std::size_t i = 0; i < d_uris.size(); ++i) {
        if (d_uris[i] == uri) {
            return int(i);
        }
    }
    return predefinedId(uri);
}

const char *NamespaceRegistry::lookup(int id) const
{
    if (id >= 0 && id < int(d_uris.size())) {
        return d_uris[std::size_t(id)].c_str();
    }
    // Reached for -1 too, which thus yields an empty string, never null.
    const char *predefined = predefinedUri(id);
    return predefined ? predefined : "";
}

int NamespaceRegistry::predefinedId(std::string_view uri)
{
    for (int i = 0; i < k_NUM_PREDEFINED; ++i) {
        if (uri == k_PREDEFINED[i]) {
            return e_XML + i;
        }
    }
    return -1;
}

const char *NamespaceRegistry::predefinedUri(int id)
{
    if (id >= e_XML && id < e_XML + k_NUM_PREDEFINED) {
        return k_PREDEFINED[id - e_XML];
    }
    return nullptr;
}

}  // namespace kofxml
