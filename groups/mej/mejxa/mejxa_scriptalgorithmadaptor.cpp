/*
 * Runs a native algorithm's operations by calling methods of a script object and turning the
 * datums that come back into C++ values. Method calls go through `callMethod`, on which
 * `callForInt` and `callForString` build; `recordedCount` and `recordedName` put a recorded call
 * frame around those two for the queries. `bind` and `update` wrap a native object for one script
 * call and invalidate it on the way out. Tables handed out through the bind wrapper hang on the
 * shared `d_loan` instead, which lasts until `unbind` or destruction. Recording level, session and
 * node id are read from the context once, at construction, and stay as they are until `dispose`
 * clears the first two.
 */
#include <mejxa_scriptalgorithmadaptor.h>

#include <mejxa_algorithmhostwrapper.h>
#include <mejxa_readertableadaptor.h>

#include <mejgc_context.h>

#include <mejpi_callframe.h>

#include <mejp_tableeventutil.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <zuki_factoryutil.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <cmath>
#include <limits>

KIVL_LOG_SET_CATEGORY("MEJXA.SCRIPTALGORITHMADAPTOR");

namespace mejxa {
namespace {

// Throws the binding layer's conversion error: `expected` wanted, `value`
// received.
[[noreturn]] void throwTypeError(const char        *expected,
                                 const kemd::Datum &value,
                                 kyrma::Allocator  *allocator)
{
    // The error is built with this arena, so both stay in scope until `raise` has been given the
    // code and the message.
    kemma::LocalSequentialAllocator<512> arena(allocator);
    const kemd::DatumError error = zuku::CallUtil::typeErrorValue(
        &arena, expected, value, nullptr, &zuku::CallUtil::scriptTypeName);
    zukt::ConversionException::raise(nullptr, error.code(), error.message(),
                                     allocator);
}

// `value` as an int when it is a whole number in range.
bool asInt(int *result, const kemd::Datum &value)
{
    // On false `*result` is left untouched; `callForInt` relies on that to keep its 0.
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        *result = value.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t wide = value.theInteger64();
        // Checked before narrowing, as the cast would otherwise change the value: 2147483648 does
        // not fit a 32-bit int and is refused.
        if (wide < std::numeric_limits<int>::min() ||
            wide > std::numeric_limits<int>::max()) {
            return false;
        }
        *result = int(wide);
        return true;
      }
      case kemd::Datum::e_DOUBLE: {
        const double number = value.theDouble();
        // The range test is negated so that NaN, which compares false with everything, is refused
        // too. It also has to come before the cast, which is undefined for a double outside int.
        // So 3.0 gives 3, while 2.5 (truncated to 2) and infinity are refused.
        if (!(number >= std::numeric_limits<int>::min() &&
              number <= std::numeric_limits<int>::max()) ||
            std::trunc(number) != number) {
            return false;
        }
        *result = int(number);
        return true;
      }
      default:
        return false;
    }
}

}  // namespace

AlgorithmAdaptor::AlgorithmAdaptor(kyrma::Allocator   *basicAllocator,
                                   zukp::Engine       *engine,
                                   mejgc::Context     *context,
                                   zukp::ScriptObject *object)
: Binding(engine, nullptr, basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_engine_p(engine)
, d_context_p(context)
, d_object_p(object)
, d_recordingLevel(0)
, d_objectId(0)
, d_loan(std::make_shared<TableLoan>(d_allocator_p))
{
    // Without a context the level and the id stay 0 and the session stays empty.
    if (d_context_p) {
        d_session        = d_context_p->debugSession();
        d_recordingLevel = d_context_p->recordingLevel();
        d_objectId       = d_context_p->createNode();
    }
    // Built after the members above because it takes its level, session and id from them. It ends
    // at the closing brace, so the record of the construction is complete before any other call is
    // recorded.
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId,
                           k_CLASS_NAME, nyqt::FunctionType::e_CONSTRUCTOR,
                           d_allocator_p);
}

AlgorithmAdaptor::~AlgorithmAdaptor()
{
    // Whatever is still lent goes with the algorithm.
    d_loan->close();
}

void AlgorithmAdaptor::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
}

// ---- script calls

const kemd::Datum &AlgorithmAdaptor::callMethod(const char         *name,
                                                const kemd::Datum  *arguments,
                                                int                 numArguments,
                                                kemd::ManagedDatum *result)
{
    if (!d_object_p) {
        throwTypeError("object", kemd::Datum::createNull(), d_allocator_p);
    }
    // Holds the field's value for the whole call, since `function` below is a plain pointer taken
    // out of it.
    kemd::ManagedDatum member(d_allocator_p);
    d_object_p->getField(name, &member);
    if (!zuku::DatumUtil::isScriptObject(member.datum())) {
        throwTypeError("object", member.datum(), d_allocator_p);
    }
    zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(member.datum());
    function->call(d_object_p, arguments, numArguments, result);
    if (result->datum().type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "The script algorithm's '" << name
                       << "' failed: " << result->datum().theError().message();
    }
    // The reference points into `*result`, so a caller must keep its ManagedDatum alive for as
    // long as it reads the answer.
    return result->datum();
}

int AlgorithmAdaptor::callForInt(const char        *name,
                                 const kemd::Datum *arguments,
                                 int                numArguments)
{
    kemd::ManagedDatum result(d_allocator_p);
    const kemd::Datum &value = callMethod(name, arguments, numArguments,
                                          &result);
    int number = 0;
    // `number` is still 0 when the conversion fails. An error datum was logged by `callMethod`
    // already and gets no second message: an answer of 2.0 gives 2, 2.5 gives 0 with the warning,
    // and a script exception gives 0 without it.
    if (!asInt(&number, value) && value.type() != kemd::Datum::e_ERROR) {
        KIVL_LOG_WARN << "The script algorithm's '" << name
                      << "' gave no integer; 0 is used";
    }
    return number;
}

std::string AlgorithmAdaptor::callForString(const char *name, int index)
{
    const kemd::Datum  argument = kemd::Datum::createInteger(index);
    kemd::ManagedDatum result(d_allocator_p);
    const kemd::Datum &value = callMethod(name, &argument, 1, &result);
    if (value.type() == kemd::Datum::e_STRING) {
        // Copies the text out before `result`, which owns the datum, is destroyed.
        return std::string(value.theString());
    }
    if (value.type() != kemd::Datum::e_ERROR) {
        KIVL_LOG_WARN << "The script algorithm's '" << name
                      << "' gave no string; an empty one is used";
    }
    return std::string();
}

bool AlgorithmAdaptor::readFlag(const char *name, bool *value)
{
    if (!d_object_p) {
        throwTypeError("object", kemd::Datum::createNull(), d_allocator_p);
    }
    kemd::ManagedDatum field(d_allocator_p);
    d_object_p->getField(name, &field);
    const kemd::Datum &datum = field.datum();
    // A missing property leaves `*value` alone, so whatever the caller put there acts as the
    // default; `bind` depends on this for its false.
    if (zuku::DatumUtil::isUndefined(datum)) {
        return false;
    }
    if (datum.type() != kemd::Datum::e_BOOLEAN) {
        throwTypeError("bool", datum, d_allocator_p);
    }
    *value = datum.theBoolean();
    return true;
}

// ---- unrecorded operations

int AlgorithmAdaptor::setProperties(const tuzxa::PropertyBag *)
{
    // The property bag is never read, so the answer is the same for null.
    return -1;
}

bool AlgorithmAdaptor::bind(tuzxa::AlgorithmHost *host, int phase)
{
    if (phase == e_PRE_BIND) {
        return true;
    }
    bool managingRows = false;
    // Read before the wrapper exists: a property of the wrong type throws here, with nothing lent
    // and the script's "bind" not yet called.
    readFlag("managingRows", &managingRows);

    // The wrapper is given the current loan so that the tables it hands out can outlive it: the
    // wrapper ends with this call, the tables with `d_loan`.
    auto native = kyrma::ManagedPtrUtil::make<AlgorithmHostWrapper>(
        d_allocator_p, d_engine_p, d_context_p, host, managingRows, d_loan,
        d_allocator_p);
    // Taken before `native` is moved away. The invalidator below is declared after `object` and is
    // therefore destroyed before it, at a time when the wrapper still exists; swapping the two
    // would break that.
    AlgorithmHostWrapper *wrapper = native.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
                     zuki::FactoryUtil::create(d_engine_p, std::move(native));

    // The wrapper goes invalid when "bind" returns, also by an exception.
    struct Invalidator {
        AlgorithmHostWrapper *wrapper;
        ~Invalidator() { wrapper->invalidate(); }
    } invalidator{wrapper};

    const kemd::Datum arguments[] = {
        zuku::DatumUtil::createScriptObject(object.get()),
        kemd::Datum::createInteger(phase)};
    kemd::ManagedDatum result(d_allocator_p);
    const kemd::Datum &value = callMethod("bind", arguments, 2, &result);
    return value.type() == kemd::Datum::e_BOOLEAN && value.theBoolean();
}

// The script's answer is dropped here, as in `update`, `endUpdate` and `compute`. An exception of
// the script ends as a log entry, but a missing method still throws to the caller.
void AlgorithmAdaptor::beginUpdate()
{
    kemd::ManagedDatum result(d_allocator_p);
    callMethod("beginUpdate", nullptr, 0, &result);
}

void AlgorithmAdaptor::update(tukp::Table *table, const tukt::TableEvent &event)
{
    if (!table) {
        KIVL_LOG_ERROR << "update without a table is ignored";
        return;
    }
    // `d_loan` has no part in this: the reader is ended by its own `invalidate`, so it is unusable
    // after the call even though the binding goes on.
    auto native = kyrma::ManagedPtrUtil::make<ReaderTableAdaptor>(
        d_allocator_p, d_engine_p, d_context_p, nullptr, table, "reader",
        d_allocator_p);
    ReaderTableAdaptor *reader = native.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
                     zuki::FactoryUtil::create(d_engine_p, std::move(native));

    // The reader goes invalid when "update" returns, also by an exception.
    struct Invalidator {
        ReaderTableAdaptor *reader;
        ~Invalidator() { reader->invalidate(); }
    } invalidator{reader};

    // Owns the event's datum, which `arguments` only refers to, so it must outlive the call. It
    // uses the same allocator the datum is built with, because it is the one to release it.
    kemd::ManagedDatum eventMap(d_allocator_p);
    eventMap.adopt(mejp::TableEventUtil::tableEventToDatum(event, d_allocator_p));
    const kemd::Datum arguments[] = {
        zuku::DatumUtil::createScriptObject(object.get()), eventMap.datum()};
    kemd::ManagedDatum result(d_allocator_p);
    callMethod("update", arguments, 2, &result);
}

void AlgorithmAdaptor::endUpdate()
{
    kemd::ManagedDatum result(d_allocator_p);
    callMethod("endUpdate", nullptr, 0, &result);
}

void AlgorithmAdaptor::unbind()
{
    // The host releases its tables next: nothing lent may reach them.
    d_loan->close();
    // Adaptors still held by the script keep sharing the closed loan; a later `bind` needs a new
    // one for its tables to be usable. The script is not told of the unbinding.
    d_loan = std::make_shared<TableLoan>(d_allocator_p);
}

void AlgorithmAdaptor::compute()
{
    kemd::ManagedDatum result(d_allocator_p);
    callMethod("compute", nullptr, 0, &result);
}

// ---- recorded queries

int AlgorithmAdaptor::recordedCount(const char *name)
{
    // Opened before the script is called, so the record is ended by the frame's destructor even
    // when `callMethod` throws.
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, name,
                           nyqt::FunctionType::e_FUNCTION, d_allocator_p);
    const int value = callForInt(name, nullptr, 0);
    // The level is looked at again after the call because `dispose` sets it to 0; if that happened
    // while the script ran, no value is written.
    if (d_recordingLevel == 2) {
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeInt("value", value);
        }
    }
    return value;
}

// `name` is both the script method to call and the name in the record; `argumentName` is used for
// the record alone.
std::string AlgorithmAdaptor::recordedName(const char *name,
                                           const char *argumentName,
                                           int         index)
{
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, name,
                           nyqt::FunctionType::e_FUNCTION, d_allocator_p);
    // Written ahead of the call, so the index is on record even if the script fails.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt(argumentName, index);
    }
    std::string value = callForString(name, index);
    if (d_recordingLevel == 2) {
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeString("value", value);
        }
    }
    return value;
}

int AlgorithmAdaptor::numDependencies()
{
    return recordedCount("numDependencies");
}

std::string AlgorithmAdaptor::getDependency(int index)
{
    return recordedName("getDependency", "index", index);
}

int AlgorithmAdaptor::numOutputColumns()
{
    return recordedCount("numOutputColumns");
}

std::string AlgorithmAdaptor::getOutputColumnName(int column)
{
    return recordedName("getOutputColumnName", "column", column);
}

bool AlgorithmAdaptor::getAlgorithmFeature(kemd::ManagedDatum *value,
                                           int                 feature)
{
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId,
                           "getAlgorithmFeature",
                           nyqt::FunctionType::e_FUNCTION, d_allocator_p);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("id", feature);
    }
    // Called only on the paths that return true, so an unanswered feature has its "id" on record
    // but no "value".
    const auto recordValue = [&](bool flag) {
        if (d_recordingLevel == 2) {
            if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
                arguments->writer()->writeBool("value", flag);
            }
        }
    };
    bool flag = false;
    switch (feature) {
      case e_MANAGING_ROWS:
        // Without the property `*value` is not touched, and false tells the host that there is no
        // answer.
        if (!readFlag("managingRows", &flag)) {
            return false;
        }
        value->adopt(kemd::Datum::createBoolean(flag));
        recordValue(flag);
        return true;
      case e_DYNAMIC_DEPENDENCY_COLUMNS:
        if (!readFlag("dynamicDependencyColumns", &flag)) {
            return false;
        }
        // False here comes with an error datum in `*value`, unlike the false for a missing
        // property. Only an explicit false is a real answer.
        if (flag) {
            zuku::CallUtil::setUnspecifiedError(value, k_NO_DYNAMIC_COLUMNS);
            return false;
        }
        value->adopt(kemd::Datum::createBoolean(false));
        recordValue(false);
        return true;
      default:
        return false;
    }
}

// ---- collector

void AlgorithmAdaptor::getReferences(
                        std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_context_p) {
        if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
            references->push_back(handle);
        }
    }
    // `d_object_p` is a plain pointer that holds nothing by itself. Reporting it here is what
    // keeps the algorithm object from being collected while the adaptor is reachable.
    if (d_object_p) {
        references->push_back(d_object_p);
    }
}

void AlgorithmAdaptor::dispose()
{
    // A second disposal must not record another "shutdown" or dispose the binding again.
    if (isDisposed()) {
        return;
    }
    {
        mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId,
                               "shutdown", nyqt::FunctionType::e_SHUTDOWN,
                               d_allocator_p);
        // Cleared while the frame is still open; its end is recorded all the same. The inner block
        // closes the frame before the binding is disposed, and frames made later find level 0 and
        // no session.
        d_recordingLevel = 0;
        d_session.reset();
    }
    Binding::dispose();
}

}  // namespace mejxa
