/*
 * Derives an attribute's parts on demand and stores them in mutable fields: the URI needs the id,
 * and the id needs the prefix. A null pointer or k_ID_NOT_COMPUTED means the work is still to do,
 * so these const getters write to the record on first use.
 */
#include <kofxml_attributerecord.h>

#include <kofxml_prefixbindings.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kofxml {
namespace {

void move(const char **pointer, const char *from, unsigned long size,
          long delta)
{
    // Compared as integers because the pointer may belong to another object, such as the bindings'
    // text. The end is inclusive: with from 1000 and size 16, 1016 moves and 1017 stays.
    std::uintptr_t p = std::uintptr_t(*pointer);
    std::uintptr_t f = std::uintptr_t(from);
    if (*pointer && p >= f && p <= f + size) {
        *pointer += delta;
    }
}

}  // namespace

void AttributeRecord::reset(const PrefixBindings *bindings,
                            const char           *qualifiedName,
                            const char           *value)
{
    d_bindings_p    = bindings;
    d_qualifiedName = qualifiedName;
    d_value         = value;
    // Clearing these makes the getters work afresh instead of returning the previous attribute's
    // parts.
    d_prefix        = nullptr;
    d_localName     = nullptr;
    d_namespaceId   = k_ID_NOT_COMPUTED;
    d_namespaceUri  = nullptr;
    d_flags         = 0;
}

const char *AttributeRecord::prefix() const
{
    // Without a name nothing is stored and null is returned.
    if (!d_prefix && d_qualifiedName) {
        const char *colon = std::strchr(d_qualifiedName, ':');
        d_prefix = colon && d_bindings_p
                       ? d_bindings_p->canonicalPrefix(std::string_view(
                             d_qualifiedName, colon - d_qualifiedName))
                       : "";
    }
    return d_prefix;
}

const char *AttributeRecord::localName() const
{
    if (!d_localName && d_qualifiedName) {
        // Only the first colon splits: "a:b:c" gives "b:c".
        const char *colon = std::strchr(d_qualifiedName, ':');
        d_localName       = colon ? colon + 1 : d_qualifiedName;
    }
    return d_localName;
}

int AttributeRecord::namespaceId() const
{
    if (d_namespaceId == k_ID_NOT_COMPUTED) {
        const char *p = prefix();
        // -1 differs from the marker, so "no namespace" is remembered too.
        d_namespaceId = (!p || !*p || !d_bindings_p)
                            ? -1
                            : d_bindings_p->lookupNamespaceId(p);
    }
    return d_namespaceId;
}

const char *AttributeRecord::namespaceUri() const
{
    if (!d_namespaceUri) {
        int id         = namespaceId();
        d_namespaceUri = d_bindings_p ? d_bindings_p->namespaceUri(id) : "";
    }
    return d_namespaceUri;
}

void AttributeRecord::relocate(const char *from, unsigned long size,
                               long delta)
{
    // Texts outside the buffer, such as an empty literal prefix, are left alone by the range test.
    move(&d_qualifiedName, from, size, delta);
    move(&d_value, from, size, delta);
    move(&d_prefix, from, size, delta);
    move(&d_localName, from, size, delta);
    move(&d_namespaceUri, from, size, delta);
}

}  // namespace kofxml
