/*
 * Copies the id, formatting mode and default flags out of the record's field at construction, and
 * leaves the name until fillName looks the field up again through the stored record pointer and
 * index. From then on the name points either at the definition's own string or into the buffer
 * inside this object, so assignment has to tell the two apart.
 */
#include <kezm_fieldinfo.h>

#include <konm_fielddef.h>
#include <konm_recorddef.h>

#include <cstdio>
#include <cstring>

kezm_FieldInfo::kezm_FieldInfo(const konm_RecordDef *record, int fieldIndex)
: d_recordDef_p(record)
, d_fieldIndex(fieldIndex)
, d_nameBuffer()
, d_name_p(nullptr)
, d_nameLength(0)
, d_annotation_p(nullptr)
, d_id(fieldIndex)
, d_formattingMode(0)
, d_nameReady(false)
, d_defaultIsNull(false)
, d_hasDefault(false)
{
    const konm_FieldDef &field = record->field(fieldIndex);
    if (record->hasFieldIds()) {
        d_id = field.fieldId();
    }
    d_formattingMode = field.formattingMode();
    // The two bits have opposite senses: flags 3 give a null default and no default value, flags 0
    // give neither a null default nor a missing one.
    d_defaultIsNull  = field.flags() & 1;
    d_hasDefault     = !(field.flags() & 2);
}

kezm_FieldInfo::kezm_FieldInfo(const kezm_FieldInfo &original)
{
    *this = original;
}

kezm_FieldInfo &kezm_FieldInfo::operator=(const kezm_FieldInfo &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    d_recordDef_p    = rhs.d_recordDef_p;
    d_fieldIndex     = rhs.d_fieldIndex;
    std::memcpy(d_nameBuffer, rhs.d_nameBuffer, sizeof d_nameBuffer);
    // A name held in the buffer of rhs is redirected to this object's buffer, since the old
    // address would dangle once rhs is gone. A name owned by the definition, or null, is shared as
    // it is.
    d_name_p         = rhs.d_name_p == rhs.d_nameBuffer ? d_nameBuffer
                                                        : rhs.d_name_p;
    d_nameLength     = rhs.d_nameLength;
    d_annotation_p   = d_name_p;
    d_id             = rhs.d_id;
    d_formattingMode = rhs.d_formattingMode;
    d_nameReady      = rhs.d_nameReady;
    d_defaultIsNull  = rhs.d_defaultIsNull;
    d_hasDefault     = rhs.d_hasDefault;
    return *this;
}

void kezm_FieldInfo::fillName()
{
    if (d_nameReady) {
        return;
    }
    const konm_FieldDef &field     = d_recordDef_p->field(d_fieldIndex);
    const char          *fieldName = field.fieldName();
    if (fieldName) {
        d_name_p     = fieldName;
        d_nameLength = field.fieldNameLength();
    }
    else {
        // "%d" prints no locale-dependent characters.
        int length = std::snprintf(d_nameBuffer, sizeof d_nameBuffer,
                                   "FIELD_%d", d_fieldIndex);
        // snprintf returns the length the full text would need, so the cap keeps the recorded
        // length within what was stored.
        if (length > k_NAME_BUFFER_SIZE - 1) {
            length = k_NAME_BUFFER_SIZE - 1;
        }
        d_name_p     = d_nameBuffer;
        d_nameLength = length < 0 ? 0 : length;
    }
    d_annotation_p = d_name_p;
    d_nameReady    = true;
}
