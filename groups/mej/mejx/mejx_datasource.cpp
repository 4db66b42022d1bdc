/*
 * Implements a script object that arranges named sections, each a table with a selector and row
 * templates, on one record template translator. Script template values are parsed into a factory
 * level by level, template by template and cell by cell, and their names become ids held by the
 * translator. Script calls are recorded in a frame, and pending transactions are reported before
 * the work goes on. The list of section names has to keep the translator's order, because removal
 * turns a name into a position there; a map beside it gives each section's table.
 */
#include <mejx_datasource.h>

#include <mejx_viewframe.h>

#include <meji_transactionerrorutil.h>

#include <mejgc_context.h>
#include <mejgc_model.h>
#include <mejgc_table.h>

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_expressiontemplateselector.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>
#include <tukpi_nullinstrumentor.h>

#include <tuzz_lumoenvironment.h>

#include <ryhqiv_neighborhood.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukt_blueprint.h>

#include <mejpi_tableadapters.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>

#include <memory_resource>
#include <string>

KIVL_LOG_SET_CATEGORY("mejx.DataSource");

namespace mejx {
namespace {

typedef tujg::RecordTemplatePropertyDefinition PropertyDefinition;

// The message of the error in `result` (empty for none or a bare code).
std::string errorMessage(const kemd::ManagedDatum &result)
{
    const kemd::Datum &datum = result.datum();
    if (datum.type() != kemd::Datum::e_ERROR) {
        return std::string();
    }
    return std::string(datum.theError().message());
}

// The script object of `value` of one of the kinds `wanted` (bits of
// 1 << kind), else null.
zukp::ScriptObject *objectOf(const kemd::Datum &value, unsigned wanted)
{
    // Kinds are tested as bits, so ~0u accepts a script object of any kind and ~k_PLAIN any but a
    // plain one.
    if (!zuku::DatumUtil::isScriptObject(value)) {
        return nullptr;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
    return object && (wanted & (1u << unsigned(object->kind()))) ? object
                                                                   : nullptr;
}

constexpr unsigned k_PLAIN = 1u << zukp::ScriptObject::e_OBJECT;
constexpr unsigned k_ARRAY = 1u << zukp::ScriptObject::e_ARRAY;

int lengthOf(zukp::ScriptObject *array, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum count(allocator);
    const kemd::Datum &n = array->numberOfElements(&count);
    // An answer that is not an integer counts as length 0, so the loops over the elements do not
    // run.
    return n.type() == kemd::Datum::e_INTEGER ? n.theInteger() : 0;
}

}  // close unnamed namespace

// A template or cell with one of these names gets the id listed here instead of a new one, because
// internName() finds the name already registered.
const DataSource::FixedName DataSource::k_FIXED_NAMES[5] = {
    {"cellId", tujg::BasicRecordTemplateFactory::k_CELL_ID},
    {"logicalRow", tujg::BasicRecordTemplateFactory::k_LOGICAL_ROW_FLAG},
    {"logicalRowNumber", tujg::BasicRecordTemplateFactory::k_LOGICAL_ROW},
    {"alwaysReported", tujt::Property::k_ALWAYS_REPORTED},
    {"numLogicalRows", tujg::BasicRecordTemplateFactory::k_LOGICAL_ROW_COUNT}};

DataSource::DataSource(zukp::Engine                                 *engine,
                       mejgc::Context                               *context,
                       mejgc::Model                                 *model,
                       std::string_view                              name,
                       const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                       kyrma::Allocator                             *basicAllocator)
: ObjectPartialImp(engine, context, basicAllocator)
, d_model_p(model)
, d_environment(environment)
, d_nextNameId(0)
, d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
, d_useGetColumnIndexFast(false)
{
    initRecording();
    {
        // The inner block keeps this frame open until the source is linked and named, so both
        // steps fall within the recorded constructor call.
        mejpi::CallFrame frame =
            recordCall(k_OBJECT_TYPE, nyqt::FunctionType::e_CONSTRUCTOR);
        // The frame may give no arguments, in which case nothing is written but the construction
        // goes on the same way.
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeInt("modelId",
                                          d_model_p ? d_model_p->nodeId() : 0);
            arguments->writer()->writeString("name", name);
        }
        kyrma::Allocator *allocator = this->allocator();
        // The allocator is passed twice: the first places the shared object itself, the second is
        // the one the translator works with.
        d_translator = std::allocate_shared<tujg::RecordTemplateTranslator>(
            std::pmr::polymorphic_allocator<tujg::RecordTemplateTranslator>(
                allocator),
            allocator);
        // This has to come before any template is parsed; otherwise internName() could give one of
        // these names an id from the counter.
        for (const FixedName &fixed : k_FIXED_NAMES) {
            d_translator->registerPropertyName(fixed.name, fixed.id);
        }
        // A source without a model is recorded with model id 0 and gets no link from a model.
        if (this->context() && d_model_p) {
            this->context()->link(d_model_p->nodeId(), nodeId());
        }
        setName(name);
    }
}

DataSource::~DataSource() = default;

void DataSource::blueprint(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    typedef mejpi::ObjectPartialImp<DataSource, mejgc::DataSource> Base;
    A::registerObjectMembers<Base>(blueprint);
    blueprint->setName(k_OBJECT_TYPE);
    blueprint->addMethod("addTemplate", A::bindMethod(&DataSource::addTemplate));
    blueprint->addMethod("replaceTemplate",
                         A::bindMethod(&DataSource::replaceTemplate));
    blueprint->addMethod("removeTemplate",
                         A::bindMethod(&DataSource::removeTemplate));
    blueprint->addMethod("insertSection",
                         A::bindMethod(&DataSource::insertSection));
    blueprint->addMethod("appendSection",
                         A::bindMethod(&DataSource::appendSection));
    blueprint->addMethod("removeSection",
                         A::bindMethod(&DataSource::removeSection));
    blueprint->addMethod("hasTemplate", A::bindMethod(&DataSource::hasTemplate));
    blueprint->addMethod("useGetColumnIndexFast",
                         A::bindMethod(&DataSource::useGetColumnIndexFast));
    blueprint->addAccessorProperty("numSections",
                                   A::bindGetter(&DataSource::getNumSections));
    // The bound method expects call arguments while a property setter receives a bare value, so
    // the lambda below wraps the value as a list of one. Setting `transactionActive = true` thus
    // runs setTransactionActive(true).
    zukt::NativeFunction setter = A::bindMethod(&DataSource::setTransactionActive);
    blueprint->addAccessorProperty(
        "transactionActive", A::bindGetter(&DataSource::getTransactionActive),
        [setter](zukp::ScriptObject *self, zukt::CallContext *context,
                 const kemd::Datum &value) {
            setter(self, context, zukt::CallArgs(&value, 1));
        });
    blueprint->addMethod("beginTransaction",
                         A::bindMethod(&DataSource::beginTransaction));
    blueprint->addMethod("endTransaction",
                         A::bindMethod(&DataSource::endTransaction));
    // Bound to the same method as the getter of `transactionActive`, so a call from script is
    // recorded under the label "getTransactionActive".
    blueprint->addMethod("isTransactionActive",
                         A::bindMethod(&DataSource::getTransactionActive));
}

// ---- mejp::Instrumentable

std::string_view DataSource::setInstrumentor(
                       const std::shared_ptr<tukp::Instrumentor> &instrumentor)
{
    // `d_instrumentor` itself is never null: a null argument is replaced by a null instrumentor
    // object. Other code therefore asks isNull() about the object and does not test the pointer.
    d_instrumentor =
        instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::makeShared();
    if (d_translator && !tukpi::NullInstrumentorUtil::isNull(d_instrumentor.get())) {
        d_translator->setInstrumentor(d_instrumentor.get());
    }
    return name();
}

void DataSource::clearInstrumentor()
{
    // With a null instrumentor already in place there is nothing to take back from the translator.
    if (tukpi::NullInstrumentorUtil::isNull(d_instrumentor.get())) {
        return;
    }
    d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
    if (d_translator) {
        d_translator->setInstrumentor(d_instrumentor.get());
    }
}

// ---- zukp::GarbageCollectable

void DataSource::getReferences(
                     std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The model and the section tables are held by raw pointers, so their script objects are
    // reported here as references of this source. A native object without a script object is
    // passed over, and a table used by two sections is reported twice.
    if (d_model_p && d_model_p->scriptObject()) {
        references->push_back(d_model_p->scriptObject());
    }
    for (const auto &entry : d_sectionTables) {
        if (entry.second && entry.second->scriptObject()) {
            references->push_back(entry.second->scriptObject());
        }
    }
    ObjectPartialImp::getReferences(references);
}

void DataSource::releaseResources()
{
    d_sectionTables.clear();
    // This reaches into the translator to replace its instrumentor, so it has to run before the
    // translator is reset.
    clearInstrumentor();
    // getNumSections() and getTransactionActive() test for a missing translator and answer 0 and
    // false from here on.
    d_translator.reset();
    d_environment.reset();
    d_model_p = nullptr;
}

// ---- names

int DataSource::nextFreeId()
{
    // The fixed names hold their ids from the start; the counter passes
    // over them.
    // (`propertyName` flags an id that no name holds.)
    while (!d_translator->propertyName(d_nextNameId).second) {
        ++d_nextNameId;
    }
    // The counter moves past the id it hands out, so the same id is not offered again even before
    // a name is registered for it. If the counter is at 3 and ids 3 and 4 are held, the loop stops
    // at 5, 5 is returned and the counter becomes 6.
    return d_nextNameId++;
}

int DataSource::internName(std::string_view name)
{
    // Ids belong to the translator, not to one template: the same name used as a template name and
    // as a cell name, or in two sections, gives the same id.
    const std::pair<int, bool> known = d_translator->propertyId(name);
    if (!known.second) {  // the flag marks an unknown name
        return known.first;
    }
    const int id = nextFreeId();
    d_translator->registerPropertyName(name, id);
    return id;
}

// ---- template parsing

kyrma::ManagedPtr<tujg::RecordTemplateFactory> DataSource::makeTemplateFactory(
                                             kemd::ManagedDatum *result,
                                             zukp::ScriptObject *templateValue)
{
    typedef kyrma::ManagedPtr<tujg::RecordTemplateFactory> Factory;
    // The value must be an array of levels, each an array of objects with a single property, such
    // as [[{head: {a: 'x'}}], [{body: {b: {expr: 'c'}}}]] for two levels. A null object, which
    // stands for a value that was no script object, fails here too. On failure the returned
    // pointer is empty and `result` holds the error.
    if (!templateValue || templateValue->kind() != zukp::ScriptObject::e_ARRAY) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Array required for template argument!");
        return Factory();
    }
    // The factory, its templates and their expressions live no longer than
    // the translator that takes them, so they come from its pool; under
    // tagged accounting they stay on the source's allocator, where each
    // member is counted under its own tag.
    kyrma::Allocator *allocator =
        d_translator && !mefma::TaggedAllocatorUtil::isTaggingEnabled()
            ? d_translator->setupAllocator()
            : this->allocator();
    // An empty array gives zero levels, which is not an error here: the factory is returned
    // without cells.
    const int         numLevels = lengthOf(templateValue, allocator);
    kyrma::ManagedPtr<tujg::BasicRecordTemplateFactory> factory =
        kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            allocator, numLevels, d_environment->neighborhood().rootNamespaceId(),
            allocator, d_environment);
    // On the pool, the templates' expressions still share the programs of
    // their texts (compiled once for the process) instead of compiling them
    // again for each template.
    factory->setSharesPrograms(allocator != this->allocator());
    if (d_useGetColumnIndexFast) {
        factory->setUseGetColumnIndexFast(true);
    }
    if (!tukpi::NullInstrumentorUtil::isNull(d_instrumentor.get())) {
        factory->setInstrumentor(d_instrumentor.get());
    }
    for (int i = 0; i < numLevels; ++i) {
        kemd::ManagedDatum levelHolder(allocator);
        zukp::ScriptObject *level =
            objectOf(templateValue->getElement(i, &levelHolder), k_ARRAY);
        // The first bad level or template ends the parse, and the partly filled factory is
        // destroyed on return.
        if (!level) {
            zuku::CallUtil::setUnspecifiedError(
                result, "Array required for template[" + std::to_string(i) + "]");
            return Factory();
        }
        const int numTemplates = lengthOf(level, allocator);
        for (int j = 0; j < numTemplates; ++j) {
            kemd::ManagedDatum namedHolder(allocator);
            zukp::ScriptObject *named =
                objectOf(level->getElement(j, &namedHolder), k_PLAIN);
            // Holds the indices without the opening bracket, which the messages below supply: for
            // i = 1 and j = 0 it is "1][0]", and the text becomes "template[1][0]".
            const std::string position =
                std::to_string(i) + "][" + std::to_string(j) + "]";
            if (!named) {
                zuku::CallUtil::setUnspecifiedError(
                    result, "Object required for template[" + position + "!");
                return Factory();
            }
            tujg::RecordTemplateCellDefinition definition;
            if (0 != parseNamedTemplate(result, &definition, named)) {
                // The inner message is copied out before `result` is overwritten and becomes the
                // end of the new one. An undefined cell `price` in the first template gives
                // "template[0][0] is not valid: price cannot be undefined".
                const std::string message = errorMessage(*result);
                zuku::CallUtil::setUnspecifiedError(
                    result, "template[" + position + " is not valid: " + message);
                return Factory();
            }
            factory->addCell(i, definition);
        }
    }
    return Factory(std::move(factory));
}

int DataSource::parseNamedTemplate(kemd::ManagedDatum                 *result,
                                   tujg::RecordTemplateCellDefinition *output,
                                   zukp::ScriptObject                 *namedTemplate)
{
    // Names and values read here come from an arena that ends with this call, so whatever goes
    // into `output` must not point into it.
    kemma::LocalSequentialAllocator<7168> arena(allocator());
    std::pmr::vector<std::pmr::string>    names(&arena);
    kemd::ManagedDatum                    read(&arena);
    namedTemplate->fieldNames(&names, &read);
    // The single property's name is the template's name and its value holds the cells, so none or
    // several would leave the template without a clear name.
    if (names.size() != 1) {
        zuku::CallUtil::setUnspecifiedError(
            result, names.empty()
                        ? std::string("This object must have 1 property but it has none!")
                        : "This object must have 1 property but it has " +
                              std::to_string(names.size()) + "!");
        return -1;
    }
    const std::string_view name = names.front();
    kemd::ManagedDatum     cellsHolder(&arena);
    zukp::ScriptObject    *cells =
        objectOf(namedTemplate->getField(name, &cellsHolder), k_PLAIN);
    if (!cells) {
        zuku::CallUtil::setUnspecifiedError(
            result, "The '" + std::string(name) + "' property must be an object!");
        return -1;
    }
    // The name keeps its id even when a cell fails.
    const int id = internName(name);
    // Filled apart from `output`, which is assigned only when every cell has been parsed; a
    // failure leaves it as the caller passed it.
    PropertyDefinition::List list;
    if (0 != parseTemplateCells(result, &list, cells)) {
        return -1;
    }
    *output = tujg::RecordTemplateCellDefinition::plain(id, std::move(list));
    return 0;
}

int DataSource::parseTemplateCells(kemd::ManagedDatum       *result,
                                   PropertyDefinition::List *output,
                                   zukp::ScriptObject       *cells)
{
    kemma::LocalSequentialAllocator<7168> arena(allocator());
    std::pmr::vector<std::pmr::string>    names(&arena);
    kemd::ManagedDatum                    read(&arena);
    cells->fieldNames(&names, &read);
    for (const std::pmr::string &name : names) {
        kemd::ManagedDatum        valueHolder(&arena);
        const kemd::Datum        &value = cells->getField(name, &valueHolder);
        PropertyDefinition::Value cell;
        parseCellValue(&cell, result, value);
        // parseCellValue() returns nothing and reports only through `result`, so the datum's type
        // is the sign of failure. This relies on `result` holding no error when the parse begins.
        if (result->datum().type() == kemd::Datum::e_ERROR) {
            const std::string message = errorMessage(*result);
            // The messages of parseCellValue() start with a space or with ".expr", so the cell
            // name goes straight in front: "price.expr must be a string!".
            zuku::CallUtil::setUnspecifiedError(result, std::string(name) + message);
            return -1;
        }
        PropertyDefinition definition;
        // Reached only for a cell that parsed, so a failing cell does not register its own name,
        // while the names of the cells before it stay registered.
        definition.nameIndex = internName(name);
        definition.value     = std::move(cell);
        output->push_back(std::move(definition));
    }
    return 0;
}

void DataSource::parseCellValue(PropertyDefinition::Value *output,
                                kemd::ManagedDatum        *result,
                                const kemd::Datum         &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_INTEGER64:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_STRING:
      case kemd::Datum::e_BOOLEAN: {
        // The literal uses the source's allocator and not the caller's arena, because it goes into
        // a definition that is kept after the parse.
        PropertyDefinition::Literal literal{kemd::ManagedDatum(allocator())};
        literal.value.assign(value);
        *output = std::move(literal);
        return;
      }
      default:
        break;
    }
    // The remaining checks go from the particular to the general, so that each kind of bad value
    // gets its own message: undefined, a plain object with an unsuitable `expr`, another kind of
    // script object, and last whatever is left.
    if (zuku::DatumUtil::isUndefined(value)) {
        zuku::CallUtil::setUnspecifiedError(result, " cannot be undefined");
        return;
    }
    if (zukp::ScriptObject *object = objectOf(value, k_PLAIN)) {
        kemma::LocalSequentialAllocator<2048> arena(allocator());
        kemd::ManagedDatum                    holder(&arena);
        const kemd::Datum &expr = object->getField("expr", &holder);
        // A read that gives an error is reported as a missing property; any other value that is
        // not a string gets the shorter message in the last branch.
        if (expr.type() == kemd::Datum::e_ERROR) {
            zuku::CallUtil::setUnspecifiedError(
                result,
                " is an object and must have an 'expr' property that is a string!");
        }
        else if (expr.type() == kemd::Datum::e_STRING) {
            tujg::RecordTemplateExpressionDefinition expression;
            // The text is copied into a string of its own, since `expr` may rest on the arena that
            // ends with this block. Only the text is stored here; nothing in this method checks
            // that it is a valid expression.
            expression.text = std::string(expr.theString());
            *output         = std::move(expression);
        }
        else {
            zuku::CallUtil::setUnspecifiedError(result, ".expr must be a string!");
        }
        return;
    }
    // Reached by script objects that are not plain, such as arrays.
    if (objectOf(value, ~k_PLAIN)) {
        zuku::CallUtil::setUnspecifiedError(result, " must be an object!");
        return;
    }
    zuku::CallUtil::setUnspecifiedError(result, " has an invalid type!");
}

// ---- frames and checks

mejpi::CallFrame DataSource::call(const char *label, bool full) const
{
    // Full recording writes the arguments at level 3 as well.
    const int level = full && recordingLevel() == 3 ? 2 : recordingLevel();
    // Only level 3 is changed, to 2, and only for callers that pass `full`: inserting, appending
    // and removing a section. The other calls use the recording level as it is.
    return mejpi::CallFrame(level, debugSession(), nodeId(), label,
                            nyqt::FunctionType::e_FUNCTION, allocator());
}

void DataSource::checkSectionsNotInTransaction() const
{
    // Without a translator there are no sections to look at, and without a context nobody to
    // report to.
    if (!d_translator || !context()) {
        return;
    }
    for (const tujg::RecordTemplateTranslator::SectionEntry *entry :
         d_translator->sections()) {
        // The first pending section is enough: one report is made for the source, however many
        // sections are pending. The method returns nothing, so callers carry on with their work
        // after a report.
        if (entry->pending) {
            kemma::LocalSequentialAllocator<512> arena(allocator());
            std::pmr::string                     text(&arena);
            meji::TransactionErrorUtil::formatObjectMessage(
                &text, *this, name(), k_OBJECT_TYPE, context(), allocator());
            context()->reportError(text);
            return;
        }
    }
}

void DataSource::checkTableNotInTransaction(const mejgc::Table &table) const
{
    if (!context()) {
        return;
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    std::pmr::string                     text(&arena);
    meji::TransactionErrorUtil::formatTableMessage(
        &text, name(), k_OBJECT_TYPE, table, context(), allocator());
    // An empty text means that there was nothing to report about the table. As with the sections,
    // a report does not stop the caller.
    if (!text.empty()) {
        context()->reportError(text);
    }
}

void DataSource::startNamedCall(mejpi::CallFrame *frame,
                                std::string_view  name) const
{
    // The common opening of calls whose only argument is a name; the argument is written before
    // the check, so it precedes any error the check reports.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeString("name", name);
    }
    checkSectionsNotInTransaction();
}

void DataSource::writeTemplate(mejpi::CallFrame  *frame,
                               const kemd::Datum &value) const
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writeDatum("template", value);
    }
}

mejgc::Table *DataSource::sectionTable(std::string_view name) const
{
    // Gives null for a name that no section has. The map is keyed by strings, so the view is
    // copied for the lookup.
    auto it = d_sectionTables.find(std::string(name));
    return it == d_sectionTables.end() ? nullptr : it->second;
}

bool DataSource::isTableInUse(const mejgc::Table *table) const
{
    // Compares addresses over all sections, because the map is keyed by section name and several
    // sections may share one table.
    for (const auto &entry : d_sectionTables) {
        if (entry.second == table) {
            return true;
        }
    }
    return false;
}

// ---- script members

kyrma::ManagedPtr<tujg::RecordTemplateFactory>
DataSource::readTemplate(kemd::ManagedDatum *result,
                         mejpi::CallFrame   *frame,
                         std::string_view    name,
                         const kemd::Datum  &templateValue)
{
    // The arguments are written before the template is parsed, so a call with a bad template is
    // recorded with the value that it was given.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeString("name", name);
    }
    writeTemplate(frame, templateValue);
    checkSectionsNotInTransaction();
    // Any kind of script object is let through, and anything else becomes null, so that
    // makeTemplateFactory() makes the array check and sets the error in one place.
    return makeTemplateFactory(result, objectOf(templateValue, ~0u));
}

void DataSource::addTemplate(kemd::ManagedDatum *result,
                             std::string_view    name,
                             const kemd::Datum  &templateValue)
{
    putTemplate(result, false, name, templateValue);
}

void DataSource::replaceTemplate(kemd::ManagedDatum *result,
                                 std::string_view    name,
                                 const kemd::Datum  &templateValue)
{
    putTemplate(result, true, name, templateValue);
}

void DataSource::putTemplate(kemd::ManagedDatum *result,
                             bool                replace,
                             std::string_view    name,
                             const kemd::Datum  &templateValue)
{
    mejpi::CallFrame frame = call(replace ? "replaceTemplate" : "addTemplate");
    kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory =
        readTemplate(result, &frame, name, templateValue);
    // `result` already holds the parse error, and the translator's templates have not been
    // touched.
    if (!factory) {
        return;
    }
    if (!replace) {
        // A name in use keeps its template; the new one is dropped silently.
        d_translator->addTemplate(std::string(name), &factory);
    }
    else if (0 != d_translator->replaceTemplate(std::string(name), &factory)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "template '" + std::string(name) + "' doesn't exist!");
    }
}

void DataSource::removeTemplate(kemd::ManagedDatum *result, std::string_view name)
{
    mejpi::CallFrame frame = call("removeTemplate");
    startNamedCall(&frame, name);
    if (0 != d_translator->removeTemplate(std::string(name))) {
        zuku::CallUtil::setUnspecifiedError(
            result, "template '" + std::string(name) + "' doesn't exist!");
    }
}

bool DataSource::hasTemplate(std::string_view name)
{
    mejpi::CallFrame frame = call("hasTemplate");
    startNamedCall(&frame, name);
    return d_translator->hasTemplate(std::string(name));
}

void DataSource::insertSection(kemd::ManagedDatum *result,
                               int                 index,
                               std::string_view    name,
                               const kemd::Datum  &tableValue,
                               std::string_view    selector,
                               const kemd::Datum  &templateValue)
{
    putSection(result, false, index, name, tableValue, selector, templateValue);
}

void DataSource::putSection(kemd::ManagedDatum *result,
                            bool                append,
                            int                 index,
                            std::string_view    name,
                            const kemd::Datum  &tableValue,
                            std::string_view    selector,
                            const kemd::Datum  &templateValue)
{
    // The table is read before the frame opens, so a call without a usable table ends here and
    // leaves no record.
    mejgc::Table *table = ViewFrame::readTable(result, tableValue);
    if (!table) {
        return;
    }
    if (append) {
        // The index passed in for appending is only a filler; the end position is taken from the
        // translator.
        index = d_translator->numSections();
    }
    mejpi::CallFrame frame = call(append ? "appendSection" : "insertSection", true);
    // The index is recorded only when the script gave one; for an append it was worked out above
    // and is not part of the call.
    if (tukp::InstrumentorArguments *arguments = frame.arguments();
        arguments && !append) {
        arguments->writer()->writeInt("index", index);
    }
    startSection(&frame, name, *table, selector, templateValue);
    // An index equal to the number of sections is allowed and means the end: with two sections 0,
    // 1 and 2 are valid. The test comes after startSection(), so a call with a bad index is still
    // recorded with its arguments.
    if (!append && (index < 0 || index > d_translator->numSections())) {
        zuku::CallUtil::setUnspecifiedError(
            result, "index (" + std::to_string(index) + ") out of bounds!");
        return;
    }
    addSection(result, index, append, name, table, selector, templateValue);
}

void DataSource::startSection(mejpi::CallFrame   *frame,
                              std::string_view    name,
                              const mejgc::Table &table,
                              std::string_view    selector,
                              const kemd::Datum  &templateValue) const
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        // For an insertion these follow the index that putSection() has already written, so this
        // order fixes how the recorded call reads.
        arguments->writer()->writeString("name", name);
        arguments->writer()->writeInt("tableId", table.nodeId());
        arguments->writer()->writeString("selector", selector);
    }
    writeTemplate(frame, templateValue);
    checkSectionsNotInTransaction();
    // Checked apart from the source's own sections, because the new table is not one of them yet
    // or may be in use elsewhere.
    checkTableNotInTransaction(table);
}

bool DataSource::addSection(kemd::ManagedDatum *result,
                            int                 index,
                            bool                append,
                            std::string_view    name,
                            mejgc::Table       *table,
                            std::string_view    selector,
                            const kemd::Datum  &templateValue)
{
    const std::string key(name);
    // Names must be unique because removal and the table lookup find a section by name alone.
    // Testing this first avoids building a selector and a factory for a section that cannot be
    // added.
    if (d_sectionTables.count(key)) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "section, '" + key + "', already exists!");
        return false;
    }
    kyrma::Allocator *allocator = this->allocator();
    tujg::RecordTemplateTranslator::Selectors selectors;
    // The translator takes a list of selectors; a section made here has exactly one, built from
    // the selector text.
    selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
        allocator, selector, d_environment,
        d_environment->neighborhood().rootNamespaceId(), allocator));
    kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory =
        makeTemplateFactory(result, objectOf(templateValue, ~0u));
    // The template is parsed before the translator's sections change, so a bad one leaves the
    // sections, names and links as they were. Names registered during the parse stay.
    if (!factory) {
        return false;
    }
    d_translator->setUseGetColumnIndexFast(d_useGetColumnIndexFast);
    // Appending goes at the translator's own end, so its answer is not
    // checked; an insertion's index was checked against an older count.
    if (0 != d_translator->insertSection(index, std::move(factory),
                                         std::move(selectors),
                                         ViewFrame::baseTable(table, allocator))
        && !append) {
        zuku::CallUtil::setUnspecifiedError(
            result, "index (" + std::to_string(index) + ") out of bounds!");
        return false;
    }
    // Has to be asked before the new entry goes into the map; afterwards the answer would be true
    // for every table and none would be linked. With sections `a` and `b` over one table, only the
    // first to be added links it.
    const bool linked = isTableInUse(table);
    if (append) {
        d_sectionNames.push_back(key);
    }
    else {
        // The name goes to the same position as the section in the translator. Inserting `c` at 1
        // into `a`, `b` gives `a`, `c`, `b`, so a later removal of `b` uses position 2.
        d_sectionNames.insert(d_sectionNames.begin() + index, key);
    }
    if (context() && !linked) {
        context()->link(table->nodeId(), nodeId());
    }
    d_sectionTables.emplace(key, table);
    return true;
}

void DataSource::appendSection(kemd::ManagedDatum *result,
                               std::string_view    name,
                               const kemd::Datum  &tableValue,
                               std::string_view    selector,
                               const kemd::Datum  &templateValue)
{
    putSection(result, true, -1, name, tableValue, selector, templateValue);
}

void DataSource::removeSection(kemd::ManagedDatum *result, std::string_view name)
{
    mejpi::CallFrame frame = call("removeSection", true);
    startNamedCall(&frame, name);
    int position = -1;
    for (std::size_t i = 0; i < d_sectionNames.size(); ++i) {
        // addSection() refuses a name in use, so the first match is the only one.
        if (d_sectionNames[i] == name) {
            position = int(i);
            break;
        }
    }
    if (position < 0) {
        zuku::CallUtil::setUnspecifiedError(
            result, "section, '" + std::string(name) + "', does not exist!");
        return;
    }
    // The position found in the name list serves as the translator's index, which holds only while
    // both keep the same order.
    d_translator->removeSection(position);
    auto it = d_sectionTables.find(std::string(name));
    // The table is read out before its entry is erased, since unlinking below still needs it.
    mejgc::Table *table = it == d_sectionTables.end() ? nullptr : it->second;
    if (it != d_sectionTables.end()) {
        d_sectionTables.erase(it);
    }
    // Linking is not counted: the first removal over a table unlinks it.
    if (table && context()) {
        context()->unlink(table->nodeId(), nodeId());
    }
    // After this the later sections have moved down by one both here and in the translator:
    // removing `b` from `a`, `b`, `c` leaves `c` at position 1.
    d_sectionNames.erase(d_sectionNames.begin() + position);
}

void DataSource::useGetColumnIndexFast()
{
    mejpi::CallFrame frame = call("useGetColumnIndexFast");
    // This goes one way: nothing in the class sets the flag back. It is remembered for factories
    // made later and passed to the translator at once; factories made earlier are not touched
    // here.
    d_useGetColumnIndexFast = true;
    if (d_translator) {
        d_translator->setUseGetColumnIndexFast(true);
    }
}

int DataSource::getNumSections()
{
    mejpi::CallFrame frame = call("getNumSections");
    // Even plain reads make this check, so asking for the count while a section is pending
    // produces a report, and the count is still returned.
    checkSectionsNotInTransaction();
    return d_translator ? d_translator->numSections() : 0;
}

bool DataSource::getTransactionActive()
{
    mejpi::CallFrame frame = call("getTransactionActive");
    checkSectionsNotInTransaction();
    return d_translator && d_translator->isTransactionActive();
}

void DataSource::setTransactionActive(bool active)
{
    if (active) {
        // No frame is opened here, so setting the property is recorded as the begin or end call it
        // leads to.
        beginTransaction();
    }
    else {
        endTransaction();
    }
}

void DataSource::beginTransaction()
{
    // The check runs before the frame opens, so a report about pending sections comes ahead of the
    // recorded begin.
    checkSectionsNotInTransaction();
    mejpi::CallFrame frame =
        recordCall("beginTransaction", nyqt::FunctionType::e_TRANSACT_BEGIN);
    if (d_translator) {
        d_translator->beginTransaction();
    }
}

void DataSource::endTransaction()
{
    checkSectionsNotInTransaction();
    mejpi::CallFrame frame =
        recordCall("endTransaction", nyqt::FunctionType::e_TRANSACT_END);
    if (d_translator) {
        // The frame is still open here, so whatever the translator does to end its transaction
        // happens within the recorded call.
        d_translator->endTransaction();
    }
}

}  // namespace mejx
