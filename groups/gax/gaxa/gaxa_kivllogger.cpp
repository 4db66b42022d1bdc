/*
 * Lets scripts log in two ways: through an object that takes a category name with every call, and
 * through loggers bound to one category at construction. Both end in KivlLog::write(), which
 * checks the threshold, reads the attributes into plain Field values, and then takes, fills and
 * publishes a record, in that order. Category pointers are looked up by name and kept, in a map or
 * in the logger; a null one is looked up again at the next call. Bad arguments surface either as
 * an error set on the call context or as a throw from the reader.
 */
#include <gaxa_kivllogger.h>

#include <gaxa_blob.h>
#include <gaxa_constructorutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_category.h>
#include <kivl_log.h>
#include <kivl_logger.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_userfields.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemd_datumconvertutil.h>
#include <kemd_datummapbuilder.h>
#include <kemt_datetimetz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gaxa {
namespace {

// Every script-written record names this file and this line.
const int k_LINE = 120;

const konm_Descriptor *descriptor(int type)
{
    return konm_Descriptor::forType(type);
}

// One user-field value read from the attributes before a record is taken,
// so that a failing read leaves no record behind.
struct Field {
    std::pmr::string  d_name;
    int               d_type;  // konm_ElemType
    // d_type picks the member that carries the value; the others keep their defaults. INT64 uses
    // d_int64, DOUBLE d_double, STRING d_text, DATETIMETZ d_datetime and CHAR_ARRAY d_bytes.
    std::int64_t      d_int64  = 0;
    double            d_double = 0;
    std::pmr::string  d_text;
    kemt::Datetime    d_datetime;
    std::pmr::vector<char> d_bytes;

    // Starting as STRING with empty text is what turns a value of an unhandled type into an empty
    // string: readFields() then has nothing to set.
    explicit Field(kyrma::Allocator *a)
    : d_name(a), d_type(konm_ElemType::STRING), d_text(a), d_bytes(a)
    {
    }
};

// Appends one Field per property, in the order propertyNames() gives. A throw from the reader, as
// for attributes that are a non-empty string, passes through to the caller.
void readFields(std::pmr::vector<Field> *fields, const zuku::Reader &attributes)
{
    kyrma::Allocator *a = attributes.allocator();
    std::pmr::vector<std::pmr::string> names(a);
    attributes.propertyNames(&names);
    for (const std::pmr::string &name : names) {
        Field field(a);
        field.d_name = name;
        const zuku::Reader value = attributes.property(name);
        const kemd::Datum &datum = value.value();
        switch (datum.type()) {
          case kemd::Datum::e_INTEGER:
            field.d_type  = konm_ElemType::INT64;
            field.d_int64 = datum.theInteger();
            break;
          case kemd::Datum::e_INTEGER64:
            field.d_type  = konm_ElemType::INT64;
            field.d_int64 = datum.theInteger64();
            break;
          case kemd::Datum::e_DOUBLE:
            field.d_type   = konm_ElemType::DOUBLE;
            field.d_double = datum.theDouble();
            break;
          case kemd::Datum::e_STRING:
            field.d_text = datum.theString();
            break;
          case kemd::Datum::e_DATETIME:
            field.d_type     = konm_ElemType::DATETIMETZ;
            field.d_datetime = datum.theDatetime();
            break;
          // Values such as false and {} end here, as do host objects other than Blob. The cast
          // yields null for them and the field keeps its empty text, so each name still has a
          // value beside it.
          default: {
            Blob *blob = dynamic_cast<Blob *>(
                zuku::ArgumentConverter_NativeUtil::hostedObject(datum));
            if (blob) {
                field.d_type = konm_ElemType::CHAR_ARRAY;
                // copyOut() writes through a raw pointer, so the vector must have its full size
                // first; a Blob holding "raw" needs 3 bytes.
                field.d_bytes.resize(std::size_t(blob->data()->length()));
                kuwb::BlobUtil::copyOut(field.d_bytes.data(), *blob->data(),
                                        blob->data()->length());
            }
          }
        }
        // The moved strings and bytes keep the allocator they were built with, so it must outlive
        // the vector.
        fields->push_back(std::move(field));
    }
}

// Writes each field as two neighbouring elements, so two fields give four. The pointer and the
// descriptor of a call must agree on the type: a change to a Field member needs the matching
// change here and in readFields().
void appendFields(kivl_Record *record, const std::pmr::vector<Field> &fields)
{
    konm_List *list = record->userFields().list();
    for (const Field &field : fields) {
        list->appendElement(&field.d_name, descriptor(konm_ElemType::STRING));
        switch (field.d_type) {
          case konm_ElemType::INT64:
            list->appendElement(&field.d_int64, descriptor(field.d_type));
            break;
          case konm_ElemType::DOUBLE:
            list->appendElement(&field.d_double, descriptor(field.d_type));
            break;
          // The braces keep value out of the later cases; C++ does not let a jump to a case label
          // pass over an initialization in the same scope.
          case konm_ElemType::DATETIMETZ: {
            const kemt::DatetimeTz value(field.d_datetime, 0);
            list->appendElement(&value, descriptor(field.d_type));
          } break;
          case konm_ElemType::CHAR_ARRAY:
            list->appendElement(&field.d_bytes, descriptor(field.d_type));
            break;
          default:
            list->appendElement(&field.d_text, descriptor(field.d_type));
        }
    }
    // The elements went in through the list itself, so this call must follow the last append to
    // cover them all.
    record->userFields().refresh();
}

// A category for `name` from the manager, or null while there is none.
kivl_Category *resolve(const char *name)
{
    // The manager is asked for on each call and not kept, because it may come into being after
    // scripts have started.
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    return manager ? manager->setCategory(nullptr, name) : nullptr;
}

// `reader`'s value as an int, or the reader's "int" mismatch error.
int readIntValue(const zuku::Reader &reader)
{
    int value = 0;
    // Nonzero means no conversion, as for true or "high". throwExpected() leaves by exception, so
    // the initial 0 is not passed off as a level.
    if (kemd::DatumConvertUtil::toInt(&value, reader.value()) != 0) {
        reader.throwExpected("int");
    }
    return value;
}

}  // namespace

// ---- KivlLog

KivlLog::KivlLog(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_categories(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                        "d_categories", 1))
{
}

KivlLog::~KivlLog()
{
    // The values are plain pointers: this drops the cached names and leaves the categories
    // themselves alone.
    d_categories.clear();
}

kyrma::ManagedPtr<zukp::ScriptObject> KivlLog::create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<KivlLog>(allocator, engine,
                                                     allocator),
        &KivlLog::blueprint);
}

void KivlLog::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("KivlLog");
    // This one is static and needs no cache, so it is invoked as a free function; the two write
    // methods use d_categories and go through bindMethod() to reach their instance.
    blueprint->addMethod(
        "setVerbosityForCategories",
        [](zukp::ScriptObject *, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeFunction(
                &KivlLog::setVerbosityForCategories, context, arguments);
        });
    blueprint->addMethod("bulkWriteLogs", bindMethod(&KivlLog::bulkWriteLogs));
    blueprint->addMethod("writeLog", bindMethod(&KivlLog::writeLog));
    // Seven is the number of rows in the table below; the two should change together.
    kemd::DatumMapBuilder builder(7, nullptr);
    // Lower numbers are worse. A category with pass level 96 takes severities 96, 64 and 32 and
    // turns down 128, 160 and 192.
    const struct {
        const char *d_name;
        int         d_value;
    } k_SEVERITIES[] = {{"TRACE", 192}, {"DEBUG", 160}, {"INFO", 128},
                        {"WARN", 96},   {"ERROR", 64},  {"FATAL", 32},
                        {"OFF", 0}};
    for (const auto &entry : k_SEVERITIES) {
        builder.pushBack(entry.d_name,
                         kemd::Datum::createInteger(entry.d_value));
    }
    kemd::Datum severity = builder.commit();
    blueprint->addConstant("Severity", severity);
    // commit() handed the map to this function, which destroys it with the same null allocator the
    // builder was given.
    kemd::Datum::destroy(severity, nullptr);
}

// A string is looked up among the severity names, in upper or lower case; any other value must
// convert to an int. Both checks come before the manager is fetched, so a bad value is reported
// even without a manager, while a good one then has no effect.
void KivlLog::setVerbosityForCategories(zukt::CallContext *context,
                                        std::string_view   categories,
                                        const zuku::Reader &reader)
{
    const kemd::Datum &verbosity = reader.value();
    int                level     = 0;
    if (verbosity.type() == kemd::Datum::e_STRING) {
        if (kivl_Severity::fromName(&level, verbosity.theString()) != 0) {
            std::string message("Invalid verbosity '");
            message.append(verbosity.theString());
            message.append("'. Expected one of [TRACE, DEBUG, INFO, WARN, "
                           "ERROR, FATAL].");
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
            return;
        }
    }
    else {
        level = readIntValue(reader);
    }
    if (kivl_LoggerManager *manager = kivl_LoggerManager::singleton()) {
        const std::string pattern(categories);
        // There is no range check on this side: a level such as 300 is passed on as it is, and the
        // levels stay as they were.
        manager->setPassLevels(pattern.c_str(), level);
    }
}

// A new name is inserted with whatever resolve() gives, null included. A null entry is tried again
// at the next call; a non-null one is returned as it is.
const kivl_Category *KivlLog::category(std::string_view name)
{
    auto it = d_categories.find(std::pmr::string(name,
                                                 d_categories.get_allocator()));
    if (it == d_categories.end()) {
        // resolve() takes a C string, and a view need not end in a null character.
        const std::string key(name);
        it = d_categories.emplace(std::pmr::string(name,
                                                 d_categories.get_allocator()),
                                  resolve(key.c_str()))
                 .first;
    }
    else if (!it->second) {
        // Named before the logger manager existed: resolve it once there is
        // one.
        it->second = resolve(it->first.c_str());
    }
    return it->second;
}

void KivlLog::writeLog(zukt::CallContext  *context,
                       std::string_view    category,
                       int                 severity,
                       std::string_view    message,
                       const zuku::Reader &attributes)
{
    // The parameter hides the member function of the same name, hence the this->.
    write(context, this->category(category), severity, message, attributes);
}

// Takes the elements in order, each an array of category, severity, message and attributes.
// Nothing is undone on failure: if the second of three is bad, the first stays written and the
// third is not reached.
void KivlLog::bulkWriteLogs(zukt::CallContext  *context,
                            const zuku::Reader &records)
{
    const int n = records.length();
    for (int i = 0; i < n; ++i) {
        const zuku::Reader element  = records.element(i);
        const std::string  message(element.element(2).asString());
        const int          severity = readIntValue(element.element(1));
        const std::string  name(element.element(0).asString());
        // element(3) is evaluated before writeLog() starts, so an element with just three entries
        // throws here and leaves no record.
        writeLog(context, name, severity, message, element.element(3));
        if (context->hasError()) {
            return;
        }
    }
}

void KivlLog::write(zukt::CallContext   *,
                    const kivl_Category *category,
                    int                  severity,
                    std::string_view     message,
                    const zuku::Reader  &attributes)
{
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    // With a category its own threshold decides. Without one, a number above WARN is dropped: 160
    // returns here, 96 and 64 go on. The check must stay ahead of readFields(), or a disabled call
    // could fail on malformed attributes.
    if (category ? !kivl_Log::isCategoryEnabled(category, severity)
                 : severity > kivl_Severity::e_WARN) {
        return;
    }
    std::pmr::vector<Field> fields(attributes.allocator());
    // null, an empty string, 0 and a missing argument all count as no attributes.
    if (!attributes.isFalsy()) {
        readFields(&fields, attributes);
    }
    // No script value is read from here on. target is a copy passed by address, so getRecord() can
    // change it, and logMessage() must get the same variable.
    const kivl_Category *target = category;
    kivl_Record *record = kivl_Log::getRecord(&target, manager, __FILE__,
                                              k_LINE);
    record->fixedFields().messageStreamBuf().sputn(
                                   message.data(), std::streamsize(message.size()));
    record->fixedFields().messageStreamBuf().pubsync();
    appendFields(record, fields);
    // Publishing comes last, once the message and the fields are in place.
    kivl_Log::logMessage(target, severity, record);
}

// ---- KivlLogger

KivlLogger::KivlLogger(zukp::Engine     *engine,
                       std::string_view  name,
                       kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_name(name, allocator())
, d_category_p(resolve(d_name.c_str()))
{
}

// Runs at every script method call, so a logger built too early picks up its category at the first
// call after a manager exists. The owned copy in d_name keeps the name at hand for that.
const kivl_Category *KivlLogger::category()
{
    if (!d_category_p) {
        d_category_p = resolve(d_name.c_str());
    }
    return d_category_p;
}

KivlLogger::~KivlLogger() = default;

void KivlLogger::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("KivlLogger");
    const struct {
        const char *d_name;
        int         d_severity;
    } k_METHODS[] = {{"trace", 192}, {"debug", 160}, {"info", 128},
                     {"warn", 96},   {"error", 64},  {"fatal", 32}};
    for (const auto &method : k_METHODS) {
        // Captured by value below, as the table and the loop variable are gone by the time a
        // script calls the method.
        const int severity = method.d_severity;
        blueprint->addMethod(
            method.d_name,
            [severity](zukp::ScriptObject   *self,
                       zukt::CallContext    *context,
                       const zukt::CallArgs &arguments) {
                // First self is resolved to a KivlLogger, and a wrong one gives an error that
                // names the type; then the arguments become a message and attributes; then write()
                // runs with the captured severity, 96 for warn.
                return zuku::CallUtil::invokeMethod(
                    &KivlLogger::resolveThis,
                    zuku::TypeNameUtil::name<KivlLogger>(), self, context,
                    arguments,
                    [severity](KivlLogger *logger, zukt::CallContext *c,
                               const zukt::CallArgs &args) {
                        return zuku::CallUtil::invokeFunction(
                            [logger, severity](zukt::CallContext  *cc,
                                               std::string_view    message,
                                               const zuku::Reader &attributes) {
                                KivlLog::write(cc, logger->category(),
                                               severity, message, attributes);
                            },
                            c, args);
                    });
            });
    }
}

zukp::ScriptObject *KivlLogger::createConstructor(zukp::Engine     *engine,
                                                  kyrma::Allocator *allocator)
{
    return ConstructorUtil::create<KivlLogger>(
        engine, allocator,
        [](zukt::CallContext *context, const zukt::CallArgs &arguments) {
            // The count is tested first, so an empty argument list is not indexed.
            if (arguments.count() < 1
                || arguments[0].type() != kemd::Datum::e_STRING) {
                context->setError(zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                  "Type Error: expected 'string' from "
                                  "arguments[0]");
                // Both returns spell out the type, because a lambda with no declared return type
                // must deduce the same one from each.
                return std::optional<std::string_view>();
            }
            // The view does not own the text; the KivlLogger constructor copies it into d_name.
            return std::optional<std::string_view>(arguments[0].theString());
        });
}

}  // namespace gaxa
