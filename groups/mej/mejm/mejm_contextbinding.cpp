/*
 * Finds the context behind a script 'this' and turns script arguments into the native values that
 * the member signatures take. The converters build their result by placement new in storage that
 * the caller provides and return its address. Pointers to hosted objects go through one shared
 * template; the optional kinds deal with null and undefined first, and the optional table and
 * records then hand other values to the plain converter. A bad argument leaves by an exception,
 * which `ContextBinding::invoke` turns into the call's error, so the member does not run.
 */
#include <mejm_contextbinding.h>

#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace mejm {
namespace {

// The native object of class TYPE behind `argument`, or the object type
// error naming `wanted`.
template <class TYPE>
TYPE **convertNative(void              *storage,
                     int                index,
                     const kemd::Datum *argument,
                     kyrma::Allocator  *allocator,
                     std::string_view   wanted)
{
    // `dynamic_cast` gives null for a null pointer as well as for an object of another class, so
    // the one test below covers both.
    TYPE *object = dynamic_cast<TYPE *>(
              zuku::ArgumentConverter_NativeUtil::hostedObject(*argument));
    if (!object) {
        // The code after this relies on the call leaving by an exception; otherwise a null pointer
        // would be stored as a converted argument.
        zuku::ArgumentConverter_NativeUtil::throwTypeError(wanted, *argument,
                                                           index, allocator);
    }
    // What is built in the storage is a pointer, not a TYPE: the storage needs room for a `TYPE
    // *`, and the object is neither copied nor owned.
    return new (storage) TYPE *(object);
}

// The string under `name` of `options` into `*text`, when not undefined.
void readOptionalText(std::pmr::string   *text,
                      const zuku::Reader &options,
                      std::string_view    name)
{
    const zuku::Reader value = options.property(name);
    // Just undefined counts as missing; null goes on to `asString`, unlike in the optional
    // converters below. When the property is undefined `*text` keeps its old content, so a caller
    // that reuses the string must clear it first.
    if (value.type() != zuku::Reader::e_UNDEFINED) {
        *text = value.asString();
    }
}

}  // close unnamed namespace

// Defined here because the header merely declares `DatamodelContext`; the `invoke` template can
// thus call it without the full class. `invoke` takes a null result as "no context" and converts
// no arguments.
DatamodelContext *ContextBinding::resolveThis(zukt::CallContext  *context,
                                              zukp::ScriptObject *object)
{
    return DatamodelContext::resolveThis(context, object);
}

}  // namespace mejm

namespace zuku {

mejgc::Model **ArgumentConverter<mejgc::Model *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return mejm::convertNative<mejgc::Model>(
        storage, index, argument, allocator, mejm::ContextTypeNames::k_MODEL);
}

// Makes no test for null or undefined itself; the `std::optional` form below does that before it
// calls this one.
mejgc::Table **ArgumentConverter<mejgc::Table *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return mejm::convertNative<mejgc::Table>(
        storage, index, argument, allocator, mejm::ContextTypeNames::k_TABLE);
}

mejgc::EnvironmentFactory **
ArgumentConverter<mejgc::EnvironmentFactory *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return mejm::convertNative<mejgc::EnvironmentFactory>(
        storage, index, argument, allocator,
        mejm::ContextTypeNames::k_ENVIRONMENT_FACTORY);
}

// The cast is to the protocol class, so a hosted object of a class derived from
// `mejgc::DataSource` passes too.
mejgc::DataSource **
ArgumentConverter<mejgc::DataSource *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return mejm::convertNative<mejgc::DataSource>(
        storage, index, argument, allocator,
        mejm::ContextTypeNames::k_DATA_SOURCE);
}

// The header forward-declares this adapter, but `dynamic_cast` needs the complete class, hence the
// include of its header above.
mejmoq::MoqTestBrokerAdapter **
ArgumentConverter<mejmoq::MoqTestBrokerAdapter *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return mejm::convertNative<mejmoq::MoqTestBrokerAdapter>(
        storage, index, argument, allocator,
        mejm::ContextTypeNames::k_TEST_BROKER);
}

std::optional<mejgc::Table *> *
ArgumentConverter<std::optional<mejgc::Table *>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<mejgc::Table *>();
    }
    mejgc::Table *table = nullptr;
    // The local pointer serves as the storage, so the returned address is just that of `table` and
    // can be ignored. If this throws, no optional has been built yet.
    ArgumentConverter<mejgc::Table *>::convert(&table, index, argument,
                                               allocator);
    // The pointer in a filled optional is not null, since `convertNative` throws when it finds no
    // table. A member can therefore rely on `has_value()` alone.
    return new (storage) std::optional<mejgc::Table *>(table);
}

std::optional<mejt::ModelOptions> *
ArgumentConverter<std::optional<mejt::ModelOptions>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Null and undefined stop here; an object without properties does not, and goes to the
    // record's reader.
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<mejt::ModelOptions>();
    }
    // The record's converter builds into its caller's storage, so bytes of the right size and
    // alignment are set aside for it.
    alignas(mejt::ModelOptions) unsigned char record[sizeof(mejt::ModelOptions)];
    mejt::ModelOptions *options = ArgumentConverter<mejt::ModelOptions>::convert(
                                          record, index, argument, allocator);
    return new (storage) std::optional<mejt::ModelOptions>(*options);
}

std::optional<mejt::SubscriptionIdentity> *
ArgumentConverter<std::optional<mejt::SubscriptionIdentity>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<mejt::SubscriptionIdentity>();
    }
    alignas(mejt::SubscriptionIdentity) unsigned char
        record[sizeof(mejt::SubscriptionIdentity)];
    mejt::SubscriptionIdentity *identity =
        ArgumentConverter<mejt::SubscriptionIdentity>::convert(
                                          record, index, argument, allocator);
    // The optional gets its own copy, as `record` goes away on return.
    return new (storage) std::optional<mejt::SubscriptionIdentity>(*identity);
}

mejm::OptionalText *ArgumentConverter<mejm::OptionalText>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) mejm::OptionalText();
    }
    // Other types are refused, not turned into text: the integer 5 gives an error naming "string"
    // and does not become "5".
    if (argument->type() != kemd::Datum::e_STRING) {
        ArgumentConverter_NativeUtil::throwTypeError("string", *argument, index,
                                                     allocator);
    }
    // Keeps a view of the argument's characters, so the result must not be used after the argument
    // is gone.
    return new (storage) mejm::OptionalText(argument->theString());
}

mejm::OptionalValue *ArgumentConverter<mejm::OptionalValue>::convert(
                                                void              *storage,
                                                int,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *)
{
    mejm::OptionalValue *value = new (storage) mejm::OptionalValue();
    if (!ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        // The flag, not the value, tells whether something was passed: a script's 0 or false is
        // also marked as given.
        value->d_given = true;
        value->d_value = *argument;
    }
    return value;
}

a_moqme::BrokerOptions *ArgumentConverter<a_moqme::BrokerOptions>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Comes first because `options`, `text` and the final copy use the allocator, and a null one
    // is replaced here.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // Filled locally and copied into the storage at the end, so a property that fails to read
    // leaves no half-built result there.
    a_moqme::BrokerOptions options(allocator);
    if (argument->type() == kemd::Datum::e_STRING) {
        // The short form: "m1" means the same machine override as an object with machineOverride
        // "m1", and no zone is set.
        options.setMachineOverride(argument->theString());
    }
    else {
        alignas(Reader) unsigned char readerStorage[sizeof(Reader)];
        Reader *reader = ArgumentConverter<Reader>::convert(
                                  readerStorage, index, argument, allocator);
        // The reader sits in raw bytes, so its destructor would not run by itself. This guard runs
        // it at the end of the block and also when a property read throws.
        struct Destroy {
            Reader *d_reader_p;
            ~Destroy() { d_reader_p->~Reader(); }
        } destroy{reader};
        std::pmr::string text(allocator);
        mejm::readOptionalText(&text, *reader, "machineOverride");
        options.setMachineOverride(text);
        // Needed because `readOptionalText` leaves the string alone for an undefined property:
        // with machineOverride "m1" and no zoneId, the zone would otherwise become "m1" as well.
        text.clear();
        mejm::readOptionalText(&text, *reader, "zoneId");
        options.setZoneId(text);
    }
    // Names the allocator again for the copy, which outlives the local `options`.
    return new (storage) a_moqme::BrokerOptions(options, allocator);
}

}  // namespace zuku
