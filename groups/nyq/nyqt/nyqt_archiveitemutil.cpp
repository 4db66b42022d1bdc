/*
 * Fills archive items from plain values and turns named arguments into arguments that carry
 * cookies. `makeFunctionData` walks the argument list and hands each element to `convertArgument`,
 * which looks up the name and passes a present value to `convertValue`. That function calls
 * `convertArgument` again for object members and itself for array elements, so nested data is
 * copied by recursion. The registry is shared by the whole walk, so a name has the same cookie at
 * any depth.
 */
#include <nyqt_archiveitemutil.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_argumentnameregistry.h>
#include <nyqt_functiontype.h>
#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>
#include <nyqt_value.h>

#include <kemt_datetimetz.h>

namespace nyqt {
namespace {

// Declared ahead because the two conversions call each other.
void convertValue(Value *result, ArgumentNameRegistry *registry,
                  const NamedValue &value);

// Overwrites both the cookie and the value of `result`, which may still hold an argument from an
// earlier call.
void convertArgument(Argument *result, ArgumentNameRegistry *registry,
                     const NamedArgument &argument)
{
    // The name first, so that names are numbered in the order met.
    result->cookie() = registry->cookie(argument.name());
    // The reset is needed for a reused argument, which would otherwise keep its old value and not
    // read as absent.
    if (argument.value().isNull()) {
        result->value().reset();
    }
    else {
        convertValue(&result->value().makeValue(), registry,
                     argument.value().value());
    }
}

// Makes in `result` the selection that `value` has. Scalars are copied as they are; objects and
// arrays are rebuilt element by element, with a recursion as deep as the nesting.
void convertValue(Value *result, ArgumentNameRegistry *registry,
                  const NamedValue &value)
{
    switch (value.selectionId()) {
      case NamedValue::e_SELECTION_ID_INTEGER:
        result->makeInteger(value.integer());
        break;
      case NamedValue::e_SELECTION_ID_BOOLEAN:
        result->makeBoolean(value.boolean());
        break;
      case NamedValue::e_SELECTION_ID_STRING:
        result->makeString(value.string());
        break;
      case NamedValue::e_SELECTION_ID_REAL:
        result->makeReal(value.real());
        break;
      case NamedValue::e_SELECTION_ID_DATE:
        result->makeDate(value.date());
        break;
      case NamedValue::e_SELECTION_ID_TIME:
        result->makeTime(value.time());
        break;
      case NamedValue::e_SELECTION_ID_DATETIME:
        result->makeDatetime(value.datetime());
        break;
      case NamedValue::e_SELECTION_ID_DATETIME_INTERVAL:
        result->makeDatetimeInterval(value.datetimeInterval());
        break;
      case NamedValue::e_SELECTION_ID_INTEGER64:
        result->makeInteger64(value.integer64());
        break;
      case NamedValue::e_SELECTION_ID_DECIMAL64:
        result->makeDecimal64(value.decimal64());
        break;
      case NamedValue::e_SELECTION_ID_ERROR:
        result->makeError(value.error());
        break;
      case NamedValue::e_SELECTION_ID_BINARY:
        result->makeBinary(value.binary());
        break;
      case NamedValue::e_SELECTION_ID_UDT:
        result->makeUdt(value.udt());
        break;
      case NamedValue::e_SELECTION_ID_OBJECT: {
        Value::Members &members = result->makeObject();
        // The final size is known, so the list is allocated once and does not move its elements
        // while it grows.
        members.reserve(value.object().size());
        for (const NamedArgument &member : value.object()) {
            // The reference from `emplace_back` stays good during the call, since the recursion
            // adds only to lists inside the new member, not to `members` itself.
            convertArgument(&members.emplace_back(), registry, member);
        }
      } break;
      // Elements have no names and so take no cookies of their own, but objects among them still
      // register their member names.
      case NamedValue::e_SELECTION_ID_ARRAY: {
        Value::Elements &elements = result->makeArray();
        elements.reserve(value.array().size());
        for (const NamedValue &element : value.array()) {
            convertValue(&elements.emplace_back(), registry, element);
        }
      } break;
      default:
        // A value without a selection stays present but empty. This differs from an absent value,
        // which `convertArgument` handles before it gets here.
        result->reset();
    }
}

}  // namespace

void ArchiveItemUtil::makeHeader(ArchiveItem            *item,
                                 std::string_view        version,
                                 const kemt::DatetimeTz &localTime,
                                 std::int64_t            timestamp)
{
    ArchiveHeader &header     = item->makeArchiveHeader();
    header.version()            = version;
    header.startLocalTime()     = localTime;
    header.startTimestamp()     = timestamp;
    // The frequency is fixed, so `timestamp` must be in nanoseconds: a later timestamp that is
    // 1500000000 higher then lies 1.5 seconds after the start.
    header.timestampFrequency() = k_NANOSECOND_FREQUENCY;
}

void ArchiveItemUtil::makeFunctionRegistration(ArchiveItem *item,
                                               int          cookie,
                                               const char  *name,
                                               int          type)
{
    FunctionRegistration &registration = item->makeFunctionRegistration();
    registration.functionCookie() = cookie;
    // A string must not be assigned from a null pointer, so null becomes the empty text first.
    registration.functionName()   = name ? name : "";
    // Stores the type as text, not as its number: 5 becomes "PROFILER".
    registration.functionType()   = FunctionType::toString(type);
}

void ArchiveItemUtil::makeArgumentRegistration(ArchiveItem     *item,
                                               int              cookie,
                                               std::string_view name)
{
    ArgumentRegistration &registration = item->makeArgumentRegistration();
    registration.cookie() = cookie;
    registration.name()   = name;
}

// Both cookies are stored as given; nothing here checks that the function was registered.
void ArchiveItemUtil::makeFunctionCall(ArchiveItem *item,
                                       int          instanceCookie,
                                       int          functionCookie,
                                       std::int64_t timestamp)
{
    FunctionCall &call    = item->makeFunctionCall();
    call.instanceCookie() = instanceCookie;
    call.functionCookie() = functionCookie;
    call.startTimestamp() = timestamp;
}

void ArchiveItemUtil::makeFunctionReturn(ArchiveItem *item,
                                         std::int64_t timestamp)
{
    item->makeFunctionReturn().finishTimestamp() = timestamp;
}

void ArchiveItemUtil::makeFunctionData(
                           ArchiveItem                           *item,
                           ArgumentNameRegistry                  *registry,
                           const std::pmr::vector<NamedArgument> &arguments)
{
    // An item that holds function data already keeps its arguments' memory
    // for the new ones: a writer thread fills one item call after call.
    FunctionData &data =
        item->selectionId() == ArchiveItem::e_SELECTION_ID_FUNCTION_DATA
            ? item->functionData()
            : item->makeFunctionData();
    // May still hold the arguments of the previous call, so what follows has to replace them
    // completely.
    std::pmr::vector<Argument> &args = data.args();
    // Going from three arguments to two destroys the third and keeps the first two with their
    // memory; growing adds default ones at the end.
    args.resize(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Converts in list order, which together with the recursion fixes the order in which new
        // names get their cookies.
        convertArgument(&args[i], registry, arguments[i]);
    }
}

}  // namespace nyqt
