/*
 * Shows the rows of one base in sorted order and lets a script change the criteria and a grouping
 * column. Construction picks one of two transformer generations, so at most one of `d_first_p` and
 * `d_second_p` is set, and the members branch on them. A script value is recorded, the view is
 * checked for a transaction, the value is converted, and the outcome is installed only if the
 * conversion succeeded. A failure leaves its message in `*result` and the current order in place.
 * For the second generation the grouping column is wrapped round the criteria, and both parts are
 * kept so that either can be replaced alone.
 */
#include <mejx_sortview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_sorttabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_allequalsortcriterion.h>
#include <tuks_chainsortcriterion.h>
#include <tuks_partitionsortcriterion.h>
#include <tuks_pathsortgrouping.h>
#include <tuks_prefixsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2partitionsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <cmath>
#include <memory_resource>
#include <string>
#include <vector>

namespace mejx {
namespace {

typedef mejpi::TableAdapters Adapters;
typedef zuku::Reader         Reader;

// The conversions signal failure through an error datum in `*result`, so the result must not hold
// an old error when one of them starts.
bool failed(const kemd::ManagedDatum *result)
{
    return result->datum().type() == kemd::Datum::e_ERROR;
}

void fail(kemd::ManagedDatum *result, const std::string &message)
{
    zuku::CallUtil::setUnspecifiedError(result, message);
}

// Whether `value` is an integer of the binding layer (a number that fits
// a signed 32-bit integer); the integer in `*out`.
bool readInteger(int *out, const Reader &value)
{
    switch (value.type()) {
      case Reader::e_INT:
        *out = value.asInt();
        return true;
      case Reader::e_DOUBLE: {
        const double number = value.asDouble();
        // The range is tested before the cast, because converting a double that does not fit an
        // int is undefined. So 3.0 gives 3, while 2.5, 2147483648.0 and NaN are refused; NaN fails
        // since it never equals itself.
        if (std::trunc(number) == number && number >= -2147483648.0
            && number <= 2147483647.0) {
            *out = int(number);
            return true;
        }
        return false;
      }
      case Reader::e_INT64: {
        const std::int64_t number = value.asInt64();
        // The narrowing is done only inside the int range, so a large value is refused instead of
        // wrapping round.
        if (number >= INT32_MIN && number <= INT32_MAX) {
            *out = int(number);
            return true;
        }
        return false;
      }
    }
    // Other types, such as strings and null, end here and leave `*out` untouched.
    return false;
}

// Reads a column key ("column" or "partition") into `*criterion`; false
// with the message in `*result`.
template <class CRITERION>
bool readColumn(CRITERION          *criterion,
                kemd::ManagedDatum *result,
                const Reader       &value,
                bool                second)
{
    int index = 0;
    // A string is taken as a column name even if it consists of digits: "2" is a name and 2 is an
    // index.
    if (value.type() == Reader::e_STRING) {
        criterion->setColumn(value.asString());
        return true;
    }
    if (readInteger(&index, value)) {
        // Only the sign is checked. Whether the base has a column at that index is not looked at
        // here, and the message says 'column' for a "partition" key as well.
        if (index < 0) {
            fail(result, "'column' cannot be negative!");
            return false;
        }
        criterion->setColumn(index);
        return true;
    }
    // The two generations differ by the word "an" in this message, so the texts cannot be merged
    // without changing what scripts see.
    fail(result, second ? "'column' must be either a name or index!"
                        : "'column' must be either a name or an index!");
    return false;
}

// Reads the integer key `name` (undefined: `fallback`) into `*out`, valid
// from 0 to `largest`.
bool readSetting(int                *out,
                 kemd::ManagedDatum *result,
                 const Reader       &object,
                 const char         *name,
                 int                 largest)
{
    const Reader value = object.property(name);
    // A missing key counts as 0, which `buildSimple` turns into an ascending order and comparator
    // type 0. A null is not a missing key and is refused below.
    if (value.type() == Reader::e_UNDEFINED) {
        *out = 0;
        return true;
    }
    int number = 0;
    if (!readInteger(&number, value)) {
        fail(result, std::string("'") + name + "' is not an <Integer>!");
        return false;
    }
    // One unsigned comparison refuses negative and too large values alike.
    if (unsigned(number) > unsigned(largest)) {
        // With a largest value of 1, the number -1 becomes 4294967295 in the comparison and lands
        // here just as 2 does.
        fail(result, std::string("'") + name + "' has an invalid value!");
        return false;
    }
    *out = number;
    return true;
}

// Reads the list key `name` of a partition criterion.
bool readValues(std::vector<kemd::ManagedDatum> *values,
                kemd::ManagedDatum              *result,
                const Reader                    &object,
                const char                      *name,
                kyrma::Allocator                *allocator)
{
    const Reader list = object.property(name);
    // A missing list is valid and leaves `*values` empty; null, like any other value that is no
    // array, is refused.
    if (list.type() == Reader::e_UNDEFINED) {
        return true;
    }
    if (list.type() != Reader::e_ARRAY) {
        fail(result, std::string("'partition.") + name + "': must be an <Array>!");
        return false;
    }
    const int count = list.length();
    // Reserving once avoids moving the managed values while the loop appends them.
    values->reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        values->emplace_back(allocator);
        values->back().assign(list.element(i).value());
    }
    return true;
}

// Builds one column criterion of either generation from a script object. An empty pointer means
// failure, with the reason in `*result`.
template <class SIMPLE>
kyrma::ManagedPtr<SIMPLE> buildSimple(kemd::ManagedDatum *result,
                                      const Reader       &object,
                                      bool                second,
                                      kyrma::Allocator   *allocator)
{
    kyrma::ManagedPtr<SIMPLE> criterion =
        kyrma::ManagedPtrUtil::make<SIMPLE>(allocator, allocator);
    int direction = 0;
    int type      = 0;
    // The chain stops at the first key that fails, so one message is written and the half-filled
    // criterion is discarded.
    if (!readColumn(criterion.get(), result, object.property("column"), second)
        || !readSetting(&direction, result, object, "direction", 1)
        || !readSetting(&type, result, object, "type", 3)) {
        return kyrma::ManagedPtr<SIMPLE>();
    }
    criterion->setComparatorType(type);
    // The generations store the direction differently: 0 gives `d_ascending` true or `d_direction`
    // 1, and 1 gives false or -1.
    if constexpr (std::is_same_v<SIMPLE, tuks::SimpleSortCriterion>) {
        criterion->d_ascending = direction == 0;
    }
    else {
        criterion->d_direction = direction == 0 ? 1 : -1;
    }
    return criterion;
}

// Works like `buildSimple` for the partition kind: the column comes from "partition", and the two
// value lists may both be absent.
template <class PARTITION>
kyrma::ManagedPtr<PARTITION> buildPartition(kemd::ManagedDatum *result,
                                            const Reader       &object,
                                            bool                second,
                                            kyrma::Allocator   *allocator)
{
    kyrma::ManagedPtr<PARTITION> criterion =
        kyrma::ManagedPtrUtil::make<PARTITION>(allocator, allocator);
    std::vector<kemd::ManagedDatum> leading;
    std::vector<kemd::ManagedDatum> trailing;
    if (!readColumn(criterion.get(), result, object.property("partition"), second)
        || !readValues(&leading, result, object, "leading", allocator)
        || !readValues(&trailing, result, object, "trailing", allocator)) {
        return kyrma::ManagedPtr<PARTITION>();
    }
    // Both lists are handed over together, after each has been read without an error.
    criterion->setPartitions(leading, trailing);
    return criterion;
}

// Writes the elements of `list` as the array argument `name`.
void writeList(tukp::InstrumentorArguments *arguments,
               const char                  *name,
               const Reader                &list)
{
    // Recording comes before validation, so a value that is no array must still be writable; it
    // goes out as a plain datum under the same name.
    if (list.type() != Reader::e_ARRAY) {
        arguments->writeDatum(name, list.value());
        return;
    }
    kyrma::ManagedPtr<tukp::InstrumentorArguments> elements =
        arguments->beginArray(name);
    for (int i = 0, n = list.length(); i < n; ++i) {
        elements->writeDatum("", list.element(i).value());
    }
}

// The result of a row conversion (index or error) as "value", when the
// call records its arguments.
void writeValue(mejpi::CallFrame *frame, const kemd::ManagedDatum &result)
{
    // `arguments()` gives null when this call does not record its arguments, and nothing is
    // written then.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writeDatum("value", result.datum());
    }
}


}  // namespace

SortView::SortView(zukp::Engine     *engine,
                   mejgc::Context   *context,
                   mejgc::Model     *model,
                   std::string_view  name,
                   mejgc::Table     *base,
                   bool              secondGeneration,
                   kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_first_p(nullptr)
, d_second_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    // The callback wraps the base table in the chosen transformer and sets just one of the two
    // typed pointers. The other stays null for the life of the view, which is how later calls know
    // the generation.
    ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            kyrma::Allocator *allocator = this->allocator();
            if (secondGeneration) {
                kyrma::ManagedPtr<tukx::v2::SortTableTransformer> sort =
                    kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
                        allocator, std::move(baseTable), allocator);
                // The pointer is read before the move, as the returned handle takes the ownership.
                d_second_p = sort.get();
                return kyrma::ManagedPtr<tukp::Table>(std::move(sort));
            }
            kyrma::ManagedPtr<tukx::SortTableTransformer> sort =
                kyrma::ManagedPtrUtil::make<tukx::SortTableTransformer>(
                    allocator, std::move(baseTable), allocator);
            d_first_p = sort.get();
            return kyrma::ManagedPtr<tukp::Table>(std::move(sort));
        });
}

SortView::~SortView()
{
    // The destructor gives up the stored sort parts itself, before the base class part is
    // destroyed.
    d_groupingPath.reset();
    d_criteria.reset();
}

void SortView::blueprint(zukt::Blueprint *blueprint)
{
    typedef SortView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    // The empty getter leaves "criteria" and "groupingPath" without a read function, so these two
    // properties are for writing.
    blueprint->addAccessorProperty("criteria", zukt::Blueprint::Getter(),
                                   Adapters::bindReaderSetter(&V::setCriteria));
    blueprint->addAccessorProperty("groupingPath", zukt::Blueprint::Getter(),
                                   Adapters::bindReaderSetter(&V::setGroupingPath));
    blueprint->addMethod("useEmitMoves2", Adapters::bindMethod(&V::useEmitMoves2));
    blueprint->addMethod("setCriteriaAndGrouping",
                         Adapters::bindMethod(&V::setCriteriaAndGrouping));
    blueprint->addMethod("baseToView", Adapters::bindMethod(&V::baseToView));
    blueprint->addMethod("viewToBase", Adapters::bindMethod(&V::viewToBase));
}

// ---- conversions

SortView::Criterion SortView::convertSimpleCriterion(kemd::ManagedDatum *result,
                                                     const Reader       &object,
                                                     bool                second,
                                                     kyrma::Allocator   *allocator)
{
    // A `std::pmr` container needs a real memory resource, so a null allocator is replaced by the
    // default one first.
    std::pmr::vector<std::pmr::string> names(
        kyrma::DefaultAllocator::orDefault(allocator));
    object.propertyNames(&names);
    bool valid = true;
    for (const std::pmr::string &name : names) {
        // Misspelled keys are refused here; otherwise `{column: 'a', directon: 1}` would silently
        // sort ascending.
        if (name != "column" && name != "direction" && name != "type") {
            fail(result, "'" + std::string(name) + "' is not a valid property!");
            // The loop goes on after a bad key, so `fail` is called once for each of them before
            // the function gives up.
            valid = false;
        }
    }
    Criterion criterion;
    if (!valid) {
        return criterion;
    }
    // Only the member of the requested generation is filled. The caller looks at that one, and
    // finding it empty means failure.
    if (second) {
        criterion.d_second =
            buildSimple<tuks::v2::SimpleSortCriterion>(result, object, true, allocator);
    }
    else {
        criterion.d_first =
            buildSimple<tuks::SimpleSortCriterion>(result, object, false, allocator);
    }
    return criterion;
}

SortView::Criterion SortView::convertPartitionCriterion(
                                               kemd::ManagedDatum *result,
                                               const Reader       &object,
                                               bool                second,
                                               kyrma::Allocator   *allocator)
{
    // Unlike the simple kind, this one does not check the key names: keys other than "partition",
    // "leading" and "trailing" are not read.
    Criterion criterion;
    if (second) {
        criterion.d_second = buildPartition<tuks::v2::PartitionSortCriterion>(
            result, object, true, allocator);
    }
    else {
        criterion.d_first = buildPartition<tuks::PartitionSortCriterion>(
            result, object, false, allocator);
    }
    return criterion;
}

// Turns one element of the criteria list into a criterion and puts the element's position in front
// of any error, so that a script can tell which entry was wrong.
SortView::Criterion SortView::convertCriterion(kemd::ManagedDatum *result,
                                               const Reader       &element,
                                               int                 index,
                                               bool                second,
                                               kyrma::Allocator   *allocator)
{
    const std::string prefix = "criteria[" + std::to_string(index) + "]: ";
    Criterion         criterion;
    if (element.type() != Reader::e_MAP) {
        fail(result, prefix + "must be an <Object>!");
        return criterion;
    }
    // The "column" key decides first. An element with both keys is therefore taken as a simple
    // criterion, which then refuses 'partition' as not a valid property.
    if (element.property("column").type() == Reader::e_UNDEFINED) {
        if (element.property("partition").type() == Reader::e_UNDEFINED) {
            fail(result, prefix + "must have either 'column' or 'partition'!");
            return criterion;
        }
        criterion = convertPartitionCriterion(result, element, second, allocator);
    }
    else {
        criterion = convertSimpleCriterion(result, element, second, allocator);
    }
    if (failed(result)) {
        // The message is copied into a string first, because `fail` replaces the very datum it is
        // read from. A bad index in the second element ends up as "criteria[1]: 'column' cannot be
        // negative!".
        const std::string message(result->datum().theError().message());
        fail(result, prefix + message);
        criterion = Criterion();
    }
    return criterion;
}

bool SortView::convertCriteria(V2Criterion        *criteria,
                               kemd::ManagedDatum *result,
                               const Reader       &array,
                               kyrma::Allocator   *allocator)
{
    const int count = array.length();
    // An empty list is a success that leaves `*criteria` null, meaning no sorting. Callers must
    // therefore go by the returned bool and not by the pointer.
    criteria->reset();
    if (count == 0) {
        return true;
    }
    // A single criterion is used as it stands; a chain is built from two elements on.
    if (count == 1) {
        Criterion one = convertCriterion(result, array.element(0), 0, true, allocator);
        if (!one.d_second) {
            return false;
        }
        *criteria = kyrma::SharedPtrUtil::toShared(std::move(one.d_second), allocator);
        return true;
    }
    kyrma::ManagedPtr<tuks::v2::ChainSortCriterion> chain =
        kyrma::ManagedPtrUtil::make<tuks::v2::ChainSortCriterion>(allocator,
                                                                  allocator);
    for (int i = 0; i < count; ++i) {
        Criterion member = convertCriterion(result, array.element(i), i, true,
                                            allocator);
        // One bad element rejects the whole list: the chain built so far is dropped and
        // `*criteria` stays null.
        if (!member.d_second) {
            return false;
        }
        chain->addCriterion(std::move(member.d_second));
    }
    *criteria = kyrma::SharedPtrUtil::toShared(
        kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(chain)), allocator);
    return true;
}

std::shared_ptr<tuks::SortCriterion> SortView::convertFirstGenerationCriteria(
                                                 kemd::ManagedDatum *result,
                                                 const Reader       &array,
                                                 kyrma::Allocator   *allocator)
{
    const int count = array.length();
    // A chain is built here even for an empty list or one element, so a null return can only mean
    // failure. `applyCriteria` and `applyBoth` rely on that.
    kyrma::ManagedPtr<tuks::ChainSortCriterion> chain =
        kyrma::ManagedPtrUtil::make<tuks::ChainSortCriterion>(allocator, allocator);
    for (int i = 0; i < count; ++i) {
        Criterion member = convertCriterion(result, array.element(i), i, false,
                                            allocator);
        if (!member.d_first) {
            return nullptr;
        }
        chain->addCriterion(std::move(member.d_first));
    }
    return kyrma::SharedPtrUtil::toShared(
        kyrma::ManagedPtr<tuks::SortCriterion>(std::move(chain)), allocator);
}

bool SortView::convertGroupingPath(GroupingColumn     *column,
                                   kemd::ManagedDatum *result,
                                   const Reader       &value,
                                   kyrma::Allocator   *allocator)
{
    int index = 0;
    column->reset();
    // Null means no grouping: the column stays empty and the conversion succeeds. `undefined` is
    // not accepted in its place and reaches the error at the end.
    if (value.type() == Reader::e_NULL) {
        return true;
    }
    if (value.type() == Reader::e_STRING) {
        column->emplace(value.asString(), allocator);
        return true;
    }
    if (readInteger(&index, value)) {
        // As with the criteria, the index is checked for its sign and not against the columns of
        // the base.
        if (index < 0) {
            fail(result, "groupingPath: column cannot be negative!");
            return false;
        }
        column->emplace(index, allocator);
        return true;
    }
    fail(result, "groupingPath: must be an <Integer> or <String>!");
    return false;
}

// Combines the two stored parts into the one criterion that the second transformer accepts.
kyrma::ManagedPtr<tuks::v2::SortCriterion> SortView::effectiveCriterion(
                                               const V2Criterion    &criteria,
                                               const GroupingColumn &grouping,
                                               kyrma::Allocator     *allocator)
{
    // Without a grouping the criteria are passed on unwrapped, and they may be empty too.
    if (!grouping) {
        return kyrma::SharedPtrUtil::toManaged(criteria, allocator);
    }
    // The prefix criterion is given an inner one in either case. With grouping 'g' and no
    // criteria, the shared all-equal criterion takes that place and the order comes from 'g'
    // alone.
    kyrma::ManagedPtr<tuks::v2::SortCriterion> inner =
        criteria ? kyrma::SharedPtrUtil::toManaged(criteria, allocator)
                 : tuks::AllEqualSortCriterion::instance();
    kyrma::ManagedPtr<tuks::PrefixSortCriterion> prefix =
        kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
            allocator, allocator, std::move(inner));
    // A column is known either by name or by index, and the prefix has to be told in the same
    // form.
    if (grouping->kind() == tukp::ColumnId::e_NAME) {
        prefix->setColumn(grouping->name());
    }
    else {
        prefix->setColumn(grouping->index());
    }
    return kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(prefix));
}

// ---- script members

void SortView::setCriteria(kemd::ManagedDatum *result, const Reader &criteria)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setCriteria");
    // The arguments are written before the transaction check and the conversion, so the record
    // also shows calls that are refused afterwards.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        writeList(arguments, "criteria", criteria);
    }
    ViewFrame::checkNotInTransaction(*this);
    applyCriteria(result, criteria);
}

void SortView::setGroupingPath(kemd::ManagedDatum *result, const Reader &path)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setGroupingPath");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("groupingPath", path.value());
    }
    ViewFrame::checkNotInTransaction(*this);
    applyGroupingPath(result, path);
}

void SortView::useEmitMoves2()
{
    // Opening the frame is all this member does: the call is recorded and the view's order and
    // state stay as they are.
    mejpi::CallFrame frame = ViewFrame::call(*this, "useEmitMoves2");
}

void SortView::setCriteriaAndGrouping(kemd::ManagedDatum *result,
                                      const kemd::Datum  &criteria,
                                      const kemd::Datum  &groupingPath)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setCriteriaAndGrouping");
    // This member receives plain datums, so it builds the readers itself; the two property setters
    // are handed theirs.
    const Reader     criteriaReader(result->allocator(), criteria);
    const Reader     pathReader(result->allocator(), groupingPath);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        writeList(arguments, "criteria", criteriaReader);
        arguments->writeDatum("groupingPath", groupingPath);
    }
    ViewFrame::checkNotInTransaction(*this);
    // A reader may throw while a value is converted. The exception is turned into an error datum
    // here, so the script sees it like any other refusal.
    try {
        applyBoth(result, criteriaReader, pathReader);
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
    }
}

void SortView::applyCriteria(kemd::ManagedDatum *result, const Reader &criteria)
{
    if (d_first_p) {
        std::shared_ptr<tuks::SortCriterion> chain =
            convertFirstGenerationCriteria(result, criteria, allocator());
        // A null chain means the conversion failed, and the transformer keeps the criterion it
        // has.
        if (chain) {
            d_first_p->setSortCriterion(std::move(chain));
        }
        return;
    }
    if (d_second_p) {
        V2Criterion converted;
        if (convertCriteria(&converted, result, criteria, allocator())) {
            // The current grouping is passed along, so that new criteria do not remove it.
            installSortState(std::move(converted), d_groupingPath);
        }
    }
}

void SortView::applyGroupingPath(kemd::ManagedDatum *result, const Reader &path)
{
    // Once the table is released there is nothing to install into, so the path is not even
    // converted and no error is reported.
    if (!d_first_p && !d_second_p) {
        return;
    }
    GroupingColumn grouping;
    if (!convertGroupingPath(&grouping, result, path, allocator())) {
        return;
    }
    if (d_first_p) {
        installFirstGrouping(grouping);
    }
    else {
        // The stored criteria are combined afresh with the new path. An empty path thus brings
        // back the plain criteria.
        installSortState(d_criteria, std::move(grouping));
    }
}

void SortView::applyBoth(kemd::ManagedDatum *result,
                         const Reader       &criteria,
                         const Reader       &path)
{
    GroupingColumn grouping;
    if (d_first_p) {
        std::shared_ptr<tuks::SortCriterion> chain =
            convertFirstGenerationCriteria(result, criteria, allocator());
        // Both values are converted before either is installed, so a bad grouping path cannot
        // leave the new criteria in force with the old grouping.
        if (!chain || !convertGroupingPath(&grouping, result, path, allocator())) {
            return;
        }
        d_first_p->setSortCriterion(std::move(chain));
        installFirstGrouping(grouping);
        return;
    }
    if (d_second_p) {
        V2Criterion converted;
        if (!convertCriteria(&converted, result, criteria, allocator())
            || !convertGroupingPath(&grouping, result, path, allocator())) {
            return;
        }
        // Both parts reach the transformer in one `setSortCriterion` call, where setting them one
        // after the other would sort twice.
        installSortState(std::move(converted), std::move(grouping));
    }
}

// Both parameters are taken by value because callers pass `d_criteria` or `d_groupingPath`
// themselves, and those members are overwritten below. `d_second_p` must not be null.
void SortView::installSortState(V2Criterion criteria, GroupingColumn grouping)
{
    d_second_p->setSortCriterion(
        effectiveCriterion(criteria, grouping, allocator()));
    // The parts are stored unwrapped and only after the transformer took the combination. Storing
    // the wrapped criterion instead would add another prefix at each change of the grouping.
    d_criteria     = std::move(criteria);
    d_groupingPath = std::move(grouping);
}

void SortView::installFirstGrouping(const GroupingColumn &grouping)
{
    if (!grouping) {
        // A grouping is cleared only if there is one, which spares the transformer a call that
        // changes nothing.
        if (d_first_p->sortGrouping()) {
            d_first_p->setSortGrouping(nullptr);
        }
        return;
    }
    // Each call makes a new grouping object and does not alter the installed one, so the
    // transformer learns of the change through `setSortGrouping`.
    std::shared_ptr<tuks::PathSortGrouping> path =
        std::allocate_shared<tuks::PathSortGrouping>(
            std::pmr::polymorphic_allocator<tuks::PathSortGrouping>(allocator()),
            allocator());
    if (grouping->kind() == tukp::ColumnId::e_NAME) {
        path->setColumn(grouping->name());
    }
    else {
        path->setColumn(grouping->index());
    }
    d_first_p->setSortGrouping(std::move(path));
}

// Maps a base row to the place where the view shows it. If the base holds 30, 10, 20 and is sorted
// ascending, the view shows base rows 1, 2, 0, so base row 0 maps to view row 2.
const kemd::Datum &SortView::baseToView(kemd::ManagedDatum *result, int baseRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "baseToView");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("baseRow", baseRow);
    }
    ViewFrame::checkNotInTransaction(*this);
    const int count = rowCount();
    // The view's row count is the bound in both directions. With 3 rows, 0 to 2 are valid, and -1
    // and 3 give an error.
    if (baseRow < 0 || baseRow >= count) {
        ViewFrame::setBoundsError(result, ViewFrame::k_BASE_ROW_PREFIX, baseRow,
                                  count);
        // The error is recorded as the call's "value", so a recording shows the outcome of refused
        // rows too.
        writeValue(&frame, *result);
        return result->datum();
    }
    // With neither transformer set, the row maps to itself.
    const int row = d_second_p ? d_second_p->viewRow(baseRow)
                  : d_first_p  ? d_first_p->viewRow(baseRow)
                               : baseRow;
    result->adopt(kemd::Datum::createInteger(row));
    ViewFrame::writeResult(&frame, row);
    return result->datum();
}

// The reverse of `baseToView`, with the same steps. In the example given there, view row 0 maps to
// base row 1.
const kemd::Datum &SortView::viewToBase(kemd::ManagedDatum *result, int viewRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "viewToBase");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("viewRow", viewRow);
    }
    ViewFrame::checkNotInTransaction(*this);
    const int count = rowCount();
    // The check has to come before the lookup, as the transformers are asked only for rows that
    // exist.
    if (viewRow < 0 || viewRow >= count) {
        ViewFrame::setBoundsError(result, ViewFrame::k_VIEW_ROW_PREFIX, viewRow,
                                  count, false);
        writeValue(&frame, *result);
        return result->datum();
    }
    const int row = d_second_p ? d_second_p->baseRow(viewRow)
                  : d_first_p  ? d_first_p->baseRow(viewRow)
                               : viewRow;
    result->adopt(kemd::Datum::createInteger(row));
    ViewFrame::writeResult(&frame, row);
    return result->datum();
}

int SortView::rowCount() const
{
    const std::shared_ptr<tukp::Table> &shown = table();
    // Without a table the count is 0, so both row conversions refuse any row before they reach a
    // transformer.
    return shown ? shown->numRows() : 0;
}

void SortView::releaseTable()
{
    d_criteria.reset();
    // The typed pointers lead into the table that the base class is about to release, so they are
    // cleared first. With both null, later calls to the setters pass through without effect.
    d_first_p  = nullptr;
    d_second_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
