#ifndef INCLUDED_KEZM_FIELDINFO
#define INCLUDED_KEZM_FIELDINFO

// The description of one field of a record definition as the codecs see a
// member: id (the field id when the record uses ids, else the index), name
// and annotation (the field name, or "FIELD_<index>" for an unnamed field,
// so that every member can be addressed by name), formatting mode and the
// two default flags.  The name is filled on first use (`fillName`): the
// generated text is printed only when it is needed.
//
// Requires: the record definition outlives the description.
//
// Thread safety: one thread at a time (filling the name writes).
//
//   kezm_FieldInfo info(record, 2);
//   info.fillName();
//   std::string_view name(info.name(), info.nameLength());   // "FIELD_2"

class konm_RecordDef;

class kezm_FieldInfo {
  public:
    // Room for "FIELD_" and any int, with the terminator.
    static constexpr int k_NAME_BUFFER_SIZE = 32;

    // Field `fieldIndex` of `record`.
    kezm_FieldInfo(const konm_RecordDef *record, int fieldIndex);

    // Copies keep their generated name in their own buffer.
    kezm_FieldInfo(const kezm_FieldInfo &original);
    kezm_FieldInfo &operator=(const kezm_FieldInfo &rhs);

    // Completes `name`, `nameLength` and `annotation` (once).
    void fillName();

    const konm_RecordDef *recordDefinition() const { return d_recordDef_p; }
    int fieldIndex() const { return d_fieldIndex; }

    // The name and annotation; null until `fillName` was called.
    const char *name() const { return d_name_p; }
    int nameLength() const { return d_nameLength; }
    const char *annotation() const { return d_annotation_p; }

    int id() const { return d_id; }
    int formattingMode() const { return d_formattingMode; }
    bool nameReady() const { return d_nameReady; }

    // Flags bit 0 of the field definition (its default value is null).
    bool defaultIsNull() const { return d_defaultIsNull; }

    // Flags bit 1 clear (the field has a default value).
    bool hasDefault() const { return d_hasDefault; }

  private:
    const konm_RecordDef *d_recordDef_p;
    int                   d_fieldIndex;
    char                  d_nameBuffer[k_NAME_BUFFER_SIZE];
    const char           *d_name_p;
    int                   d_nameLength;
    const char           *d_annotation_p;
    int                   d_id;
    int                   d_formattingMode;
    bool                  d_nameReady;
    bool                  d_defaultIsNull;
    bool                  d_hasDefault;
};

#endif
