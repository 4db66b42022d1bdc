#ifndef INCLUDED_KOFXML_ATTRIBUTERECORD
#define INCLUDED_KOFXML_ATTRIBUTERECORD

// One attribute of the XML reader's current element.  Its texts point into
// the reader's buffer and stay valid until the reader's next step.  The
// prefix, local name, namespace id and namespace URI are computed on first
// use from the bindings that were active when the attribute was read,
// unless the reader filled them already.
//
// A plain value; copies share the texts they point to.
//
//   kofxml::AttributeRecord attribute;
//   if (0 == reader.findAttribute(&attribute, "id")) {
//       use(attribute.value()); }

namespace kofxml {

class PrefixBindings;

class AttributeRecord {
  public:
    enum Flags {
        e_NAMESPACE_DECLARATION = 2,   // `xmlns` or `xmlns:p`
        e_XSI_PREFIX            = 4    // prefix `xsi`
    };

    // "Not computed yet" for the namespace id.
    static constexpr int k_ID_NOT_COMPUTED = int(0x80000000u);

    // All texts null, namespace id not computed, flags 0.
    AttributeRecord() = default;

    // Resets the record to an attribute `qualifiedName` = `value` read
    // under `bindings` (may be null); the other fields are not computed.
    void reset(const PrefixBindings *bindings,
               const char           *qualifiedName,
               const char           *value);

    const PrefixBindings *bindings() const { return d_bindings_p; }
    const char           *qualifiedName() const { return d_qualifiedName; }
    const char           *value() const { return d_value; }
    int                   flags() const { return d_flags; }

    // The prefix: the bindings' stored text for the part before the first
    // ':', or empty when the name has none or there are no bindings.
    const char *prefix() const;

    // The text after the first ':', or the whole name.
    const char *localName() const;

    // -1 when the prefix is empty or there are no bindings, else the
    // bindings' id of the prefix.
    int namespaceId() const;

    // The URI of `namespaceId()`, empty when none.
    const char *namespaceUri() const;

    // Setters used by the reader when it resolves a field itself.
    void setPrefix(const char *value) { d_prefix = value; }
    void setLocalName(const char *value) { d_localName = value; }
    void setNamespaceId(int value) { d_namespaceId = value; }
    void setNamespaceUri(const char *value) { d_namespaceUri = value; }
    void setFlags(int value) { d_flags = value; }

    // Moves every text pointer inside [from, from + size] by `delta`
    // (the reader's buffer moved).
    void relocate(const char *from, unsigned long size, long delta);

  private:
    const PrefixBindings *d_bindings_p        = nullptr;
    const char           *d_qualifiedName     = nullptr;
    const char           *d_value             = nullptr;
    mutable const char   *d_prefix            = nullptr;
    mutable const char   *d_localName         = nullptr;
    mutable int           d_namespaceId       = k_ID_NOT_COMPUTED;
    mutable const char   *d_namespaceUri      = nullptr;
    int                   d_flags             = 0;
};

}  // namespace kofxml

#endif
