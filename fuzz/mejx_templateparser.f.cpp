// Record-template values of the script data source, built from JSON text
// (arrays and objects as script values; the strings "$u" and "$f" stand for
// undefined and a function), through `mejx::DataSource::makeTemplateFactory`.
// Checks: exactly one outcome (a factory, or one non-empty message), the
// outcome agrees with an independent reading of the value, a second parse
// of the same value gives the same outcome, and neither it nor a third
// keeps a block of the source's translator's pool (names are interned
// once, at the first; a refused or dropped factory is freed whole), and
// the third keeps no memory.  The factories come from that pool, whose
// chunks stay until the translator goes: a second parse may still take a
// chunk the first did not, and from then on every parse finds its blocks
// there; so the memory is compared at the third parse, and the pool's
// blocks in use at both.

#include <fuzz_input.h>

#include <mejx_datasource.h>

#include <mejpi_testcontext.h>

#include <tujg_recordtemplatetranslator.h>

#include <tuzz_lumoenvironment.h>

#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_mejx_templateparser {
namespace {

typedef std::vector<std::unique_ptr<zukp::TestScriptObject>> Objects;

// The script value of `datum`; objects made are kept in `*objects`.
kemd::Datum toScript(const kemd::Datum &datum, Objects *objects, int depth)
{
    if (datum.type() == kemd::Datum::e_STRING) {
        if (datum.theString() == "$u") {
            return zuku::DatumUtil::undefined();
        }
        if (datum.theString() == "$f") {
            objects->push_back(
                std::make_unique<zukp::TestScriptObject>(zukp::ScriptObject::e_FUNCTION));
            return zuku::DatumUtil::createScriptObject(objects->back().get());
        }
        return datum;
    }
    if (depth > 8 || (datum.type() != kemd::Datum::e_ARRAY &&
                      datum.type() != kemd::Datum::e_MAP)) {
        return datum;
    }
    const bool isArray = datum.type() == kemd::Datum::e_ARRAY;
    objects->push_back(std::make_unique<zukp::TestScriptObject>(
        isArray ? zukp::ScriptObject::e_ARRAY : zukp::ScriptObject::e_OBJECT));
    zukp::TestScriptObject *object = objects->back().get();
    if (isArray) {
        const kemd::DatumArrayRef array = datum.theArray();
        for (int i = 0; i < array.length(); ++i) {
            object->pushElement(toScript(array[i], objects, depth + 1));
        }
    }
    else {
        for (const kemd::DatumMapEntry &entry : datum.theMap()) {
            object->putField(entry.key(), toScript(entry.value(), objects, depth + 1));
        }
    }
    return zuku::DatumUtil::createScriptObject(object);
}

zukp::ScriptObject *objectOf(const kemd::Datum &value, int kind)
{
    if (!zuku::DatumUtil::isScriptObject(value)) {
        return nullptr;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
    return object->kind() == kind ? object : nullptr;
}

std::vector<std::string> names(zukp::ScriptObject *object)
{
    std::pmr::vector<std::pmr::string> list;
    kemd::ManagedDatum                 result;
    object->fieldNames(&list, &result);
    return std::vector<std::string>(list.begin(), list.end());
}

int count(zukp::ScriptObject *array)
{
    kemd::ManagedDatum result;
    return array->numberOfElements(&result).theInteger();
}

bool validCell(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_INTEGER64:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_STRING:
      case kemd::Datum::e_BOOLEAN:
        return true;
      default:
        break;
    }
    zukp::ScriptObject *object = objectOf(value, zukp::ScriptObject::e_OBJECT);
    if (!object) {
        return false;
    }
    kemd::ManagedDatum expr;
    return object->getField("expr", &expr).type() == kemd::Datum::e_STRING;
}

// Whether the template value should be accepted, read independently.
bool acceptable(const kemd::Datum &value)
{
    zukp::ScriptObject *levels = objectOf(value, zukp::ScriptObject::e_ARRAY);
    if (!levels) {
        return false;
    }
    for (int i = 0; i < count(levels); ++i) {
        kemd::ManagedDatum  levelValue;
        zukp::ScriptObject *level =
            objectOf(levels->getElement(i, &levelValue), zukp::ScriptObject::e_ARRAY);
        if (!level) {
            return false;
        }
        for (int j = 0; j < count(level); ++j) {
            kemd::ManagedDatum  namedValue;
            zukp::ScriptObject *named = objectOf(level->getElement(j, &namedValue),
                                                 zukp::ScriptObject::e_OBJECT);
            if (!named) {
                return false;
            }
            const std::vector<std::string> keys = names(named);
            if (keys.size() != 1) {
                return false;
            }
            kemd::ManagedDatum  cellsValue;
            zukp::ScriptObject *cells = objectOf(named->getField(keys[0], &cellsValue),
                                                 zukp::ScriptObject::e_OBJECT);
            if (!cells) {
                return false;
            }
            for (const std::string &cell : names(cells)) {
                kemd::ManagedDatum cellValue;
                if (!validCell(cells->getField(cell, &cellValue))) {
                    return false;
                }
            }
        }
    }
    return true;
}

struct Outcome {
    bool        made = false;
    std::string message;
};

Outcome parse(mejx::DataSource *source, const kemd::Datum &value)
{
    kemd::ManagedDatum result;
    zukp::ScriptObject *object = zuku::DatumUtil::isScriptObject(value)
                                     ? zuku::DatumUtil::scriptObject(value)
                                     : nullptr;
    kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory =
        source->makeTemplateFactory(&result, object);
    Outcome outcome;
    outcome.made = bool(factory);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        outcome.message = std::string(result.datum().theError().message());
    }
    FUZZ_CHECK(outcome.made == outcome.message.empty());
    FUZZ_CHECK(outcome.made || result.datum().type() == kemd::Datum::e_ERROR);
    return outcome;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::shared_ptr<tuzz::LumoEnvironment> environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());

    kemd::ManagedDatum json;
    if (0 != kemd::DatumJsonUtil::decodeFromString(
                 &json, std::string_view(reinterpret_cast<const char *>(data), size))) {
        return 0;
    }
    Objects           objects;
    const kemd::Datum value = toScript(json.datum(), &objects, 0);

    kemma::CountingAllocator counting;
    mejpi::TestContext       context;
    {
        mejx::DataSource source(nullptr, &context, nullptr, "ds", environment, &counting);
        const tujg::RecordTemplateTranslator &pool = *source.translator();
        const Outcome first = parse(&source, value);
        FUZZ_CHECK(first.made == acceptable(value));
        const std::int64_t blocks = pool.numSetupBlocksInUse();
        const Outcome      second = parse(&source, value);
        FUZZ_CHECK(second.made == first.made);
        FUZZ_CHECK(second.message == first.message);
        FUZZ_CHECK(pool.numSetupBlocksInUse() == blocks);
        const std::int64_t before = counting.numBytesInUse();
        const Outcome      third  = parse(&source, value);
        FUZZ_CHECK(third.made == first.made);
        FUZZ_CHECK(third.message == first.message);
        FUZZ_CHECK(counting.numBytesInUse() == before);
        FUZZ_CHECK(pool.numSetupBlocksInUse() == blocks);
    }
    FUZZ_CHECK(counting.numBytesInUse() == 0);
    return 0;
}

}  // namespace fuzz_mejx_templateparser
