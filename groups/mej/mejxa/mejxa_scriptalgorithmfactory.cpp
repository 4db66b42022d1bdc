/*
 * Turns objects returned by a script function into shared algorithms and counts, per script
 * object, how many algorithms still stand on it. The constructor reads the function once;
 * `createAlgorithm` calls it, raises the count, builds an adaptor and moves that adaptor into a
 * shared pointer whose deleter undoes these steps. The factory and its deleters share the counts,
 * so either may go first. `collectExpressionHandles` reports the keys of the same map, which is
 * why an entry must exist exactly as long as an algorithm needs its object.
 */
#include <mejxa_scriptalgorithmfactory.h>

#include <mejxa_algorithmparameters.h>
#include <mejxa_scriptalgorithmadaptor.h>

#include <mejgc_context.h>

#include <tuzxa_propertybag.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("MEJXA.SCRIPTALGORITHMFACTORY");

namespace mejxa {
namespace {

// The conversion error: `expected` wanted, `value` received.
[[noreturn]] void throwFactoryTypeError(const char        *expected,
                                 const kemd::Datum &value,
                                 kyrma::Allocator  *allocator)
{
    // The exception outlives this frame and the arena does not, so `raise` is given `allocator`
    // instead.
    kemma::LocalSequentialAllocator<512> arena(allocator);
    const kemd::DatumError error = zuku::CallUtil::typeErrorValue(
        &arena, expected, value, nullptr, &zuku::CallUtil::scriptTypeName);
    zukt::ConversionException::raise(nullptr, error.code(), error.message(),
                                     allocator);
}

}  // namespace

// `d_getAlgorithm_p` stays null until the member has passed the check below. A failed check
// throws, so a constructed adaptor has its function and `createAlgorithm` calls it without a null
// test.
AlgorithmFactoryAdaptor::AlgorithmFactoryAdaptor(
                                        kyrma::Allocator   *basicAllocator,
                                        zukp::Engine       *engine,
                                        mejgc::Context     *context,
                                        zukp::ScriptObject *factoryObject)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_engine_p(engine)
, d_context_p(context)
, d_factoryObject_p(factoryObject)
, d_getAlgorithm_p(nullptr)
, d_state(std::allocate_shared<State>(
      std::pmr::polymorphic_allocator<State>(d_allocator_p)))
{
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    kemd::ManagedDatum                    member(&arena);
    if (factoryObject) {
        factoryObject->getField("getAlgorithm", &member);
    }
    // A null factory object short-circuits here and ends in the same conversion error as a member
    // of the wrong type.
    if (!factoryObject || !zuku::DatumUtil::isScriptObject(member.datum())) {
        throwFactoryTypeError("object", member.datum(), d_allocator_p);
    }
    d_getAlgorithm_p = zuku::DatumUtil::scriptObject(member.datum());
}

AlgorithmFactoryAdaptor::~AlgorithmFactoryAdaptor() = default;

std::shared_ptr<tuzxa::AlgorithmFactory::Configs>
AlgorithmFactoryAdaptor::compositeStages(const tuzxa::PropertyBag &)
{
    return nullptr;
}

std::shared_ptr<tuzxa::Algorithm> AlgorithmFactoryAdaptor::createAlgorithm(
                                         const tuzxa::PropertyBag &parameters)
{
    kemd::ManagedDatum map(d_allocator_p);
    PropertyBagUtil::unload(&map, parameters);

    kemd::ManagedDatum result(d_allocator_p);
    d_getAlgorithm_p->call(d_factoryObject_p, &map.datum(), 1, &result);
    // Tested before the object check, so that a script exception is logged with its own message
    // and not as a missing object.
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "getAlgorithm failed: "
                       << result.datum().theError().message();
        return nullptr;
    }
    if (!zuku::DatumUtil::isScriptObject(result.datum())) {
        KIVL_LOG_ERROR << "getAlgorithm returned no object";
        return nullptr;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(result.datum());

    // Counted before the adaptor is built, so the object is already reported while construction
    // runs. `operator[]` starts a new entry at 0: the first return of an object gives 1, a second
    // gives 2.
    ++d_state->d_live[object];

    kyrma::ManagedPtr<AlgorithmAdaptor> made;
    try {
        made = kyrma::ManagedPtrUtil::make<AlgorithmAdaptor>(
            d_allocator_p, d_allocator_p, d_engine_p, d_context_p, object);
    }
    catch (...) {
        // No deleter exists yet on this path, so the count is given back by hand; otherwise the
        // object would be reported for as long as the state lives.
        releaseAlgorithmObject(d_state.get(), object);
        throw;
    }
    std::pair<AlgorithmAdaptor *, kyrma::ManagedPtrDeleter> owned = made.release();
    // A local copy, because naming `d_state` inside the lambda would capture `this` and not the
    // shared state.
    std::shared_ptr<State> state = d_state;
    // The order matters: the adaptor is disposed while it still exists, then freed, and only then
    // is its script object uncounted, so the object stays reported during the shutdown.
    auto deleter = [state, object, freer = owned.second](tuzxa::Algorithm *) {
        AlgorithmAdaptor *adaptor = static_cast<AlgorithmAdaptor *>(freer.object());
        adaptor->dispose();
        freer(adaptor);
        releaseAlgorithmObject(state.get(), object);
    };
    // If allocating the control block throws, `std::shared_ptr` runs the deleter itself, so the
    // adaptor and the count are released then too.
    return std::shared_ptr<tuzxa::Algorithm>(
        static_cast<tuzxa::Algorithm *>(owned.first), std::move(deleter),
        std::pmr::polymorphic_allocator<char>(d_allocator_p));
}

void AlgorithmFactoryAdaptor::releaseAlgorithmObject(State              *state,
                                                     zukp::ScriptObject *object)
{
    // A count of 2 drops to 1 and the entry stays; 1 drops to 0 and the entry is erased. Leaving a
    // zero entry would keep the object reported, since the collector looks at keys and not counts.
    // An unknown object is ignored.
    LiveMap::iterator it = state->d_live.find(object);
    if (it != state->d_live.end() && --it->second <= 0) {
        state->d_live.erase(it);
    }
}

// Appends without clearing `handles`. An object shared by several algorithms appears once, because
// the map is keyed by object.
void AlgorithmFactoryAdaptor::collectExpressionHandles(
                        std::pmr::vector<zukp::ScriptObject *> *handles) const
{
    if (d_context_p) {
        if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
            handles->push_back(handle);
        }
    }
    handles->push_back(d_getAlgorithm_p);
    for (const LiveMap::value_type &entry : d_state->d_live) {
        handles->push_back(entry.first);
    }
}

int AlgorithmFactoryAdaptor::liveCount(zukp::ScriptObject *object) const
{
    LiveMap::const_iterator it = d_state->d_live.find(object);
    return it == d_state->d_live.end() ? 0 : it->second;
}

int AlgorithmFactoryAdaptor::numLiveObjects() const
{
    // Counts distinct objects, not algorithms: two algorithms on one shared object give 1 here and
    // 2 from `liveCount`.
    return int(d_state->d_live.size());
}

}  // namespace mejxa
