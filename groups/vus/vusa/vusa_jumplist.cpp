/*
 * Exposes a shell custom destination list to scripts: script values come in as shell links, list
 * calls go out, and HRESULTs come back as 0 or an error datum. The converter runs first and turns
 * an array argument into a vector of links, throwing on the first bad element, so the method
 * bodies see complete input. Each method then checks the stored list pointer, makes one call
 * through the interface or through JumpListUtil, and writes its outcome into the caller's
 * ManagedDatum, whose datum it returns. The stored pointer is the object's one piece of its own
 * state; it is set in the constructor and may be null for the object's whole life.
 */
#include <vusa_jumplist.h>

#include <meft_objectpath.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukp_scriptobject.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <kivl_log.h>

#include <wincom_classregistry.h>
#include <wincom_destinationlist.h>
#include <wincom_guidstring.h>

#include <utility>

namespace zuku {
namespace {

typedef vusu::JumpListUtil::DestinationList DestinationList;

// Throws the error pending in `context` (a script object's failure).
[[noreturn]] void throwContextError(zukt::CallContext *context, kyrma::Allocator *allocator)
{
    // A raw Datum does not free itself, so the pending error has to be destroyed by hand before
    // leaving. The exception is built first, while the error's code and message are still there to
    // read.
    const kemd::DatumError    error = context->pendingError();
    zukt::ConversionException exception(error.code(), error.message(), nullptr, allocator);
    kemd::Datum::destroy(context->error(), context->allocator());
    throw exception;
}

// Appends the shell link of `element`, at `path`; the first failure is
// thrown with its own code and text.
void appendDestination(DestinationList        *target,
                       const kemd::Datum      &element,
                       const meft::ObjectPath &path,
                       zukp::ScriptObject     *owner,
                       kyrma::Allocator       *allocator)
{
    kemd::ManagedDatum                result(allocator);
    vusu::JumpListUtil::Destination destination;
    // The outcome arrives through two outputs: the link in `destination`, or an error datum in
    // `result`. There is no status to test, so the type of `result` decides.
    vusu::JumpListUtil::createShellLinkEntry(&destination, &result,
                                             zuku::Reader(allocator, element, &path, owner));
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError &error = result.datum().theError();
        throw zukt::ConversionException(error.code(), error.message(), nullptr, allocator);
    }
    target->push_back(std::move(destination));
}

// The elements of the array-like script object `object`.  The object's
// own count is only a claim: nothing is reserved by it, the vector grows
// as elements are read.
void readScriptArray(DestinationList        *target,
                     zukp::ScriptObject     *object,
                     const meft::ObjectPath &path,
                     kyrma::Allocator       *allocator)
{
    // One context serves the count and all element reads, so it must be tested after each call; an
    // error left pending would otherwise be blamed on a later element.
    zukt::CallContext context(allocator);
    const kemd::Datum count = object->numberOfElements(&context);
    if (context.hasError()) {
        throwContextError(&context, allocator);
    }
    // A count that is not an integer datum leaves the length at 0. The loop is then skipped and
    // the target stays empty, as it does for a negative count.
    int length = 0;
    if (count.type() == kemd::Datum::e_INTEGER) {
        length = count.theInteger();
    }
    kemd::Datum::destroy(count, allocator);
    for (int j = 0; j < length; ++j) {
        const kemd::Datum element = object->getElement(&context, j);
        if (context.hasError()) {
            throwContextError(&context, allocator);
        }
        // The element is owned here and has no destructor to release it, so it is destroyed on
        // both ways out: in the handler when the conversion throws, and after the block otherwise.
        try {
            // The path of the element points to its parent, so `path` must outlive the call. For
            // argument 0 and j = 1 the reader can name the place as arguments[0][1].
            appendDestination(target, element, meft::ObjectPath(j, &path), object, allocator);
        }
        catch (...) {
            kemd::Datum::destroy(element, allocator);
            throw;
        }
        kemd::Datum::destroy(element, allocator);
    }
}

}  // close unnamed namespace

DestinationList *ArgumentConverter<DestinationList>::convert(void              *storage,
                                                             int                index,
                                                             const kemd::Datum *argument,
                                                             kyrma::Allocator  *allocator)
{
    kyrma::Allocator *a      = kyrma::DefaultAllocator::orDefault(allocator);
    // The vector is built in the caller's storage. On success the caller gets the pointer and must
    // run the destructor itself; when this throws, the vector has already been destroyed below and
    // the storage is raw again.
    DestinationList  *target = new (storage) DestinationList();
    try {
        const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
        // Script arrays arrive as script objects and are read element by element through the
        // engine; the datum branch serves arrays that are already plain data. Anything else, such
        // as the integer 5 as argument 1, gets the type error "expected 'array'" with its place,
        // arguments[1].
        if (DatumUtil::isScriptObject(*argument)) {
            readScriptArray(target, DatumUtil::scriptObject(*argument), path, a);
        }
        else if (argument->type() == kemd::Datum::e_ARRAY) {
            // A datum array's length is its real size.
            const kemd::DatumArrayRef array = argument->theArray();
            target->reserve(std::size_t(array.length()));
            for (int j = 0; j < array.length(); ++j) {
                appendDestination(target, array[j], meft::ObjectPath(j, &path), nullptr, a);
            }
        }
        else {
            ArgumentConverter_NativeUtil::throwTypeError("array", *argument, index, a);
        }
    }
    catch (...) {
        // Placement new has no owner that would clean up, so the links collected before the
        // failure are released here. Without this a bad third element would leak the first two
        // links.
        target->~DestinationList();
        throw;
    }
    return target;
}

}  // namespace zuku

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.JumpList");

const char k_NO_LIST[] = "Jump list interface not found.";

const kemd::Datum &failWithText(kemd::ManagedDatum *result, const char *text)
{
    // The text becomes an error datum in the result instead of an exception, so native callers can
    // test the datum's type and read code 1 from it.
    zuku::CallUtil::setUnspecifiedError(result, text);
    return result->datum();
}

const kemd::Datum &zero(kemd::ManagedDatum *result)
{
    result->adopt(kemd::Datum::createInteger(0));
    return result->datum();
}

// 0, or `text` for a negative HRESULT (other success codes succeed too).
const kemd::Datum &answer(kemd::ManagedDatum *result, HRESULT hr, const char *text)
{
    // The sign alone decides. 0x80004005 read as a signed 32-bit value is -2147467259 and gives
    // the text, while S_FALSE, which is 1, gives 0 just as S_OK does.
    return hr < 0 ? failWithText(result, text) : zero(result);
}

}  // close unnamed namespace

ICustomDestinationList *JumpList::createDestinationList()
{
    CLSID         clsid;
    // The class id is parsed at run time from its text form. A failure here is logged, whereas a
    // failure to create the object below is reported by the null return alone.
    const HRESULT hr = CLSIDFromString(u"{77f10cf0-3db5-4966-b520-b7c54fd35ed6}", &clsid);
    if (hr < 0) {
        KIVL_LOGF_ERROR("Failed to generate CLSID for IDestinationList: %x",
                        static_cast<unsigned>(hr));
        return nullptr;
    }
    ICustomDestinationList *list = nullptr;
    // The class is asked for as an in-process server, and COM must already be initialised on this
    // thread. The new object comes with one reference, which passes to the caller.
    if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomDestinationList,
                         reinterpret_cast<void **>(&list)) < 0) {
        return nullptr;
    }
    return list;
}

JumpList::JumpList(zukp::Engine           *engine,
                   ICustomDestinationList *list,
                   kyrma::Allocator       *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_destinationList_p(list)
{
    // The reference taken here is separate from the caller's, who still has to release its own. A
    // null list is accepted with a log entry: the object stays usable and its methods answer with
    // the missing-list error.
    if (list) {
        list->AddRef();
    }
    else {
        KIVL_LOGF_ERROR("NULL ICustomDestinationList pointer provided");
    }
}

JumpList::~JumpList()
{
    if (d_destinationList_p) {
        d_destinationList_p->Release();
    }
}

// These strings are the names scripts call, so changing one breaks scripts even though the C++
// still compiles. The static helpers `createDestinationList` and `writeDestinations` are not
// registered and stay native.
void JumpList::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("JumpList");
    blueprint->addMethod("appendKnownCategory", bindAdapterMethod(&JumpList::appendKnownCategory));
    blueprint->addMethod("appendCategory", bindAdapterMethod(&JumpList::appendCategory));
    blueprint->addMethod("addUserTasks", bindAdapterMethod(&JumpList::addUserTasks));
    blueprint->addMethod("abortList", bindAdapterMethod(&JumpList::abortList));
    blueprint->addMethod("beginList", bindAdapterMethod(&JumpList::beginList));
    blueprint->addMethod("commitList", bindAdapterMethod(&JumpList::commitList));
    blueprint->addMethod("deleteList", bindAdapterMethod(&JumpList::deleteList));
    blueprint->addMethod("getRemovedDestinations",
                         bindAdapterMethod(&JumpList::getRemovedDestinations));
    blueprint->addMethod("setAppID", bindAdapterMethod(&JumpList::setAppID));
}

// Balances the reference that the JumpListUtil calls release. Each successful lend must be
// followed by exactly one such call: skipping it leaks a reference, and using the stored pointer
// without lending would drop the object's own.
ICustomDestinationList *JumpList::lend(kemd::ManagedDatum *result) const
{
    if (!d_destinationList_p) {
        failWithText(result, k_NO_LIST);
        return nullptr;
    }
    d_destinationList_p->AddRef();
    return d_destinationList_p;
}

const kemd::Datum &JumpList::appendKnownCategory(kemd::ManagedDatum *result, unsigned int category)
{
    // Methods that call the interface directly test the pointer and do not use `lend`, because
    // nothing on this way releases a reference.
    if (!d_destinationList_p) {
        return failWithText(result, k_NO_LIST);
    }
    // The number is cast without a range test, so the list itself judges it and its HRESULT
    // becomes the answer.
    return answer(result,
                  d_destinationList_p->AppendKnownCategory(KNOWNDESTCATEGORY(category)),
                  "Failed to append known category");
}

const kemd::Datum &JumpList::appendCategory(kemd::ManagedDatum        *result,
                                            const std::pmr::u16string &name,
                                            const DestinationList     &destinations)
{
    ICustomDestinationList *list = lend(result);
    if (!list) {
        return result->datum();
    }
    return answer(result, vusu::JumpListUtil::appendCategory(list, name, destinations),
                  "Failed to append category");
}

const kemd::Datum &JumpList::addUserTasks(kemd::ManagedDatum *result, const DestinationList &tasks)
{
    ICustomDestinationList *list = lend(result);
    if (!list) {
        return result->datum();
    }
    return answer(result, vusu::JumpListUtil::addUserTasks(list, tasks), "Failed to add user tasks");
}

const kemd::Datum &JumpList::abortList(kemd::ManagedDatum *result)
{
    if (!d_destinationList_p) {
        return failWithText(result, k_NO_LIST);
    }
    return answer(result, d_destinationList_p->AbortList(), "Failed to begin custom jump list");
}

const kemd::Datum &JumpList::beginList(kemd::ManagedDatum *result)
{
    ICustomDestinationList *list = lend(result);
    if (!list) {
        return result->datum();
    }
    // `removed` owns the links for the length of this call. They are released on return, after
    // their contents have been written out as data.
    UINT            minSlots = 0;
    DestinationList removed;
    if (vusu::JumpListUtil::beginList(&minSlots, &removed, list) < 0) {
        return failWithText(result, "Failed to begin custom jump list");
    }
    // The items are first written to a datum of their own, so an error can be recognised before
    // the map exists and handed on as the whole result.
    kemd::ManagedDatum items(result->allocator());
    writeDestinations(&items, removed);
    if (items.datum().type() == kemd::Datum::e_ERROR) {
        // A link that cannot be read back fails the call, not the array.
        result->adopt(items.release());
        return result->datum();
    }
    // The capacity matches the two entries pushed below, and their order is the key order scripts
    // see: minSlots, then removedItems. `release` hands the array over to the map, so `items` no
    // longer frees it.
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("minSlots", kemd::Datum::createInteger(int(minSlots)));
    builder.pushBack("removedItems", items.release());
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &JumpList::commitList(kemd::ManagedDatum *result)
{
    if (!d_destinationList_p) {
        return failWithText(result, k_NO_LIST);
    }
    return answer(result, d_destinationList_p->CommitList(), "Failed to begin custom jump list");
}

const kemd::Datum &JumpList::deleteList(kemd::ManagedDatum *result, const std::pmr::u16string &appId)
{
    if (!d_destinationList_p) {
        return failWithText(result, k_NO_LIST);
    }
    // `c_str` of an empty id is an empty text, never a null pointer.
    return answer(result, d_destinationList_p->DeleteList(appId.c_str()),
                  "Failed to delete custom jump list");
}

const kemd::Datum &JumpList::writeDestinations(kemd::ManagedDatum    *result,
                                               const DestinationList &destinations)
{
    kemd::DatumArrayBuilder builder(int(destinations.size()), result->allocator());
    for (const vusu::JumpListUtil::Destination &destination : destinations) {
        // Each element has its own owner until it is known to be good. An error moves from it into
        // the result and ends the loop; a good value is released to the builder, which carries it
        // into the array.
        kemd::ManagedDatum element(result->allocator());
        vusu::JumpListUtil::shellLinkToDatum(&element, destination);
        if (element.datum().type() == kemd::Datum::e_ERROR) {
            result->adopt(element.release());
            return result->datum();
        }
        const kemd::Datum value = element.release();
        builder.append(&value, 1);
    }
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &JumpList::getRemovedDestinations(kemd::ManagedDatum *result)
{
    ICustomDestinationList *list = lend(result);
    if (!list) {
        return result->datum();
    }
    DestinationList removed;
    if (vusu::JumpListUtil::getRemovedDestinations(&removed, list) < 0) {
        return failWithText(result, "Failed to get removed destinations");
    }
    return writeDestinations(result, removed);
}

const kemd::Datum &JumpList::setAppID(kemd::ManagedDatum *result, const std::pmr::u16string &appId)
{
    if (!d_destinationList_p) {
        return failWithText(result, k_NO_LIST);
    }
    return answer(result, d_destinationList_p->SetAppID(appId.c_str()),
                  "Failed to set application ID");
}

}  // namespace vusa
