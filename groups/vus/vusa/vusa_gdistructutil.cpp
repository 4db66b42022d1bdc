#include <vusa_gdistructutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>
#include <meft_usertypenamer.h>

#include <kemma_localsequentialallocator.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>


namespace vusa {
namespace {

struct AdjustmentWord {
    const char *key;
    WORD COLORADJUSTMENT::*field;
};

struct AdjustmentShort {
    const char *key;
    SHORT COLORADJUSTMENT::*field;
};

constexpr AdjustmentWord k_ADJUSTMENT_WORDS[] = {
    {"flags", &COLORADJUSTMENT::caFlags},
    {"illuminantIndex", &COLORADJUSTMENT::caIlluminantIndex},
    {"redGamma", &COLORADJUSTMENT::caRedGamma},
    {"greenGamma", &COLORADJUSTMENT::caGreenGamma},
    {"blueGamma", &COLORADJUSTMENT::caBlueGamma},
    {"referenceBlack", &COLORADJUSTMENT::caReferenceBlack},
    {"referenceWhite", &COLORADJUSTMENT::caReferenceWhite},
};

constexpr AdjustmentShort k_ADJUSTMENT_SHORTS[] = {
    {"contrast", &COLORADJUSTMENT::caContrast},
    {"brightness", &COLORADJUSTMENT::caBrightness},
    {"colorfulness", &COLORADJUSTMENT::caColorfulness},
    {"redGreenTint", &COLORADJUSTMENT::caRedGreenTint},
};

struct TransformFloat {
    const char *key;
    FLOAT XFORM::*field;
};

// eM12 has no key.
constexpr TransformFloat k_TRANSFORM_FLOATS[] = {
    {"eM11", &XFORM::eM11}, {"eM21", &XFORM::eM21}, {"eM22", &XFORM::eM22},
    {"eDx", &XFORM::eDx},   {"eDy", &XFORM::eDy},
};

}  // close unnamed namespace

void GdiStructUtil::readColorAdjustment(kemd::ManagedDatum     *result,
                                        COLORADJUSTMENT        *out,
                                        const kemd::Datum      &value,
                                        const meft::ObjectPath *path)
{
    read(result, value, path, [result, out](const zuku::Reader &reader) {
        *out        = COLORADJUSTMENT{};
        out->caSize = sizeof(COLORADJUSTMENT);
        // Every key is converted; each failure replaces the one before.
        for (const AdjustmentWord &word : k_ADJUSTMENT_WORDS) {
            const zuku::Reader key    = reader.property(word.key);
            unsigned short     number = 0;
            meft::DatumConversionUtil::toUnsignedShort(result, &number, key.value(), key.path(),
                                                       typeNamer());
            out->*word.field = number;
        }
        for (const AdjustmentShort &word : k_ADJUSTMENT_SHORTS) {
            const zuku::Reader key    = reader.property(word.key);
            short              number = 0;
            meft::DatumConversionUtil::toShort(result, &number, key.value(), key.path(),
                                               typeNamer());
            out->*word.field = number;
        }
    });
}

kemd::ManagedDatum *GdiStructUtil::writeColorAdjustment(kemd::ManagedDatum    *result,
                                                        const COLORADJUSTMENT &adjustment)
{
    kemd::DatumMapBuilder builder(11, result->allocator());
    for (const AdjustmentWord &word : k_ADJUSTMENT_WORDS) {
        builder.pushBack(word.key, kemd::Datum::createInteger(adjustment.*word.field));
    }
    for (const AdjustmentShort &word : k_ADJUSTMENT_SHORTS) {
        builder.pushBack(word.key, kemd::Datum::createInteger(adjustment.*word.field));
    }
    result->adopt(builder.commit());
    return result;
}

void GdiStructUtil::readTransform(kemd::ManagedDatum     *result,
                                  XFORM                  *out,
                                  const kemd::Datum      &value,
                                  const meft::ObjectPath *path)
{
    read(result, value, path, [out](const zuku::Reader &reader) {
        *out = XFORM{};
        for (const TransformFloat &member : k_TRANSFORM_FLOATS) {
            const zuku::Reader key    = reader.property(member.key);
            float              number = 0;
            if (meft::DatumConversionUtil::toFloat(&number, key.value())) {
                key.throwExpected("float");
            }
            out->*member.field = number;
        }
    });
}

void GdiStructUtil::read(kemd::ManagedDatum                              *result,
                         const kemd::Datum                               &value,
                         const meft::ObjectPath                          *path,
                         const std::function<void(const zuku::Reader &)> &body)
{
    kemma::LocalSequentialAllocator<1024> arena(result->allocator());
    try {
        const zuku::Reader reader(&arena, value, path);
        requireObject(reader);
        body(reader);
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
    }
}

void GdiStructUtil::requireObject(const zuku::Reader &reader)
{
    if (reader.type() != zuku::Reader::e_MAP) {
        reader.asScriptObject();  // raises "object" for anything else
    }
}

const meft::UserTypeNamer &GdiStructUtil::typeNamer()
{
    static const meft::UserTypeNamer s_namer(&zuku::CallUtil::scriptTypeName);
    return s_namer;
}

bool GdiStructUtil::failed(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR;
}

kemd::Datum GdiStructUtil::unsignedValue(std::uint32_t value, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum result(allocator);
    meft::DatumConversionUtil::assignUnsigned(&result, value);
    return result.release();
}

}  // namespace vusa
