/*
 * Builds a grouped and summarised table view from a script configuration and passes expand and
 * collapse calls on to the transformer behind it. The constructor runs buildTransformer(), which
 * reads the root selector, the group templates and the extra columns, and then hands the finished
 * transformer to setTable(). Faults found by the parse functions are put in a shared `error`
 * datum, while readers throw conversion exceptions; the constructor turns the first kind into the
 * second. `d_transformer_p` merely observes the installed table and is null after releaseTable(),
 * so the expansion methods test it before use.
 */
#include <mejx_aggregationview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <mejgc_environmentfactory.h>

#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_depthoverrideoperation.h>
#include <tuzg_equivalencesummaryoperation.h>
#include <tuzg_expressionbucketizer.h>
#include <tuzg_expressionoverrideoperation.h>
#include <tuzg_expressionsummaryoperation.h>
#include <tuzg_keysummaryoperation.h>
#include <tuzg_literaloverrideoperation.h>
#include <tuzg_literalsummaryoperation.h>
#include <tuzg_standardsummaryoperation.h>
#include <tuzg_togglesummaryoperation.h>
#include <tuzg_uniqueidsummaryoperation.h>
#include <tuzg_weightedavgsummaryoperation.h>

#include <tuzz_lumoenvironment.h>

#include <tukx_storagetabletransformer.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <ryhqiv_neighborhood.h>

#include <meft_objectpath.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <string>
#include <utility>

namespace mejx {
namespace {

KIVL_LOG_SET_CATEGORY("mejx.AggregationView");

typedef mejpi::TableAdapters Adapters;
typedef zuku::Reader         Reader;

// Null is a type of its own and does not count as undefined: an optional property set to null is
// not treated as absent but goes on to the type check or conversion that follows.
bool isUndefined(const Reader &reader)
{
    return reader.type() == Reader::e_UNDEFINED;
}

bool isObject(const Reader &reader)
{
    return reader.type() == Reader::e_MAP;
}

// A column is given by name or by index. A number that the reader classes as a double is refused,
// as is null or a missing value.
bool isColumnValue(const Reader &reader)
{
    return reader.type() == Reader::e_STRING || reader.type() == Reader::e_INT;
}

// Parse functions that return nothing, or a plain value, report through the datum alone, so their
// callers must ask here before they use the outcome.
bool hasError(const kemd::ManagedDatum &error)
{
    return error.datum().type() == kemd::Datum::e_ERROR;
}

// Logs the message as well as storing it. The explicit length in the format is needed because a
// string view need not end in a null character.
void setError(kemd::ManagedDatum *error, std::string_view message)
{
    KIVL_LOGF_ERROR("aggregation view configuration: %.*s",
                    int(message.size()), message.data());
    zuku::CallUtil::setUnspecifiedError(error, message);
}

// Without an environment factory there is no environment, and the namespace id is then 0.
int namespaceOf(const std::shared_ptr<tuzz::LumoEnvironment> &environment)
{
    return environment ? environment->neighborhood().rootNamespaceId() : 0;
}

// The operation name and argument of a cell's or override's "value": a
// string names the operation and takes `column` as argument; an object
// has exactly one property.  False with the error set otherwise.
struct OperationChoice {
    std::string          d_name;
    // Empty until readOperation() succeeds; dereference it only after that call has returned true.
    std::optional<Reader> d_argument;
    // Tells "depth" given as a string from {"depth": ...}. Some operations are accepted in one of
    // the two forms only.
    bool                 d_isString = false;
};

// Scratch storage of the parse: reads of one header or footer row, and of
// one of its cells or one override, come from a stack buffer of SIZE bytes
// (the view's allocator beyond it) released when `read` returns.  A reader
// error raised inside leaves as a copy that does not point into it.
template <std::size_t SIZE, class READ>
void withScratch(kyrma::Allocator *fallback, READ &&read)
{
    // Declared outside the `try`, so the buffer is still alive in the handler below while the
    // exception is copied.
    kemma::LocalSequentialAllocator<SIZE> scratch(fallback);
    try {
        // Whatever `read` allocates from the scratch is gone when this function returns. Results
        // that must last have to be put in objects declared outside, built with another allocator.
        read(&scratch);
    }
    catch (const zukt::ConversionException &exception) {
        // Throws a new copy on purpose. A bare `throw;` would pass on the original, whose text may
        // lie in the buffer that unwinding is about to destroy.
        throw zukt::ConversionException(exception);
    }
}

// The two buffers nest: a header or footer cell is read inside the read of its row, which takes
// 1024 + 6144 bytes, or 7 KiB, of stack at once. An override uses the cell size alone.
const std::size_t k_ROW_SCRATCH  = 1024;
const std::size_t k_CELL_SCRATCH = 6144;

// Splits a "value" into operation name and argument. For column 2, the string "depth" gives the
// name "depth" and the reader of column 2 as argument; {"expr": "x"} gives the name "expr" and the
// reader of "x". Whether the name is known is left to the caller.
bool readOperation(kemd::ManagedDatum *error,
                   OperationChoice      *choice,
                   const Reader       &value,
                   const Reader       &column)
{
    if (isUndefined(value)) {
        setError(error, "cell.value: must be specified!");
        return false;
    }
    if (isObject(value)) {
        // The names are stored with the allocator of the reader, so inside a cell they use the
        // scratch buffer too.
        std::pmr::vector<std::pmr::string> names(value.allocator());
        value.propertyNames(&names);
        // An empty object fails here as well, with the same message as one that has two or more
        // properties.
        if (names.size() != 1) {
            setError(error, "cell.value: must have only 1 property!");
            return false;
        }
        // Copied into a string of its own, since `names` ends with this block.
        choice->d_name.assign(names[0]);
        choice->d_argument.emplace(value.property(names[0]));
        return true;
    }
    if (value.type() == Reader::e_STRING) {
        choice->d_name.assign(value.asString());
        // The string form has no argument of its own, so the operation works on the column in
        // which its result is shown.
        choice->d_argument.emplace(column);
        choice->d_isString = true;
        return true;
    }
    setError(error, "cell.value: must be either an <Object> or <String>!");
    return false;
}

// Returns the concrete operation as a pointer to its base class, so that the branches of
// parseSummaryCell() can fill one variable. The first allocator is for creating the object; an
// operation that needs one for its own contents gets it again among `arguments`.
template <class OPERATION, class... ARGS>
kyrma::ManagedPtr<tuzg::SummaryOperation> makeSummary(kyrma::Allocator *allocator,
                                                      ARGS &&...arguments)
{
    return kyrma::ManagedPtr<tuzg::SummaryOperation>(
        kyrma::ManagedPtrUtil::make<OPERATION>(allocator,
                                               std::forward<ARGS>(arguments)...));
}

// The counterpart for column overrides, which have a different base class from the summaries.
template <class OPERATION, class... ARGS>
kyrma::ManagedPtr<tuzg::OverrideOperation> makeOverride(kyrma::Allocator *allocator,
                                                        ARGS &&...arguments)
{
    return kyrma::ManagedPtr<tuzg::OverrideOperation>(
        kyrma::ManagedPtrUtil::make<OPERATION>(allocator,
                                               std::forward<ARGS>(arguments)...));
}

}  // namespace

// Ends with a table installed or leaves by an exception; there is no half-configured view for the
// caller to handle. `environments` may be null, in which case the parts are built without an
// environment.
AggregationView::AggregationView(zukp::Engine              *engine,
                                 mejgc::Context            *context,
                                 mejgc::Model              *model,
                                 std::string_view           name,
                                 mejgc::Table              *base,
                                 zukp::ScriptObject        *configuration,
                                 mejgc::EnvironmentFactory *environments,
                                 kyrma::Allocator          *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
, d_environments_p(environments)
{
    initRecording();
    // A missing base is written as node id 0. The arguments are written before anything is
    // checked, so a construction that is refused below has already handed them over.
    ViewConstructionFrame frame(
        *this, k_TYPE_NAME,
        {ViewConstructionFrame::Argument::integer(
            "tableId", base ? base->nodeId() : 0)});
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeScriptObject("configuration", configuration);
    }
    // The base is checked before the configuration is looked at, so a fault there comes ahead of a
    // configuration fault.
    ViewFrame::checkBases(*this, {base});
    kemd::ManagedDatum error(allocator());
    // Readers never free: their copies live in an arena of the call.
    kemma::LocalSequentialAllocator<4096> arena(allocator());
    bool                                  built = false;
    try {
        // Inside the `try` because creating the reader, like reading from it, may raise a
        // conversion error.
        const Reader reader(&arena, configuration);
        built = buildTransformer(&error, base, reader);
    }
    catch (const zukt::ConversionException &exception) {
        // The reader's error lives in the arena: the copy that leaves
        // holds its text and path in the default allocator.
        throw zukt::ConversionException(exception);
    }
    if (!built) {
        // Stays empty if the parse failed without storing an error. Otherwise it views text inside
        // `error`, which therefore has to live until the raise below.
        std::string_view message;
        if (hasError(error)) {
            message = error.datum().theError().message();
        }
        // Faults set with setError() carry no path of their own, so they are reported at the root.
        // Faults raised by a reader keep their own path and never reach this point.
        const meft::ObjectPath root("<root>");
        zukt::ConversionException::raise(&root, 1, message, allocator());
    }
}

AggregationView::~AggregationView() = default;

// Adds the expansion methods to the inherited ones. The two path methods take a result datum for
// their errors; the two node methods have none and so report nothing through a result.
void AggregationView::blueprint(zukt::Blueprint *blueprint)
{
    typedef AggregationView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("setNodeExpanded", Adapters::bindMethod(&V::setNodeExpanded));
    blueprint->addMethod("toggleNodeExpanded",
                         Adapters::bindMethod(&V::toggleNodeExpanded));
    blueprint->addMethod("setPathExpanded", Adapters::bindMethod(&V::setPathExpanded));
    blueprint->addMethod("togglePathExpanded",
                         Adapters::bindMethod(&V::togglePathExpanded));
}

// Each call asks the factory for another environment. The transformer, each group template and
// each expression selector make their own call and do not share the result with one another.
std::shared_ptr<tuzz::LumoEnvironment> AggregationView::newEnvironment()
{
    if (!d_environments_p) {
        return nullptr;
    }
    return kyrma::SharedPtrUtil::toShared(
        d_environments_p->createEnvironment(allocator()), allocator());
}

// ---------------------------------------------------------------------------
//                              the configuration
// ---------------------------------------------------------------------------

bool AggregationView::buildTransformer(kemd::ManagedDatum *error,
                                       mejgc::Table       *base,
                                       const Reader       &configuration)
{
    // The order of the steps decides which fault a faulty configuration reports: root selector and
    // order first, then the group templates, then the columns.
    const Reader rootSelector = configuration.property("rootSelector");
    if (isUndefined(rootSelector)) {
        setError(error, "'rootSelector' must be specified!");
        return false;
    }
    // One check serves this line and the next, so the order is read even when the selector has
    // failed. If that reading throws, the exception is reported in place of the pending selector
    // error.
    BucketizerPtr root      = parseSelector(error, rootSelector, true);
    const int     rootOrder = parseSubgroupOrder(error, configuration);
    if (hasError(*error)) {
        return false;
    }
    // The templates are parsed in full before a transformer exists, so a fault in one of them
    // leaves `d_transformer_p` and the view's table untouched.
    std::vector<GroupTemplate> templates;
    parseGroupTemplates(error, configuration, &templates);
    if (hasError(*error)) {
        return false;
    }
    kyrma::ManagedPtr<tukp::Table> table = ViewFrame::baseTable(base, allocator());
    // Passed by address because parseColumns() may replace the table with one that wraps it and
    // has more columns.
    if (!parseColumns(error, &table, configuration)) {
        return false;
    }
    std::shared_ptr<tuzz::LumoEnvironment> environment = newEnvironment();
    // `root` is given away here and is empty afterwards. The namespace id belongs to the same
    // environment that is passed as the last argument, so the two must stay together.
    kyrma::ManagedPtr<tuzx::AggregationTableTransformer> transformer =
        kyrma::ManagedPtrUtil::make<tuzx::AggregationTableTransformer>(
            allocator(), namespaceOf(environment), rootOrder, false, allocator(),
            std::move(root), environment);
    for (GroupTemplate &entry : templates) {
        // Takes the descriptor out of its entry; `templates` holds spent entries once the loop is
        // over.
        kyrma::ManagedPtr<tuzg::BucketDescriptor> descriptor(
            std::move(entry.d_descriptor));
        // Tests whether a name was given, not whether it has text: a template with the name ""
        // still takes the overload with a name.
        if (entry.d_name) {
            transformer->addTemplate(entry.d_id, *entry.d_name, std::move(descriptor));
        }
        else {
            transformer->addTemplate(entry.d_id, std::move(descriptor));
        }
    }
    // The templates are added before the base table arrives, so they are in place for whatever the
    // transformer does with its rows.
    transformer->setBaseTable(kyrma::SharedPtrUtil::toShared(std::move(table),
                                                             allocator()));
    // Must be taken before the move on the next line, which leaves `transformer` empty. From then
    // on the pointer is valid for as long as the view keeps that table.
    d_transformer_p = transformer.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(transformer)));
    // Reached only after the whole configuration has been accepted, so a refused one adds no base
    // to the view.
    ViewFrame::addBases(this, {base});
    return true;
}

// Accepts a grouping by column or by expression. "groupByColumn" is tested first, so when it is
// present "groupBy" and "groupTemplateId" are not read. An empty pointer comes with the error set;
// some faults are thrown instead, so callers must expect both.
AggregationView::BucketizerPtr AggregationView::parseSelector(
                                                 kemd::ManagedDatum *error,
                                                 const Reader       &selector,
                                                 bool                isRoot)
{
    if (!isObject(selector)) {
        setError(error, isRoot ? "rootSelector must be an <Object>!"
                               : "subgroupSelector must be an <Object>!");
        return BucketizerPtr();
    }
    if (selector.hasProperty("groupByColumn")) {
        const Reader column = selector.property("groupByColumn");
        // Raised at once instead of stored, which keeps the path of the offending property; an
        // error stored with setError() would be reported at the root.
        if (!isObject(column)) {
            std::string message("Expected: ");
            message.append(Reader::typeName(Reader::e_MAP));
            message.append(" but received: ");
            message.append(Reader::typeName(column.type()));
            zukt::ConversionException::raise(column.path(), 1, message,
                                             column.allocator());
        }
        const Reader index = column.property("index");
        const Reader name  = column.property("name");
        // Not checked here: when it is missing, its undefined value is what the bucketizer
        // receives.
        const Reader defaultTemplate = column.property("defaultTemplate");
        kyrma::ManagedPtr<tuzg::ColumnBucketizer> bucketizer;
        if (!isUndefined(index) && !isUndefined(name)) {
            // Read in a statement of its own because C++ does not fix the order in which arguments
            // are evaluated. This way a bad index is always reported before a bad name.
            const int i = index.asInt();
            bucketizer  = kyrma::ManagedPtrUtil::make<tuzg::ColumnBucketizer>(
                allocator(), i, name.asString(), defaultTemplate.value(), allocator());
        }
        else if (!isUndefined(index)) {
            bucketizer = kyrma::ManagedPtrUtil::make<tuzg::ColumnBucketizer>(
                allocator(), index.asInt(), defaultTemplate.value(), allocator());
        }
        else if (!isUndefined(name)) {
            bucketizer = kyrma::ManagedPtrUtil::make<tuzg::ColumnBucketizer>(
                allocator(), name.asString(), defaultTemplate.value(), allocator());
        }
        else {
            // An empty object ends up here, and so does one with nothing but "defaultTemplate".
            setError(error, "Either 'name' or 'index' for column is required");
            return BucketizerPtr();
        }
        // Optional pairs of a group value and a template id: {"value": "A", "id": 2} registers id
        // 2 for the value "A". An empty list adds nothing.
        const Reader special = column.property("specialTemplates");
        if (!isUndefined(special)) {
            const int count = special.length();
            for (int i = 0; i < count; ++i) {
                const Reader entry = special.element(i);
                bucketizer->addSpecialTemplate(entry.property("value").value(),
                                               entry.property("id").asInt());
            }
        }
        return BucketizerPtr(std::move(bucketizer));
    }
    // Both properties are needed, and a missing one is left to the string conversion to refuse.
    // The template id is a string in this form, whereas the special templates above use an
    // integer.
    const std::string groupBy(selector.property("groupBy").asString());
    const std::string templateId(selector.property("groupTemplateId").asString());
    std::shared_ptr<tuzz::LumoEnvironment> environment = newEnvironment();
    return BucketizerPtr(kyrma::ManagedPtrUtil::make<tuzg::ExpressionBucketizer>(
        allocator(), groupBy, templateId, namespaceOf(environment), allocator(),
        environment));
}

// Returns 0 for a missing order and also for a bad one, so the result means nothing until
// hasError() has been asked. Accepted values are 0 and 1; 2 or -1 sets the error.
int AggregationView::parseSubgroupOrder(kemd::ManagedDatum *error,
                                        const Reader       &object)
{
    const Reader order = object.property("subgroupOrder");
    if (isUndefined(order)) {
        return 0;
    }
    const int value = order.asInt();
    if (value < 0 || value > 1) {
        setError(error, "subgroupOrder is not a valid value");
        return 0;
    }
    return value;
}

// Appends one entry for each element and stops at the first fault it checks for, leaving the
// earlier entries in `templates`; the caller drops them. A missing list is valid and gives no
// templates.
void AggregationView::parseGroupTemplates(kemd::ManagedDatum         *error,
                                          const Reader               &configuration,
                                          std::vector<GroupTemplate> *templates)
{
    const Reader list = configuration.property("groupTemplates");
    if (isUndefined(list)) {
        return;
    }
    if (list.type() != Reader::e_ARRAY) {
        setError(error, "'groupTemplates' must be an <Array>!");
        return;
    }
    const int count = list.length();
    templates->reserve(std::size_t(count));
    for (int t = 0; t < count; ++t) {
        const Reader element = list.element(t);
        const Reader idValue = element.property("id");
        const Reader expand  = element.property("expandByDefault");
        // The flag is stored the other way round: "expandByDefault": false gives `collapsed` true,
        // and a missing property means expanded.
        const bool   collapsed = isUndefined(expand) ? false : !expand.asBool();
        const Reader onCollapse = element.property("numHeaderRowsOnCollapse");
        const int    headerRowsOnCollapse =
            isUndefined(onCollapse) ? 1 : onCollapse.asInt();
        // Applies to templates without headers as well, although the number is not used for them:
        // a 0 is refused either way.
        if (headerRowsOnCollapse < 1) {
            setError(error, "'numHeaderRowsOnCollapse' must be >= 1");
            return;
        }
        const Reader headers = element.property("headers");
        if (!isUndefined(headers) && headers.type() != Reader::e_ARRAY) {
            setError(error, "'headers' must be an <Array>!");
            return;
        }
        // Missing headers count as zero rows. That keeps parseAggregateRows() below from touching
        // the undefined reader.
        const int numHeaders = isUndefined(headers) ? 0 : headers.length();
        const int order      = parseSubgroupOrder(error, element);
        if (hasError(*error)) {
            return;
        }
        std::shared_ptr<tuzz::LumoEnvironment> environment = newEnvironment();
        // Without header rows there is nothing to keep on collapse, so the default of 1 becomes 0.
        // The number is not cut to the rows present: two headers with a setting of 3 pass on 3.
        const int    rowsOnCollapse = numHeaders > 0 ? headerRowsOnCollapse : 0;
        const Reader subgroup       = element.property("subgroupSelector");
        kyrma::ManagedPtr<tuzg::BasicBucketDescriptor> descriptor;
        if (isUndefined(subgroup)) {
            descriptor = kyrma::ManagedPtrUtil::make<tuzg::BasicBucketDescriptor>(
                allocator(), namespaceOf(environment), collapsed, rowsOnCollapse,
                order, allocator(), environment);
        }
        else {
            // A selector error stays pending; the template goes on to its
            // next check.
            BucketizerPtr bucketizer = parseSelector(error, subgroup, false);
            // After a selector error `bucketizer` is empty, yet the descriptor is still built. The
            // error is found after the first row, after the overrides, at the next template or at
            // the latest by buildTransformer(), so such a descriptor never gets into a
            // transformer.
            descriptor = kyrma::ManagedPtrUtil::make<tuzg::BasicBucketDescriptor>(
                allocator(), std::move(bucketizer), namespaceOf(environment),
                collapsed, rowsOnCollapse, order, allocator(), environment);
        }
        // Numbers the cells of the whole template, headers and footers together. With two header
        // rows of three cells each, these get 0 to 5 and the first footer cell gets 6. Starting
        // again at the footers would point their cells at the summaries of the headers.
        int counter = 0;
        if (!parseAggregateRows(error, descriptor.get(), &counter, headers,
                                numHeaders, false)) {
            return;
        }
        // The type of the footers is checked only now, so a faulty header row is reported before a
        // wrong "footers" type.
        const Reader footers = element.property("footers");
        if (!isUndefined(footers)) {
            if (footers.type() != Reader::e_ARRAY) {
                setError(error, "'footers' must be an <Array>!");
                return;
            }
            if (!parseAggregateRows(error, descriptor.get(), &counter, footers,
                                    footers.length(), true)) {
                return;
            }
        }
        const Reader overrides = element.property("columnOverrides");
        if (!isUndefined(overrides)) {
            parseColumnOverrides(error, descriptor.get(), overrides);
            // The call above returns nothing, so this is how its failure is noticed.
            if (hasError(*error)) {
                return;
            }
        }
        // The entry goes in with the id 0 and no name; both are filled in through back() right
        // after.
        templates->push_back(GroupTemplate{std::move(descriptor), 0, std::nullopt});
        // The id is read after the rows: a row's fault comes first.
        templates->back().d_id = idValue.asInt();
        const Reader name      = element.property("name");
        if (!isUndefined(name)) {
            templates->back().d_name.emplace(name.asString());
        }
    }
}

// `count` is passed separately because `rows` may be undefined, in which case the count is 0 and
// no element is read. The descriptor keeps the rows in the order of the list.
bool AggregationView::parseAggregateRows(kemd::ManagedDatum          *error,
                                         tuzg::BasicBucketDescriptor *descriptor,
                                         int                         *counter,
                                         const zuku::Reader          &rows,
                                         int                          count,
                                         bool                         footers)
{
    for (int i = 0; i < count; ++i) {
        // Lives outside the scratch buffer and is added only when complete. After a fault the row
        // is dropped, but summaries of its earlier cells are already in the descriptor, which is
        // then of no further use.
        tuzg::AggregateRowDescriptor row;
        withScratch<k_ROW_SCRATCH>(allocator(), [&](kyrma::Allocator *scratch) {
            parseAggregateRow(error, descriptor, &row, counter,
                              rows.element(i, scratch));
        });
        // Also catches an error that was pending before this row, such as one from the subgroup
        // selector.
        if (hasError(*error)) {
            return false;
        }
        if (footers) {
            descriptor->addFooterRow(row);
        }
        else {
            descriptor->addHeaderRow(row);
        }
    }
    return true;
}

// Fills `row` from left to right and stops at the first bad cell. An empty array is valid and
// gives a row without cells.
void AggregationView::parseAggregateRow(kemd::ManagedDatum           *error,
                                        tuzg::BasicBucketDescriptor  *descriptor,
                                        tuzg::AggregateRowDescriptor *row,
                                        int                          *counter,
                                        const Reader                 &element)
{
    if (element.type() != Reader::e_ARRAY) {
        setError(error, "'AggregateRow' must be an <Array>!");
        return;
    }
    const int count = element.length();
    for (int c = 0; c < count; ++c) {
        bool parsed = false;
        // Each cell gets a fresh buffer that is released before the next one starts, so the
        // scratch needed does not grow with the length of the row.
        withScratch<k_CELL_SCRATCH>(allocator(), [&](kyrma::Allocator *scratch) {
            parsed = parseSummaryCell(error, descriptor, row, counter,
                                      element.element(c, scratch));
        });
        if (!parsed) {
            return;
        }
    }
}

// Turns one cell into a summary operation in the descriptor and a cell in `row` that refers to it
// by number. A successful call adds one of each and raises the counter by one, which keeps the
// numbers in step with the order of the summaries; a failed call adds neither.
bool AggregationView::parseSummaryCell(kemd::ManagedDatum           *error,
                                       tuzg::BasicBucketDescriptor  *descriptor,
                                       tuzg::AggregateRowDescriptor *row,
                                       int                          *counter,
                                       const Reader                 &cell)
{
    kyrma::Allocator *allocator = this->allocator();
    const Reader column = cell.property("column");
    if (!isColumnValue(column)) {
        setError(error, "'cell.column': must be an <Integer> or <String>!");
        return false;
    }
    // Needed twice: an expression operation receives it, and at the end it decides how the summary
    // is added.
    const Reader nameValue = cell.property("name");
    const std::string name(isUndefined(nameValue) ? std::string_view()
                                                  : nameValue.asString());
    OperationChoice choice;
    if (!readOperation(error, &choice, cell.property("value"), column)) {
        return false;
    }
    const Reader &argument = *choice.d_argument;
    kyrma::ManagedPtr<tuzg::SummaryOperation> operation;
    // A name that is not a standard one falls through the comparisons below to the operations
    // known by name. The codes up to e_COUNT_UNIQUE_ALL need a column to work on; the three tested
    // after them do not.
    const int code = tuzg::StandardSummaryOperation::codeOf(choice.d_name);
    if (code >= 0 && code <= tuzg::StandardSummaryOperation::e_COUNT_UNIQUE_ALL) {
        if (argument.type() == Reader::e_STRING) {
            operation = makeSummary<tuzg::StandardSummaryOperation>(
                allocator, argument.asString(), code, allocator);
        }
        else if (argument.type() == Reader::e_INT) {
            operation = makeSummary<tuzg::StandardSummaryOperation>(
                allocator, argument.asInt(), code, allocator);
        }
        else {
            // Possible for the object form only, for instance with a boolean as argument: in the
            // string form the argument is the cell's column, which was checked above.
            cellValueTypeError(error, choice.d_name);
            return false;
        }
    }
    else if (code == tuzg::StandardSummaryOperation::e_NODE_COLLAPSED) {
        // This operation and the next two take no argument. One given in the object form is
        // ignored, whatever its type.
        operation = makeSummary<tuzg::ToggleSummaryOperation>(allocator);
    }
    else if (code == tuzg::StandardSummaryOperation::e_NODE_ID) {
        operation = makeSummary<tuzg::UniqueIdSummaryOperation>(allocator);
    }
    else if (code == tuzg::StandardSummaryOperation::e_GROUP_ID) {
        operation = makeSummary<tuzg::KeySummaryOperation>(allocator);
    }
    else if (choice.d_isString) {
        // The operations below need an argument that a plain string cannot supply, so "expr" or
        // "constant" as a string is refused here along with unknown names.
        unsupportedCellValueError(error, choice.d_name);
        return false;
    }
    else if (choice.d_name == "expr") {
        operation = makeSummary<tuzg::ExpressionSummaryOperation>(
            allocator, argument.asString(), name, allocator);
    }
    else if (choice.d_name == "constant") {
        // No type check: a value of any type is passed on as it is.
        operation = makeSummary<tuzg::LiteralSummaryOperation>(
            allocator, argument.value(), allocator);
    }
    else if (choice.d_name == "equivalence") {
        if (!isObject(argument)) {
            setError(error, "cell.value.equivalence: must be an <Object>!");
            return false;
        }
        const Reader  which = argument.property("column");
        // Optional in effect: when it is missing, its undefined value is passed on without an
        // error.
        const Reader  fail  = argument.property("failValue");
        if (which.type() == Reader::e_STRING) {
            operation = makeSummary<tuzg::EquivalenceSummaryOperation>(
                allocator, which.asString(), fail.value(), allocator);
        }
        else if (which.type() == Reader::e_INT) {
            operation = makeSummary<tuzg::EquivalenceSummaryOperation>(
                allocator, which.asInt(), fail.value(), allocator);
        }
        else {
            setError(error,
                     "cell.value.equivalence.column: must be a <String> or "
                     "<Integer>!");
            return false;
        }
    }
    else if (choice.d_name == "weighted_average") {
        if (!isObject(argument)) {
            setError(error, "cell.value.weighted_average: must be an <Object>!");
            return false;
        }
        const Reader data   = argument.property("data");
        const Reader weight = argument.property("weight");
        // Both columns have to be given the same way, since the operation is built from two names
        // or from two indexes. {"data": "price", "weight": 2} is refused.
        if (data.type() == Reader::e_STRING && weight.type() == Reader::e_STRING) {
            operation = makeSummary<tuzg::WeightedAvgSummaryOperation>(
                allocator, data.asString(), weight.asString(), allocator);
        }
        else if (data.type() == Reader::e_INT && weight.type() == Reader::e_INT) {
            operation = makeSummary<tuzg::WeightedAvgSummaryOperation>(
                allocator, data.asInt(), weight.asInt(), allocator);
        }
        else {
            setError(error,
                     "cell.value.weighted_average.weight & "
                     "cell.value.weighted_average.data must both be a "
                     "<String> or <Integer>!");
            return false;
        }
    }
    else {
        // Names that are neither standard operations nor one of the four handled above end here,
        // in the object form.
        unsupportedCellValueError(error, choice.d_name);
        return false;
    }
    if (column.type() == Reader::e_STRING) {
        // This is the column the result is shown in, which may differ from the one the operation
        // reads. For column 1 with {"expr": "x"} it is 1.
        if (operation->acceptsColumn()) {
            operation->setColumnName(column.asString());
        }
        row->addCell(column.asString(), *counter);
    }
    else {
        if (operation->acceptsColumn()) {
            operation->setColumnIndex(column.asInt());
        }
        // Refers to the summary by its number before the summary itself is added below. Nothing
        // between the two steps may return early, or the numbers would no longer match.
        row->addCell(column.asInt(), *counter);
    }
    // Moves on to the number of the next cell, in this row or in a later one of the same template.
    ++*counter;
    // The second condition is the one that decides: a cell with the name "" is still added as a
    // named summary, and only a cell without the property is added unnamed.
    if (name.empty() && isUndefined(nameValue)) {
        descriptor->addSummary(std::move(operation));
    }
    else {
        descriptor->addNamedSummary(name, std::move(operation));
    }
    return true;
}

// Returns nothing; success or failure is read from `error`. An empty array is valid, and overrides
// accepted before a faulty one stay in the descriptor.
void AggregationView::parseColumnOverrides(kemd::ManagedDatum          *error,
                                           tuzg::BasicBucketDescriptor *descriptor,
                                           const Reader                &overrides)
{
    if (overrides.type() != Reader::e_ARRAY) {
        setError(error, "'columnOverrides' must be an <Array>!");
        return;
    }
    const int count = overrides.length();
    for (int i = 0; i < count; ++i) {
        bool parsed = false;
        // The same buffer size as for a cell, because an override has the same shape: a column and
        // a "value" with a name and an argument.
        withScratch<k_CELL_SCRATCH>(allocator(), [&](kyrma::Allocator *scratch) {
            parsed = parseOverride(error, descriptor, overrides.element(i, scratch));
        });
        if (!parsed) {
            return;
        }
    }
}

// Shares readOperation() with the summary cells, so its errors also speak of "cell.value", but
// accepts just three operations.
bool AggregationView::parseOverride(kemd::ManagedDatum          *error,
                                    tuzg::BasicBucketDescriptor *descriptor,
                                    const Reader                &element)
{
    kyrma::Allocator *allocator = this->allocator();
    const Reader column = element.property("column");
    if (!isColumnValue(column)) {
        setError(error, "'cell.column': must be an <Integer> or <String>!");
        return false;
    }
    OperationChoice choice;
    if (!readOperation(error, &choice, element.property("value"), column)) {
        return false;
    }
    kyrma::ManagedPtr<tuzg::OverrideOperation> operation;
    // The form counts as well as the name. "depth" must be a plain string, so {"depth": 1} is
    // refused; the other two must be objects, so the string "expr" is refused.
    if (choice.d_isString && choice.d_name == "depth") {
        operation = makeOverride<tuzg::DepthOverrideOperation>(allocator);
    }
    else if (!choice.d_isString && choice.d_name == "expr") {
        operation = makeOverride<tuzg::ExpressionOverrideOperation>(
            allocator, choice.d_argument->asString(), allocator);
    }
    else if (!choice.d_isString && choice.d_name == "constant") {
        operation = makeOverride<tuzg::LiteralOverrideOperation>(
            allocator, choice.d_argument->value(), allocator);
    }
    else {
        unsupportedCellValueError(error, choice.d_name);
        return false;
    }
    // The number comes from the descriptor, not from the cell counter. The operation therefore has
    // to be added first, and the column is then tied to the number returned.
    const int number = descriptor->addOverride(std::move(operation));
    if (column.type() == Reader::e_STRING) {
        descriptor->addColumnOverride(column.asString(), number);
    }
    else {
        descriptor->addColumnOverride(column.asInt(), number);
    }
    return true;
}

// Leaves `*table` as it is when no columns are asked for; otherwise replaces it with a storage
// table that wraps it and has the extra columns. On a false return `*table` may be empty, so the
// caller must not go on using it.
bool AggregationView::parseColumns(kemd::ManagedDatum             *error,
                                   kyrma::ManagedPtr<tukp::Table> *table,
                                   const Reader                   &configuration)
{
    const Reader columns = configuration.property("columns");
    if (isUndefined(columns)) {
        return true;
    }
    if (columns.type() != Reader::e_ARRAY) {
        setError(error, "'columns' must be an array of strings!");
        return false;
    }
    const int count = columns.length();
    // An empty list is treated like a missing one, which avoids a wrapper that would add nothing.
    if (count == 0) {
        return true;
    }
    // Moves the base table into the wrapper. From here until the assignment after the loop
    // `*table` is empty.
    kyrma::ManagedPtr<tukx::StorageTableTransformer> storage =
        kyrma::ManagedPtrUtil::make<tukx::StorageTableTransformer>(
            allocator(), allocator(), std::move(*table));
    for (int i = 0; i < count; ++i) {
        const Reader name = columns.element(i);
        if (name.type() != Reader::e_STRING) {
            setError(error, "array 'columns' must contain strings only!");
            return false;
        }
        // The configuration gives names alone, so the appended columns all get the same type.
        storage->appendColumn(tukp::ColumnInfo(
            name.asString(), tukp::ColumnType(0), allocator()));
    }
    *table = kyrma::ManagedPtr<tukp::Table>(std::move(storage));
    return true;
}

// For operations that need a column but got something else. The name becomes part of the path in
// the text, as in "cell.value.NAME: must be a <String> or <Integer>!".
void AggregationView::cellValueTypeError(kemd::ManagedDatum *error,
                                         std::string_view    name)
{
    std::string message("cell.value.");
    message.append(name);
    message.append(": must be a <String> or <Integer>!");
    setError(error, message);
}

// Serves cells and overrides alike. The string "expr" gives "expr for 'cell.value' is not
// supported!", although the object form of the same name is accepted.
void AggregationView::unsupportedCellValueError(kemd::ManagedDatum *error,
                                                std::string_view    name)
{
    std::string message(name);
    message.append(" for 'cell.value' is not supported!");
    setError(error, message);
}

// ---------------------------------------------------------------------------
//                              expansion
// ---------------------------------------------------------------------------

bool AggregationView::parseKeyPath(std::vector<kemd::ManagedDatum> *path,
                                   const kemd::Datum               &keyPath,
                                   kyrma::Allocator                *allocator)
{
    // Holds the readers during this call. The keys that leave it are kept in datums made with the
    // caller's allocator instead.
    kemma::LocalSequentialAllocator<1024> arena(allocator);
    const Reader                          reader(&arena, keyPath);
    // Undefined and null both mean an empty path, which is a success and not an error.
    if (reader.type() == Reader::e_UNDEFINED || reader.type() == Reader::e_NULL) {
        return true;
    }
    if (reader.type() != Reader::e_ARRAY) {
        return false;
    }
    const int count = reader.length();
    path->reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const Reader element = reader.element(i);
        switch (element.type()) {
          // Keys are single values, and null is one of them. Arrays, objects and other types fall
          // to the default branch and refuse the whole path.
          case Reader::e_NULL:
          case Reader::e_INT:
          case Reader::e_DOUBLE:
          case Reader::e_STRING:
          case Reader::e_BOOL:
          case Reader::e_DATE:
          case Reader::e_TIME:
          case Reader::e_DATETIME:
          case Reader::e_DATETIME_INTERVAL:
          case Reader::e_INT64:
            path->emplace_back(allocator);
            path->back().assign(element.value());
            break;
          default:
            // Removes the keys already read, so a refused path does not leave its first part
            // behind.
            path->clear();
            return false;
        }
    }
    return true;
}

// Reads the optional path of template names. Undefined and null give an empty path, as for the
// keys, but here each element has to be a string: a null inside the array is refused.
bool AggregationView::parseTypePath(std::vector<std::string> *path,
                                    const kemd::Datum        &typePath)
{
    kemma::LocalSequentialAllocator<1024> arena;
    const Reader                          reader(&arena, typePath);
    if (reader.type() == Reader::e_UNDEFINED || reader.type() == Reader::e_NULL) {
        return true;
    }
    if (reader.type() != Reader::e_ARRAY) {
        return false;
    }
    const int count = reader.length();
    for (int i = 0; i < count; ++i) {
        const Reader element = reader.element(i);
        if (element.type() != Reader::e_STRING) {
            path->clear();
            return false;
        }
        // Stored as a string of its own, since the reader's arena ends with this call.
        path->emplace_back(element.asString());
    }
    return true;
}

namespace {

// Does nothing when the frame has no arguments to write to, so callers need not test for that
// themselves.
void writeFlag(mejpi::CallFrame *frame, const char *name, bool value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeBool(name, value);
    }
}

// Writes the path as received, before it is parsed, so a malformed one is written too.
void writePath(mejpi::CallFrame *frame, const char *name, const kemd::Datum &value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writeDatum(name, value);
    }
}

}  // namespace

// The common entry check of the two path methods. A true result promises a non-null
// `d_transformer_p`, valid keys and either no types or one for each key; on false `*result` holds
// the error and the caller just returns.
bool AggregationView::readPaths(kemd::ManagedDatum              *result,
                                std::vector<kemd::ManagedDatum> *keys,
                                std::vector<std::string>        *types,
                                const kemd::Datum               &keyPath,
                                const kemd::Datum               &typePath)
{
    ViewFrame::checkNotInTransaction(*this);
    // Tested before the paths are parsed, so a released view reports that it is disposed even when
    // the paths are bad as well.
    if (!d_transformer_p) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return false;
    }
    if (!parseKeyPath(keys, keyPath, allocator())) {
        zuku::CallUtil::setUnspecifiedError(result, k_KEY_PATH_ERROR);
        return false;
    }
    if (!parseTypePath(types, typePath)) {
        zuku::CallUtil::setUnspecifiedError(result, k_TYPE_PATH_ERROR);
        return false;
    }
    // Types may be left out altogether, but not in part: three keys with two types are refused,
    // and so are types without keys.
    if (!types->empty() && types->size() != keys->size()) {
        zuku::CallUtil::setUnspecifiedError(result, k_PATH_MISMATCH);
        return false;
    }
    return true;
}

// Uses `d_transformer_p` without a test, so call it only after readPaths() has returned true.
void AggregationView::setKeyPathExpanded(
                                  const std::vector<kemd::ManagedDatum> &keys,
                                  bool                                   expanded,
                                  bool                                   allChildren)
{
    if (expanded) {
        d_transformer_p->expandKeyPath(keys, allChildren);
    }
    else {
        d_transformer_p->collapseKeyPath(keys, allChildren);
    }
}

// Writes its arguments first and checks afterwards, so a call that is refused or has no effect
// still passes them to the frame.
void AggregationView::setNodeExpanded(int nodeId, bool expanded, bool allChildren)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setNodeExpanded");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("nodeId", nodeId);
    }
    writeFlag(&frame, "expanded", expanded);
    writeFlag(&frame, "allChildren", allChildren);
    ViewFrame::checkNotInTransaction(*this);
    // There is no result datum here, so on a released view the call silently does nothing, whereas
    // the path methods report an error.
    if (!d_transformer_p) {
        return;
    }
    if (expanded) {
        d_transformer_p->expandNode(nodeId, allChildren);
    }
    else {
        d_transformer_p->collapseNode(nodeId, allChildren);
    }
}

void AggregationView::toggleNodeExpanded(int nodeId, bool allChildren)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "toggleNodeExpanded");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("nodeId", nodeId);
    }
    writeFlag(&frame, "allChildren", allChildren);
    ViewFrame::checkNotInTransaction(*this);
    if (d_transformer_p) {
        // The transformer finds out the present state by itself; no lookup is needed here, unlike
        // for a path given by keys alone.
        d_transformer_p->toggleNode(nodeId, allChildren);
    }
}

// With type names the full path is used to find the node; without them the keys alone have to do.
// The paths are validated before the transformer is touched, so a refused call changes nothing.
void AggregationView::setPathExpanded(kemd::ManagedDatum *result,
                                      const kemd::Datum  &keyPath,
                                      const kemd::Datum  &typePath,
                                      bool                expanded,
                                      bool                allChildren)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setPathExpanded");
    writePath(&frame, "keyPath", keyPath);
    writePath(&frame, "typePath", typePath);
    writeFlag(&frame, "expanded", expanded);
    writeFlag(&frame, "allChildren", allChildren);
    std::vector<kemd::ManagedDatum> keys;
    std::vector<std::string>        types;
    if (!readPaths(result, &keys, &types, keyPath, typePath)) {
        return;
    }
    if (types.empty()) {
        setKeyPathExpanded(keys, expanded, allChildren);
    }
    else if (expanded) {
        d_transformer_p->expandPath(keys, types, allChildren);
    }
    else {
        d_transformer_p->collapsePath(keys, types, allChildren);
    }
}

// With type names the transformer does the toggling. With keys alone it is done here: the bucket
// is looked up, and the opposite of its present state is set.
void AggregationView::togglePathExpanded(kemd::ManagedDatum *result,
                                         const kemd::Datum  &keyPath,
                                         const kemd::Datum  &typePath,
                                         bool                allChildren)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "togglePathExpanded");
    writePath(&frame, "keyPath", keyPath);
    writePath(&frame, "typePath", typePath);
    writeFlag(&frame, "allChildren", allChildren);
    std::vector<kemd::ManagedDatum> keys;
    std::vector<std::string>        types;
    if (!readPaths(result, &keys, &types, keyPath, typePath)) {
        return;
    }
    if (!types.empty()) {
        d_transformer_p->togglePath(keys, types, allChildren);
    }
    else if (tuzg::Bucket *node = d_transformer_p->root().descendByKeys(keys)) {
        // The present collapsed state serves as the new expanded state: a collapsed node gives
        // true and is expanded, an open one gives false and is collapsed. If the keys lead to no
        // bucket, nothing happens and no error is set.
        setKeyPathExpanded(keys, node->isCollapsed(), allChildren);
    }
}

// The factory is held by a plain pointer, so it has to be reported here for the collector to see
// that the view still uses it. The inherited references must be reported as well.
void AggregationView::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    appendScriptObject(references, d_environments_p);
    TablePartialImp::getReferences(references);
}

void AggregationView::releaseTable()
{
    // Both pointers are cleared before the base class releases the table, so neither can be
    // followed once the transformer is gone. Later node calls then do nothing, and path calls
    // report a disposed view.
    d_transformer_p  = nullptr;
    d_environments_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
