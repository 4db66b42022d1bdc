/*
 * Lets a script object act as a data publisher for the message broker. Broker requests arrive at a
 * wrapper, which queues them with a dispatcher; on the script thread a static handler checks that
 * the publisher still exists and passes the request to the method that calls the script's
 * callback. The callback answers by its return value, or returns a marker and answers later
 * through a "finish" method; both ways end in the same processing code. A start answer sets up a
 * buffer, a timer and an observer in the model's record, which is shared through `d_models`.
 * Disposal closes the wrapper before it withdraws the models.
 */
#include <mejx_moqpublisher.h>

#include <mejgc_table.h>

#include <moqap_publishingcontext.h>
#include <moqat_keyvaluedataproperty.h>
#include <moqat_modelrequests.h>
#include <moqat_resolvemodelcontext.h>
#include <moqit_modeldescriptor.h>
#include <moqsdk_defaultpublishingcontext.h>
#include <moqsdk_model.h>
#include <moqsdk_sdkutil.h>
#include <moxu_atomicvalidator.h>
#include <moxu_symbol.h>

#include <mefp_eventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_timerservice.h>

#include <tukp_table.h>
#include <tukx_buffertabletransformer.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <sstream>
#include <utility>

KIVL_LOG_SET_CATEGORY("MEJX.MOQPUBLISHER");

namespace mejx {

namespace {

// Queued work holds its own copy of this pointer, so the validator can still be asked after the
// object that created it has gone.
typedef std::shared_ptr<moxu::AtomicValidator> Token;
// First the field name, second the table column that supplies it.
typedef std::vector<std::pair<std::string, std::string>> FieldPairs;

// True when `token` is absent or admits: the check the SDK's own objects
// get before they are asked to act.
bool admits(const Token &token)
{
    if (!token) {
        return true;
    }
    // The guard ends with this function, so the answer describes this moment and a later
    // `invalidate` does not have to wait for whatever the caller does next.
    moxu::AtomicValidatorGuard guard(token.get());
    return guard.isValid();
}

bool isNullOrUndefined(const zuku::Reader &value)
{
    const int type = value.type();
    return type == zuku::Reader::e_NULL || type == zuku::Reader::e_UNDEFINED;
}

bool isObjectOrMap(const zuku::Reader &value)
{
    return value.type() == zuku::Reader::e_MAP;
}

// The marker rule: looked for only on objects and maps; a property that
// cannot be read counts as absent.
bool markerSet(const zuku::Reader &answer, std::string_view marker)
{
    if (!isObjectOrMap(answer)) {
        return false;
    }
    try {
        // The value counts, not the mere presence of the property: `{asyncStartModel: false}` is
        // processed as an immediate answer.
        return !answer.property(marker).isFalsy();
    }
    catch (const zukt::ConversionException &) {
        return false;
    }
}

// Null counts as present. `publishInterval: null` therefore goes on to the conversion, while a
// property that was left out keeps the default.
bool isPresent(const zuku::Reader &value)
{
    return value.type() != zuku::Reader::e_UNDEFINED;
}

kemd::Datum stringDatum(std::string_view text, kyrma::Allocator *allocator)
{
    return kemd::Datum::copyString(text, allocator);
}

// {"modelName": name, "tags": {tag: value, ...}} sorted by tag name.
kemd::Datum modelValue(const moqit::ModelDescriptor &descriptor, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder tags(0, 0, allocator);
    for (const auto &tag : descriptor.tags) {
        tags.pushBack(tag.first.str(), stringDatum(tag.second.str(), allocator));
    }
    // The finished value does not free itself. Callers adopt it into a `ManagedDatum` built on the
    // same allocator, and a new caller has to do likewise.
    kemd::DatumMapOwningKeysBuilder model(2, 0, allocator);
    model.pushBack("modelName", stringDatum(descriptor.name.str(), allocator));
    model.pushBack("tags", tags.sortAndCommit());
    return model.commit();
}

kemd::Datum fieldsValue(const std::vector<std::string> &names, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder array(int(names.size()), allocator);
    for (const std::string &name : names) {
        const kemd::Datum element = stringDatum(name, allocator);
        array.append(&element, 1);
    }
    return array.commit();
}

std::string printed(const kemd::Datum &value)
{
    std::ostringstream stream;
    value.print(stream, 0, -1);
    return stream.str();
}

std::string printed(const zukt::ConversionException &error)
{
    std::ostringstream stream;
    error.print(stream);
    return stream.str();
}

// Turns a missing object into a script null. A change callback that runs before the start was
// answered gets null as its table this way. The value does not keep the object alive, so the
// caller holds it for the length of the call.
kemd::Datum objectDatum(zukp::ScriptObject *object)
{
    return object ? zuku::DatumUtil::createScriptObject(object) : kemd::Datum::createNull();
}

// Calls `function` without a receiver; leaves its value, or an error value
// when it threw, in `result`.
void callScript(zukp::ScriptObject *function,
                const kemd::Datum  *arguments,
                int                 count,
                kemd::ManagedDatum *result)
{
    zukt::CallContext context(result->allocator());
    const kemd::Datum value =
        zuku::CallUtil::callFunction(function, count, &context, arguments, result->allocator());
    // A script error is not thrown on in C++ but becomes the result, so callers read it like an
    // answer that has the wrong form.
    if (context.hasError()) {
        result->assign(context.error());
        return;
    }
    zuku::CallUtil::takeResult(&context, value, result);
}

// Keeps the answer's script objects (and those of its properties) alive
// while the answer is processed.
class AnswerHandles {
  public:
    AnswerHandles(zukp::Engine *engine, const kemd::Datum &answer)
    {
        zukp::ScriptObject *object = zuku::DatumUtil::isScriptObject(answer)
                                         ? zuku::DatumUtil::scriptObject(answer)
                                         : nullptr;
        // Answers that are not script objects, such as null or a number, need no handle.
        if (!engine || !object) {
            return;
        }
        hold(engine, object);
        // The property values read here are copies in the arena.
        kemma::LocalSequentialAllocator<1024> arena;
        std::pmr::vector<std::pmr::string>    names(&arena);
        zukt::CallContext                     context(&arena);
        // If the names cannot be read, the answer object itself stays held and its properties do
        // not.
        if (!object->fieldNames(&context, &names)) {
            return;
        }
        // One level deep is enough here: the table and the recap callback are direct properties of
        // an answer, while the entries of "fields" are copied into strings when they are read.
        for (const std::pmr::string &name : names) {
            // A fresh context for each property keeps what one read leaves behind, such as an
            // error, away from the next.
            zukt::CallContext field(&arena);
            const kemd::Datum value = object->getField(&field, name);
            if (zuku::DatumUtil::isScriptObject(value)) {
                hold(engine, zuku::DatumUtil::scriptObject(value));
            }
        }
    }

  private:
    void hold(zukp::Engine *engine, zukp::ScriptObject *object)
    {
        d_handles.push_back(engine->makeStrongReference(object));
    }

    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_handles;
};

// Turns `[{field: 'BID', column: 'bid'}]` into the one pair ("BID", "bid"), keeping the order and
// any repeated field. An element that cannot be converted throws `ConversionException`, so calls
// belong inside a `try` block. The strings are copies because the pairs are used after the
// reader's storage has gone.
FieldPairs readPairs(const zuku::Reader &fields)
{
    FieldPairs pairs;
    const int  count = fields.length();
    for (int i = 0; i < count; ++i) {
        const zuku::Reader element = fields.element(i);
        std::string        field(element.property("field").asString());
        std::string        column(element.property("column").asString());
        pairs.emplace_back(std::move(field), std::move(column));
    }
    return pairs;
}

kyrma::Allocator *chooseAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(kyrma::DefaultAllocator::orDefault(allocator),
                                                    "mejx::MoqPublisher");
}

}  // namespace

// MoqPublisher_PublisherWrapper

MoqPublisher_PublisherWrapper::MoqPublisher_PublisherWrapper(mefp::EventDispatcher *dispatcher,
                                                             kyrma::Allocator      *allocator)
: d_creatorThread(std::this_thread::get_id())
, d_dispatcher_p(dispatcher)
, d_publisher_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    // The validator admits from the start, but `d_publisher_p` is still null. A request handled
    // before `setPublisher` is therefore dropped, or declined if it is a resolve.
    d_validator = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<moxu::AtomicValidator>(d_allocator_p));
}

MoqPublisher_PublisherWrapper::~MoqPublisher_PublisherWrapper()
{
    // The guard must fail to acquire here, which means that somebody invalidated the validator
    // before the last reference went. `dispose` does so, and so does the destructor of a publisher
    // that was never disposed. The string literal is always true and just adds text to the failed
    // assertion.
    moxu::AtomicValidatorGuard guard(d_validator.get());
    KYRS_ASSERT_OPT(!guard.isValid() && "!d_validator_p->acquire()");
}

// Queues work for the script thread and silently drops it once the validator is invalid. The guard
// is held across the dispatch: an invalidation waits for it, so disposal cannot slip in between
// the test and the use of the dispatcher.
void MoqPublisher_PublisherWrapper::handOver(std::function<void()> work)
{
    moxu::AtomicValidatorGuard guard(d_validator.get());
    if (!guard.isValid()) {
        return;
    }
    d_dispatcher_p->dispatch(work);
}

std::int32_t MoqPublisher_PublisherWrapper::startModel(
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::StartModelRequest> &request)
{
    // Model and request are captured as shared pointers and so live until the work runs. `this` is
    // a bare pointer and may be stale by then, which is why the token travels with it and is
    // tested before the wrapper is touched.
    handOver([this, model, request, token = d_validator] {
        handleStartModel(this, model, request, token);
    });
    // The result is given before the script has been asked. A start that the script refuses is
    // taken back later, through `failStart`.
    return 0;
}

std::int32_t MoqPublisher_PublisherWrapper::changeModel(
                                 const std::shared_ptr<moqsdk::Model>             &model,
                                 const std::shared_ptr<moqat::ChangeModelRequest> &request)
{
    handOver([this, model, request, token = d_validator] {
        handleChangeModel(this, model, request, token);
    });
    return 0;
}

void MoqPublisher_PublisherWrapper::stopModel(
                                 const std::shared_ptr<moqsdk::Model>           &model,
                                 const std::shared_ptr<moqat::StopModelRequest> &request)
{
    handOver([this, model, request, token = d_validator] {
        handleStopModel(this, model, request, token);
    });
}

void MoqPublisher_PublisherWrapper::recapModel(
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::RecapModelRequest> &request)
{
    handOver([this, model, request, token = d_validator] {
        handleRecapModel(this, model, request, token);
    });
}

void MoqPublisher_PublisherWrapper::resolveModelAsync(
                             const std::shared_ptr<moqat::ResolveModelContext> &context,
                             const std::shared_ptr<moqat::ResolveModelRequest> &)
{
    moxu::AtomicValidatorGuard guard(d_validator.get());
    if (!guard.isValid()) {
        // The publisher is gone: decline here, or the subscriber would
        // wait for a resolution that never comes.
        context->resolve(false);
        return;
    }
    // `handOver` is not used for resolves because it drops work without a word, and a resolve
    // needs an answer. If the publisher goes while this waits in the queue, `handleResolveModel`
    // declines.
    d_dispatcher_p->dispatch([this, context, token = d_validator] {
        handleResolveModel(this, context, token);
    });
}

void MoqPublisher_PublisherWrapper::customRequest(const std::shared_ptr<moqsdk::Model> &,
                                                  const std::shared_ptr<const void> &,
                                                  const std::shared_ptr<void> &)
{
    // A script publisher has no requests of its own.
    KYRS_ASSERT(false && "NOT SUPPORTED");
}

void MoqPublisher_PublisherWrapper::setAttachment(const std::shared_ptr<void> &attachment)
{
    d_attachment = attachment;
}

void MoqPublisher_PublisherWrapper::execute(std::function<void()> function)
{
    moxu::AtomicValidatorGuard guard(d_validator.get());
    if (!guard.isValid()) {
        return;
    }
    d_dispatcher_p->dispatch(function);
}

std::shared_ptr<void> MoqPublisher_PublisherWrapper::attachment()
{
    return d_attachment;
}

// The targets check the token and leave it before calling the publisher:
// only the script thread disposes a publisher, so the publisher pointer
// test covers the call, and a callback that disposes its own publisher
// must not wait for itself.
void MoqPublisher_PublisherWrapper::handleStartModel(
                                 MoqPublisher_PublisherWrapper                  *wrapper,
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::StartModelRequest> &request,
                                 const Token                                     &token)
{
    // The order of the two tests matters. Until the token admits, `wrapper` may point to a
    // destroyed object, so it must not be read first. The same holds for the handlers below.
    if (!admits(token) || !wrapper->d_publisher_p) {
        return;
    }
    wrapper->d_publisher_p->startModel(model, request);
}

void MoqPublisher_PublisherWrapper::handleChangeModel(
                                 MoqPublisher_PublisherWrapper                   *wrapper,
                                 const std::shared_ptr<moqsdk::Model>             &model,
                                 const std::shared_ptr<moqat::ChangeModelRequest> &request,
                                 const Token                                      &token)
{
    if (!admits(token) || !wrapper->d_publisher_p) {
        return;
    }
    wrapper->d_publisher_p->changeModel(model, request);
}

void MoqPublisher_PublisherWrapper::handleStopModel(
                                 MoqPublisher_PublisherWrapper                 *wrapper,
                                 const std::shared_ptr<moqsdk::Model>           &model,
                                 const std::shared_ptr<moqat::StopModelRequest> &request,
                                 const Token                                    &token)
{
    if (!admits(token) || !wrapper->d_publisher_p) {
        return;
    }
    wrapper->d_publisher_p->stopModel(model, request);
}

void MoqPublisher_PublisherWrapper::handleRecapModel(
                                 MoqPublisher_PublisherWrapper                  *wrapper,
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::RecapModelRequest> &request,
                                 const Token                                     &token)
{
    if (!admits(token)) {
        return;
    }
    // The range and request id are copied into the SDK's parameters, so that the context made from
    // them belongs to this recap and not to the live updates.
    moqsdk::RecapParameters range;
    range.beginSeqId = request->beginSeqId;
    range.endSeqId   = request->endSeqId;
    range.requestId  = request->requestId;
    kyrma::Allocator *allocator = wrapper->d_allocator_p;
    kyrma::ManagedPtr<moqsdk::DefaultPublishingContext> made =
        kyrma::ManagedPtrUtil::make<moqsdk::DefaultPublishingContext>(allocator, range, model,
                                                                     allocator);
    if (!made->isValid()) {
        return;  // the model refused the recap; the pointer deletes it
    }
    // Ownership moves from the managed pointer to a shared one together with its own deleter,
    // since the script wrapper shares the context and may keep it beyond this call. Should making
    // the shared pointer throw, the standard has it run the deleter, so nothing leaks.
    std::pair<moqsdk::DefaultPublishingContext *, kyrma::ManagedPtrDeleter> released =
                                                                             made.release();
    std::shared_ptr<moqap::PublishingContext> context(
        released.first, released.second,
        std::pmr::polymorphic_allocator<moqap::PublishingContext>(allocator));
    if (wrapper->d_publisher_p) {
        wrapper->d_publisher_p->recapModel(model, context, request);
    }
}

void MoqPublisher_PublisherWrapper::handleResolveModel(
                             MoqPublisher_PublisherWrapper                     *wrapper,
                             const std::shared_ptr<moqat::ResolveModelContext> &context,
                             const Token                                       &token)
{
    // Both ways out of this handler lead to an answer: declined here, or passed on to
    // `resolveModel`. When the token refuses, `wrapper` is not read; the context has its own owner
    // and can still be used.
    if (!admits(token) || !wrapper->d_publisher_p) {
        context->resolve(false);
        return;
    }
    wrapper->d_publisher_p->resolveModel(context);
}

// MoqPublisher_ResolveContextProxy

MoqPublisher_ResolveContextProxy::MoqPublisher_ResolveContextProxy(
                                   std::shared_ptr<moqat::ResolveModelContext> context)
: d_context(std::move(context))
{
}

// The last resort for a resolve nobody finished. If a script returns `{asyncResolve: true}` and
// lets the context object go without calling "finishResolve", the request is declined here, so
// that the subscriber is not left waiting. After `take` there is nothing left to do.
MoqPublisher_ResolveContextProxy::~MoqPublisher_ResolveContextProxy()
{
    if (!d_context) {
        return;
    }
    std::ostringstream tags;
    moqat::ResolveModelContext::printTags(tags, d_context->tags());
    KIVL_LOG_WARN << "Resolve context is destroyed without completing "
                  << "the resolve."
                  << "  ModelName: " << d_context->modelName() << ", Tags: " << tags.str();
    d_context->resolve(false);
}

std::shared_ptr<moqat::ResolveModelContext> MoqPublisher_ResolveContextProxy::take()
{
    // Moving from a shared pointer leaves it null. The first caller gets the context and a later
    // one gets null, which is how a second completion is noticed and how the destructor knows that
    // the resolve is in other hands.
    return std::move(d_context);
}

// MoqPublisher

MoqPublisher::MoqPublisher(zukp::Engine                 *engine,
                           zukp::ScriptObject           *publisher,
                           const a_moqme::BrokerOptions &brokerOptions,
                           mefp::EventDispatcher        *dispatcher,
                           mefp::TimerService           *timerService,
                           kuwb::BlobBufferFactory      *blobBufferFactory,
                           kyrma::Allocator             *allocator)
: AdaptedObject(engine, nullptr, chooseAllocator(allocator))
, d_allocator_p(AdaptedObject::allocator())
, d_timerService_p(timerService)
, d_publisher_p(publisher)
, d_resolveModel_p(nullptr)
, d_startModel_p(nullptr)
, d_changeModel_p(nullptr)
, d_stopModel_p(nullptr)
, d_recapModel_p(nullptr)
, d_blobBufferFactory_p(blobBufferFactory)
, d_broker_p(PublisherSeams::broker(brokerOptions))
{
    ++moqsdk::SdkUtil::warningSuppressionCount;

    // Readers keep their paths in their allocator until it goes.
    kemma::LocalSequentialAllocator<5120> arena(d_allocator_p);
    const zuku::Reader                    object(&arena, publisher);
    std::pmr::vector<std::pmr::string>    names(&arena);
    // Ties each callback name to the member that holds it. Names the object does not have leave
    // their member null, and that has a meaning in each case: resolves are declined, starts fail,
    // changes leave the fields as they are, stops clean up without telling the script, and recaps
    // are ignored.
    struct Slot {
        std::string_view     name;
        zukp::ScriptObject **target;
    } const slots[] = {{"resolveModel", &d_resolveModel_p},
                       {"startModel", &d_startModel_p},
                       {"changeModel", &d_changeModel_p},
                       {"stopModel", &d_stopModel_p},
                       {"recapModel", &d_recapModel_p}};
    try {
        // Walks the names the object really has, so a missing callback is never read and cannot
        // cause a conversion error. A present one that is not a script object ends the
        // construction with an exception.
        object.propertyNames(&names);
        for (const std::pmr::string &name : names) {
            for (const Slot &slot : slots) {
                if (name == slot.name) {
                    *slot.target = object.property(name).asScriptObject();
                }
            }
        }
    }
    catch (const zukt::ConversionException &error) {
        // The error's text lives in the arena, which goes with this frame.
        throw zukt::ConversionException(error.code(), error.message(), error.path());
    }
    // Made after the callbacks have been read, and opened by `setPublisher` last, so a request
    // cannot meet a publisher that is half set up.
    d_wrapper = std::allocate_shared<MoqPublisher_PublisherWrapper>(
        std::pmr::polymorphic_allocator<MoqPublisher_PublisherWrapper>(d_allocator_p),
        dispatcher, d_allocator_p);
    d_wrapper->setPublisher(this);
}

MoqPublisher::~MoqPublisher()
{
    // A publisher with started models has to be disposed before it is destroyed. Their timers and
    // observers are taken down by `dispose`, not here.
    KYRS_ASSERT_OPT(d_models.empty() && "d_models.empty()");
    if (d_wrapper && d_wrapper->publisher() == this) {
        // Never disposed (a construction that failed after the wrapper was
        // made, or a native owner): stop the hand-over now.
        d_wrapper->setPublisher(nullptr);
        d_wrapper->validator()->invalidate();
    }
}

void MoqPublisher::registerAsPublisher(std::string_view modelName, std::optional<int> priority)
{
    moqsdk::PublisherSettings settings;
    // Without a priority the value that `PublisherSettings` starts with stays in force.
    if (priority) {
        settings.priority = *priority;
    }
    std::string name(modelName);
    if (d_broker_p) {
        d_broker_p->registerPublisher(name, d_wrapper, settings);
    }
    else {
        KIVL_LOG_ERROR << "No data-model broker is available; '" << name
                       << "' is not registered with one.";
    }
    // Recorded even when there is no broker, so that unregistering the name still finds it and
    // withdraws its models. The name is moved here because the broker call and the log line above
    // have finished with it.
    d_registeredNames.insert(std::move(name));
}

void MoqPublisher::unregisterAsPublisher(std::string_view modelName)
{
    // A name that is not registered is ignored, and its models, if there are some, stay untouched.
    const auto found = d_registeredNames.find(std::string(modelName));
    if (found == d_registeredNames.end()) {
        return;
    }
    if (d_broker_p) {
        d_broker_p->unregisterPublisher(*found, d_wrapper);
    }
    for (auto it = d_models.begin(); it != d_models.end();) {
        if (it->second->model->descriptor().name.str() == modelName) {
            // The record leaves the map before it is withdrawn, so `isStarted` is already false
            // for it and a late answer is ignored. The local pointer keeps it alive through
            // `withdraw`, and `erase` supplies the iterator with which the loop goes on.
            std::shared_ptr<ModelInfo> record = it->second;
            it                                = d_models.erase(it);
            withdraw(record.get());
        }
        else {
            ++it;
        }
    }
    d_registeredNames.erase(found);
}

void MoqPublisher::publishKeyValueData(zukt::CallContext *,
                                       ModelInfoWrapper   *modelInfo,
                                       bool                replace,
                                       const zuku::Reader &data)
{
    const std::shared_ptr<ModelInfo> &record = modelInfo->object();
    // The script may keep its info object for longer than the record it stands for; then there is
    // nothing to publish to.
    if (!record || !record->model) {
        return;
    }
    std::pmr::vector<std::pmr::string> names(d_allocator_p);
    data.propertyNames(&names);
    std::vector<std::pair<std::string, moqat::KeyValueDataProperty>> pairs;
    for (const std::pmr::string &name : names) {
        const zuku::Reader value = data.property(name);
        // The script value's own kind decides the published type, without conversion between
        // kinds. Given `{a: 'x', b: true, c: null}`, `a` goes out as a string, `b` as a boolean,
        // and `c` is skipped without an error.
        switch (value.type()) {
          case zuku::Reader::e_STRING:
            pairs.emplace_back(name, moqat::KeyValueDataProperty(value.asString()));
            break;
          case zuku::Reader::e_INT:
            pairs.emplace_back(name, moqat::KeyValueDataProperty(std::int32_t(value.asInt())));
            break;
          case zuku::Reader::e_INT64:
            pairs.emplace_back(name, moqat::KeyValueDataProperty(value.asInt64()));
            break;
          case zuku::Reader::e_BOOL:
            pairs.emplace_back(name, moqat::KeyValueDataProperty(value.asBool()));
            break;
          case zuku::Reader::e_DOUBLE:
            pairs.emplace_back(name, moqat::KeyValueDataProperty(value.asDouble()));
            break;
          default:
            break;  // other kinds have no key-value form
        }
    }
    // Replacing hands over one complete map, and if no property had a usable kind that map is
    // empty. Otherwise the pairs are added one after another as markers, through a context that
    // lasts as long as this call.
    if (replace) {
        moqsdk::Model::Metadata metadata;
        for (auto &pair : pairs) {
            metadata[pair.first] = pair.second;
        }
        record->model->setMetadata(metadata);
        return;
    }
    moqsdk::DefaultPublishingContext context(record->model, d_allocator_p);
    for (const auto &pair : pairs) {
        context.addMarker(pair.first, pair.second);
    }
}

// Returns a shared pointer of the caller's own, so the record stays alive even if a script
// callback has it removed from the map in the meantime.
std::shared_ptr<MoqPublisher::ModelInfo> MoqPublisher::findModel(const moqsdk::Model *model) const
{
    const auto found = d_models.find(model);
    return found == d_models.end() ? nullptr : found->second;
}

// Compares the record and not just the model. Suppose a start makes record A and is answered
// asynchronously, and the same model is started again, making record B. The map now holds B under
// that model, so the late answer for A is refused here and does not disturb B.
bool MoqPublisher::isStarted(const ModelInfo &record) const
{
    const auto found = d_models.find(record.model.get());
    return found != d_models.end() && found->second.get() == &record;
}

// Ends a live publication; the order is essential. Invalidating comes first because cancelling the
// timer does not recall a tick already queued with the dispatcher, and that tick holds a bare
// pointer to the buffer. Each part is tested or reset, so a second call does no harm. The table,
// the buffer and the `answered` flag stay in the record.
void MoqPublisher::releaseLive(PublishState *live)
{
    if (live->validator) {
        live->validator->invalidate();  // waits for a running tick
        live->validator.reset();
    }
    if (live->timerId) {
        d_timerService_p->cancel(*live->timerId);
        live->timerId.reset();
    }
    live->observer.reset();
}

// Callers take the record out of `d_models` first and hold it themselves. The recap entries remain
// in the record without their observers; their script objects are no longer reported, because
// `getReferences` walks the map.
void MoqPublisher::withdraw(ModelInfo *record)
{
    if (d_broker_p) {
        d_broker_p->forciblyStopModel(record->model->descriptor(), true);
    }
    releaseLive(&record->live);
    for (PublishState &recap : record->recaps) {
        recap.observer.reset();
    }
}

void MoqPublisher::forceStop(const moqsdk::Model &model)
{
    // A model whose validator no longer admits is left alone, while a model without a validator
    // counts as live. The record and the map are not changed here.
    if (d_broker_p && admits(model.validator())) {
        d_broker_p->forciblyStopModel(model.descriptor(), false);
    }
}

// Takes back a start that cannot be completed. `record` must be a pointer held by the caller and
// not a reference to the one inside `d_models`: the erase would destroy that one while the lines
// below still use it. The entry is erased if it is still this record, so a newer start of the same
// model survives.
void MoqPublisher::failStart(const std::shared_ptr<ModelInfo> &record)
{
    forceStop(*record->model);
    if (isStarted(*record)) {
        d_models.erase(record->model.get());
    }
    releaseLive(&record->live);
    for (PublishState &recap : record->recaps) {
        recap.observer.reset();
    }
}

// Tells the engine which script objects this publisher depends on. They are kept as bare pointers,
// so a new member of this kind must be reported here as well, or the engine will not know that it
// is in use.
void MoqPublisher::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    const auto report = [references](zukp::ScriptObject *object) {
        if (object) {
            references->push_back(object);
        }
    };
    report(d_publisher_p);
    report(d_resolveModel_p);
    report(d_startModel_p);
    report(d_changeModel_p);
    report(d_stopModel_p);
    report(d_recapModel_p);
    for (auto &entry : d_models) {
        ModelInfo &record = *entry.second;
        report(record.live.table);
        for (auto it = record.recaps.begin(); it != record.recaps.end();) {
            // Finished recaps are cleared out during this walk. Removing an entry before it is
            // reported also gives up its table and its continue callback in the same pass.
            if (it->observer && it->observer->isFinished()) {
                it = record.recaps.erase(it);  // deletes its observer
                continue;
            }
            report(it->table);
            report(it->continueCallback);
            ++it;
        }
    }
}

void MoqPublisher::dispose()
{
    if (isDisposed()) {
        return;
    }
    // The pointer is cleared first, so handlers that are already queued find no publisher. The
    // invalidation then waits for broker calls that still hold the guard and turns later ones
    // away.
    d_wrapper->setPublisher(nullptr);
    d_wrapper->validator()->invalidate();
    if (d_broker_p) {
        for (const std::string &name : d_registeredNames) {
            d_broker_p->removeName(name);
        }
    }
    d_registeredNames.clear();
    // The map is emptied before the first withdrawal. From then on no record counts as started, so
    // late answers are ignored, and the destructor finds `d_models` empty as it requires.
    Models models;
    models.swap(d_models);
    for (auto &entry : models) {
        withdraw(entry.second.get());
    }
    d_publisher_p    = nullptr;
    d_resolveModel_p = nullptr;
    d_startModel_p   = nullptr;
    d_changeModel_p  = nullptr;
    d_stopModel_p    = nullptr;
    d_recapModel_p   = nullptr;
    AdaptedObject::dispose();
}

// Ends one publish interval and begins the next. The guard is held throughout, so `releaseLive`
// waits for a running tick before the buffer can go. Without the second call, changes would pass
// unbuffered from the first tick on.
void MoqPublisher::tick(const Token &token, tukx::BufferTableTransformer *buffer)
{
    moxu::AtomicValidatorGuard guard(token.get());
    if (!guard.isValid()) {
        return;
    }
    buffer->disableBuffering();
    buffer->enableBuffering();
}

mejgc::Table *MoqPublisher::asTable(const zuku::Reader &value)
{
    return value.toNative<mejgc::Table>();
}

// Asks the script whether a recap should go on. Just a true answer continues it: without a
// callback, or when the callback returns nothing, the recap ends. A missing `argument` reaches the
// script as null.
bool MoqPublisher::continueRecap(zukp::ScriptObject *function, zukp::ScriptObject *argument)
{
    if (!function) {
        return false;
    }
    kemma::LocalSequentialAllocator<256> arena;
    kemd::ManagedDatum                   result(&arena);
    const kemd::Datum                    argumentValue = objectDatum(argument);
    callScript(function, &argumentValue, 1, &result);
    const zuku::Reader answer(&arena, result.datum());
    if (isNullOrUndefined(answer)) {
        return false;
    }
    try {
        return answer.asBool();
    }
    catch (const zukt::ConversionException &) {
        return false;  // a throwing or non-boolean callback ends the recap
    }
}

namespace {

// Requested fields of `model` ∩ the pairs; for a field named twice the last
// pair wins.
PublisherFieldMap buildFieldMap(const moqsdk::Model &model, const FieldPairs &pairs)
{
    // Gives the requested fields as name to id; the result goes from id to column. With BID 1 and
    // ASK 2 requested, the pairs (BID, bid), (BID, best), (LOW, low) yield {1: "best"}: the second
    // BID overwrites the first, LOW was not requested, and ASK has no column and stays out.
    std::map<std::string, std::int32_t> requested;
    model.fieldMap(&requested);
    PublisherFieldMap result;
    for (const auto &pair : pairs) {
        const auto found = requested.find(pair.first);
        if (found != requested.end()) {
            result[found->second] = pair.second;
        }
    }
    return result;
}

// The initial values of the last two members are the defaults for properties that a start answer
// leaves out; recap answers do not use them. The pointers are not owned, so the answer must stay
// alive while this is in use.
struct StartAnswer {
    mejgc::Table       *table       = nullptr;
    zukp::ScriptObject *tableObject = nullptr;
    std::string         recordIdColumn;
    FieldPairs          pairs;
    int                 publishInterval = 100;
    bool                smartUpdates    = true;
};

// Reads the parts common to start and recap answers.
void readTableAnswer(StartAnswer *result, const zuku::Reader &answer)
{
    // A failed conversion throws and leaves `result` partly filled. Both callers then drop it
    // without using what was read.
    const zuku::Reader table = answer.property("table");
    result->table            = MoqPublisher::asTable(table);
    result->tableObject      = table.asScriptObject();
    result->recordIdColumn   = std::string(answer.property("recordIdColumn").asString());
    result->pairs            = readPairs(answer.property("fields"));
}

}  // namespace

void MoqPublisher::startModel(const std::shared_ptr<moqsdk::Model>            &model,
                              const std::shared_ptr<moqat::StartModelRequest> &request)
{
    // Holds this publisher's script object for the whole method. The callback can run arbitrary
    // script that drops the last script reference, and `this` is still needed afterwards.
    const kyrma::ManagedPtr<zukp::ScriptObject> self =
        scriptObject() ? engine()->makeStrongReference(scriptObject()) : nullptr;
    if (const std::shared_ptr<ModelInfo> earlier = findModel(model.get())) {
        // A new start of a started model: the earlier publication goes.
        releaseLive(&earlier->live);
        for (PublishState &recap : earlier->recaps) {
            recap.observer.reset();
        }
    }
    std::shared_ptr<ModelInfo> record = std::allocate_shared<ModelInfo>(
        std::pmr::polymorphic_allocator<ModelInfo>(d_allocator_p));
    record->model           = model;
    // Entered before the callback runs, because the callback may call "finishStartModel" itself
    // before it returns; without the entry that answer would be refused as not started. A fresh
    // record, rather than the earlier one used again, is what makes late answers to an earlier
    // start recognisable.
    d_models[model.get()]   = record;
    if (!d_startModel_p) {
        // Nothing can ever answer this start.
        failStart(record);
        return;
    }
    kemd::ManagedDatum modelArg(d_allocator_p), fieldsArg(d_allocator_p);
    modelArg.adopt(modelValue(model->descriptor(), d_allocator_p));
    fieldsArg.adopt(fieldsValue(request->fields, d_allocator_p));
    // The script's handle for this start. It shares the record and is what the script later passes
    // to "finishStartModel", "finishChangeModel" or "publishKeyValueData".
    kyrma::ManagedPtr<zukp::ScriptObject> info = wrapForScript(
        kyrma::ManagedPtrUtil::share(record, d_allocator_p), engine(), d_allocator_p);
    KIVL_LOG_INFO << "Calling startModel on script publisher."
                  << "  ModelId: " << model->modelId() << ", Model: " << printed(modelArg.datum())
                  << ", Fields: " << printed(fieldsArg.datum());
    const kemd::Datum  arguments[] = {modelArg.datum(), fieldsArg.datum(), objectDatum(info.get())};
    kemd::ManagedDatum result(d_allocator_p);
    callScript(d_startModel_p, arguments, 3, &result);
    // The callback may have disposed this publisher. Its models have then been withdrawn already,
    // and the answer has no one left to serve.
    if (isDisposed()) {
        return;
    }
    // Declared before the reader and therefore destroyed after it, so the answer's objects last as
    // long as they are being read.
    AnswerHandles                         handles(engine(), result.datum());
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    const zuku::Reader                    answer(&arena, result.datum());
    if (markerSet(answer, "asyncStartModel")) {
        KIVL_LOG_INFO << "startModel returned async for modelId: " << model->modelId();
        return;
    }
    KIVL_LOG_INFO << "startModel returned for modelId: " << model->modelId();
    processStartAnswer(record, answer);
}

void MoqPublisher::finishStartModel(zukt::CallContext *,
                                    ModelInfoWrapper   *modelInfo,
                                    const zuku::Reader &answer)
{
    // A copy and not a reference, since processing may remove the record from the map and
    // `failStart` goes on using the pointer after that.
    const std::shared_ptr<ModelInfo> record = modelInfo->object();
    if (!record) {
        return;
    }
    KIVL_LOG_INFO << "async startModel completed for modelId: " << record->model->modelId();
    processStartAnswer(record, answer);
}

void MoqPublisher::processStartAnswer(const std::shared_ptr<ModelInfo> &record,
                                      const zuku::Reader               &answer)
{
    if (!isStarted(*record)) {
        return;
    }
    // This test has to come before the one for null. A callback may call "finishStartModel" and
    // then simply return undefined; that second, empty answer is ignored here, whereas the null
    // test would stop the publication that has just begun.
    if (record->live.answered) {
        KIVL_LOG_WARN << "Ignoring a second startModel answer for modelId: "
                      << record->model->modelId();
        return;
    }
    if (isNullOrUndefined(answer)) {
        failStart(record);
        return;
    }
    // The whole answer is read into a local before the record is touched, so an answer that fails
    // halfway leaves no half-made publication behind.
    StartAnswer read;
    try {
        readTableAnswer(&read, answer);
        const zuku::Reader interval = answer.property("publishInterval");
        if (isPresent(interval)) {
            read.publishInterval = interval.asInt();
        }
        const zuku::Reader smart = answer.property("smartUpdates");
        if (isPresent(smart)) {
            read.smartUpdates = smart.asBool();
        }
    }
    catch (const zukt::ConversionException &error) {
        KIVL_LOG_WARN << "Couldn't process startModel return value." << printed(error);
        failStart(record);
        return;
    }
    PublishState &live = record->live;
    FieldMap      fieldMap;
    // A field change answered before this start left its map here. It is newer than the pairs in
    // the start answer and wins over them. Example: the start is pending, a change is answered
    // with BID and ASK, and then the start answer names BID alone; both fields are published.
    if (live.pendingFieldMap) {
        fieldMap = std::move(*live.pendingFieldMap);
        live.pendingFieldMap.reset();
    }
    else {
        fieldMap = buildFieldMap(*record->model, read.pairs);
    }
    const std::shared_ptr<tukp::Table> base = read.table->table();
    if (!base) {
        KIVL_LOG_WARN << "Couldn't process startModel return value. The table has no data.";
        failStart(record);
        return;
    }
    std::shared_ptr<tukx::BufferTableTransformer> buffer =
        std::allocate_shared<tukx::BufferTableTransformer>(
            std::pmr::polymorphic_allocator<tukx::BufferTableTransformer>(d_allocator_p),
            d_allocator_p, kyrma::ManagedPtrUtil::share(base, d_allocator_p));
    // Each publication has a validator of its own, so ending one stops its ticks without closing
    // the wrapper or touching other models.
    live.validator = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<moxu::AtomicValidator>(d_allocator_p));
    live.table    = read.tableObject;
    live.buffer   = buffer;
    live.answered = true;
    if (read.smartUpdates) {
        buffer->setSmartUpdates(true);
    }
    // An interval of 0 or less means no buffering and no timer, so changes pass straight through.
    // With the default of 100, changes collect in the buffer until the next tick.
    if (read.publishInterval >= 1) {
        buffer->enableBuffering();
        // The tick runs on the script thread, so that it and the script
        // never act on the buffer at once, whatever thread the timer uses.
        mefp::EventDispatcher *dispatcher = d_wrapper->dispatcher();
        Token                  token      = live.validator;
        tukx::BufferTableTransformer *raw = buffer.get();
        live.timerId = d_timerService_p->setInterval(
            [dispatcher, token, raw] {
                // The validator is tested twice: here, before the dispatcher is used, and again in
                // `tick`, because the publication may end while the work waits in the queue. The
                // lambda does not keep the buffer alive, so `raw` may be used only behind that
                // second test.
                moxu::AtomicValidatorGuard guard(token.get());
                if (guard.isValid()) {
                    dispatcher->dispatch([token, raw] { MoqPublisher::tick(token, raw); });
                }
            },
            read.publishInterval);
    }
    // The observer comes last, when the buffer already has its final settings, and reads from the
    // buffer rather than from the script's table.
    if (PublisherObserverFactory *factory = PublisherSeams::observerFactory()) {
        live.observer = factory->createLive(buffer, record->model, read.recordIdColumn, fieldMap,
                                            d_blobBufferFactory_p, d_allocator_p);
    }
    else {
        KIVL_LOG_ERROR << "No publishing table observer is available; modelId: "
                       << record->model->modelId() << " publishes nothing.";
    }
}

void MoqPublisher::changeModel(const std::shared_ptr<moqsdk::Model>             &model,
                               const std::shared_ptr<moqat::ChangeModelRequest> &request)
{
    const kyrma::ManagedPtr<zukp::ScriptObject> self =
        scriptObject() ? engine()->makeStrongReference(scriptObject()) : nullptr;
    const std::shared_ptr<ModelInfo> record = findModel(model.get());
    // The model may have been stopped, or its start may have failed, while this request was
    // waiting.
    if (!record || !d_changeModel_p) {
        return;  // without a callback the fields stay as they are
    }
    kemd::ManagedDatum modelArg(d_allocator_p), added(d_allocator_p), removed(d_allocator_p);
    modelArg.adopt(modelValue(model->descriptor(), d_allocator_p));
    added.adopt(fieldsValue(request->addedFields, d_allocator_p));
    removed.adopt(fieldsValue(request->removedFields, d_allocator_p));
    kyrma::ManagedPtr<zukp::ScriptObject> info = wrapForScript(
        kyrma::ManagedPtrUtil::share(record, d_allocator_p), engine(), d_allocator_p);
    KIVL_LOG_INFO << "Calling changeModel on script publisher."
                  << "  ModelId: " << model->modelId() << ", Model: " << printed(modelArg.datum())
                  << ", AddedFields: " << printed(added.datum())
                  << ", RemovedFields: " << printed(removed.datum());
    // The table is null if the start has not been answered yet. The callback can still answer with
    // fields, which are then kept for the start.
    const kemd::Datum arguments[] = {modelArg.datum(), objectDatum(record->live.table),
                                     added.datum(), removed.datum(), objectDatum(info.get())};
    kemd::ManagedDatum result(d_allocator_p);
    callScript(d_changeModel_p, arguments, 5, &result);
    if (isDisposed()) {
        return;
    }
    AnswerHandles                         handles(engine(), result.datum());
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    const zuku::Reader                    answer(&arena, result.datum());
    if (markerSet(answer, "asyncChangeModel")) {
        KIVL_LOG_INFO << "changeModel returned async for modelId: " << model->modelId();
        return;
    }
    KIVL_LOG_INFO << "changeModel returned for modelId: " << model->modelId();
    processChangeAnswer(record, answer);
}

void MoqPublisher::finishChangeModel(zukt::CallContext *,
                                     ModelInfoWrapper   *modelInfo,
                                     const zuku::Reader &answer)
{
    const std::shared_ptr<ModelInfo> record = modelInfo->object();
    if (!record) {
        return;
    }
    KIVL_LOG_INFO << "async changeModel completed for modelId: " << record->model->modelId();
    processChangeAnswer(record, answer);
}

void MoqPublisher::processChangeAnswer(const std::shared_ptr<ModelInfo> &record,
                                       const zuku::Reader               &answer)
{
    if (!isStarted(*record)) {
        return;
    }
    FieldPairs pairs;
    try {
        pairs = readPairs(answer.property("fields"));
    }
    catch (const zukt::ConversionException &error) {
        KIVL_LOG_WARN << "Couldn't process changeModel return value." << printed(error);
        // Unlike a failed start, this leaves the record in the map and its timer and observer in
        // place; the broker is merely told to stop the model.
        forceStop(*record->model);
        return;
    }
    // The map is built from this answer alone, so the script has to name the fields it wants to
    // keep as well as the added ones. An answer with just the new field would leave the others
    // without a column.
    FieldMap fieldMap = buildFieldMap(*record->model, pairs);
    if (record->live.observer) {
        record->live.observer->setFieldMap(fieldMap);
    }
    else {
        // There is no observer to tell yet. The map waits for `processStartAnswer`, and a further
        // change before then replaces it.
        record->live.pendingFieldMap = std::move(fieldMap);
    }
}

void MoqPublisher::stopModel(const std::shared_ptr<moqsdk::Model> &model,
                             const std::shared_ptr<moqat::StopModelRequest> &)
{
    const kyrma::ManagedPtr<zukp::ScriptObject> self =
        scriptObject() ? engine()->makeStrongReference(scriptObject()) : nullptr;
    std::shared_ptr<ModelInfo> record = findModel(model.get());
    if (!record) {
        return;
    }
    if (d_stopModel_p) {
        kemd::ManagedDatum modelArg(d_allocator_p);
        modelArg.adopt(modelValue(model->descriptor(), d_allocator_p));
        KIVL_LOG_INFO << "Calling stopModel on script publisher."
                      << "  Model: " << printed(modelArg.datum());
        const kemd::Datum arguments[] = {modelArg.datum(), objectDatum(record->live.table),
                                         kemd::Datum::createInteger(0)};
        // The return value is not used and no context is passed, so the clean-up below does not
        // depend on what the script answers.
        zuku::CallUtil::callFunction(d_stopModel_p, 3, nullptr, arguments, d_allocator_p);
        KIVL_LOG_INFO << "stopModel returned";
    }
    // Looked up again because the callback may have disposed the publisher or unregistered the
    // name. In that case the record has been taken down already and there is nothing left to
    // release.
    record = findModel(model.get());
    if (!record) {
        return;
    }
    releaseLive(&record->live);
    for (PublishState &recap : record->recaps) {
        recap.observer.reset();
    }
    d_models.erase(model.get());
}

void MoqPublisher::recapModel(const std::shared_ptr<moqsdk::Model>            &model,
                              const std::shared_ptr<moqap::PublishingContext> &context,
                              const std::shared_ptr<moqat::RecapModelRequest> &request)
{
    const kyrma::ManagedPtr<zukp::ScriptObject> self =
        scriptObject() ? engine()->makeStrongReference(scriptObject()) : nullptr;
    context->publish();  // a new recap context: marks it used
    const std::shared_ptr<ModelInfo> record = findModel(model.get());
    if (!d_recapModel_p || !record) {
        return;
    }
    kemd::ManagedDatum modelArg(d_allocator_p), fieldsArg(d_allocator_p);
    modelArg.adopt(modelValue(model->descriptor(), d_allocator_p));
    fieldsArg.adopt(fieldsValue(request->fields, d_allocator_p));
    // The table is set when a start answer is accepted, so a null here means that the start is
    // still pending. The recap is dropped, and the model itself stays started.
    if (!record->live.table) {
        KIVL_LOG_INFO << "Called recapModel before startModel completed.  "
                      << "Ignoring recap."
                      << "  Model: " << printed(modelArg.datum())
                      << ", Fields: " << printed(fieldsArg.datum());
        return;
    }
    // These three locals own the script's view of record, context and request. The argument array
    // below does not keep them alive, so they must outlast the call.
    kyrma::ManagedPtr<zukp::ScriptObject> info = wrapForScript(
        kyrma::ManagedPtrUtil::share(record, d_allocator_p), engine(), d_allocator_p);
    kyrma::ManagedPtr<zukp::ScriptObject> contextObject = wrapForScript(
        kyrma::ManagedPtrUtil::share(context, d_allocator_p), engine(), d_allocator_p);
    kyrma::ManagedPtr<zukp::ScriptObject> requestObject = wrapForScript(
        kyrma::ManagedPtrUtil::share(request, d_allocator_p), engine(), d_allocator_p);
    KIVL_LOG_INFO << "Calling recapModel on script publisher."
                  << "  ModelId: " << model->modelId() << ", RequestId: " << request->requestId
                  << ", Model: " << printed(modelArg.datum())
                  << ", Fields: " << printed(fieldsArg.datum());
    const kemd::Datum arguments[] = {modelArg.datum(),           objectDatum(record->live.table),
                                     fieldsArg.datum(),          objectDatum(info.get()),
                                     objectDatum(contextObject.get()),
                                     objectDatum(requestObject.get())};
    kemd::ManagedDatum result(d_allocator_p);
    callScript(d_recapModel_p, arguments, 6, &result);
    if (isDisposed()) {
        return;
    }
    AnswerHandles                         handles(engine(), result.datum());
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    const zuku::Reader                    answer(&arena, result.datum());
    if (markerSet(answer, "asyncRecapModel")) {
        KIVL_LOG_INFO << "recapModel returned async for"
                      << " modelId: " << model->modelId()
                      << ", requestId: " << request->requestId;
        return;
    }
    KIVL_LOG_INFO << "recapModel returned for"
                  << " modelId: " << model->modelId() << ", requestId: " << request->requestId;
    processRecapAnswer(record, request, answer);
}

void MoqPublisher::finishRecapModel(zukt::CallContext *,
                                    ModelInfoWrapper         *modelInfo,
                                    PublishingContextWrapper *,
                                    RecapRequestWrapper      *recapRequest,
                                    const zuku::Reader       &answer)
{
    const std::shared_ptr<ModelInfo>                record  = modelInfo->object();
    // The sequence range and request id come from the request object, so the script has to hand
    // back the one it was given; the publishing context argument is not needed for this.
    const std::shared_ptr<moqat::RecapModelRequest> request = recapRequest->object();
    if (!record || !request) {
        return;
    }
    KIVL_LOG_INFO << "async recapModel completed for"
                  << " modelId: " << record->model->modelId()
                  << ", requestId: " << request->requestId;
    processRecapAnswer(record, request, answer);
}

void MoqPublisher::processRecapAnswer(const std::shared_ptr<ModelInfo>                &record,
                                      const std::shared_ptr<moqat::RecapModelRequest> &request,
                                      const zuku::Reader                              &answer)
{
    // No answer means no recap data, but the model goes on publishing. This differs from a start,
    // where a null answer stops the model.
    if (!isStarted(*record) || isNullOrUndefined(answer)) {
        return;
    }
    StartAnswer         read;
    zukp::ScriptObject *continueCallback = nullptr;
    try {
        readTableAnswer(&read, answer);
        // The continue callback is optional. Without it the pointer stays null and `continueRecap`
        // answers false whenever it is asked.
        if (answer.hasProperty("continueRecapCallback")) {
            continueCallback = answer.property("continueRecapCallback").asScriptObject();
        }
    }
    catch (const zukt::ConversionException &error) {
        KIVL_LOG_WARN << "Couldn't process recapModel return value." << printed(error);
        return;
    }
    const FieldMap fieldMap = buildFieldMap(*record->model, read.pairs);
    // The lambda holds the callback as a bare pointer. It is kept in use through the recap entry
    // stored below, which `getReferences` reports until the observer has finished.
    std::function<bool()> shouldContinue = [continueCallback] {
        return MoqPublisher::continueRecap(continueCallback, nullptr);
    };
    std::shared_ptr<tukp::Table> source = read.table->table();
    // If the script names the table that is already being published, the buffer is read instead.
    // Otherwise the recap could show changes that the buffer still holds back, ahead of the live
    // updates that carry them. A different table is read directly.
    if (read.tableObject == record->live.table && record->live.buffer) {
        source = record->live.buffer;  // recap and updates read alike
    }
    PublisherObserverFactory *factory = PublisherSeams::observerFactory();
    if (!factory || !source) {
        KIVL_LOG_ERROR << "No publishing table observer is available; the recap of modelId: "
                       << record->model->modelId() << " is not sent.";
        return;
    }
    PublisherRecapRange range;
    range.beginSeqId = request->beginSeqId;
    range.endSeqId   = request->endSeqId;
    range.requestId  = request->requestId;
    PublishState recap;
    recap.observer = factory->createRecap(source, record->model, range, std::move(shouldContinue),
                                          read.recordIdColumn, fieldMap, d_blobBufferFactory_p,
                                          d_allocator_p);
    // Stored beside the observer so that the table and the callback stay reported for as long as
    // the recap may use them. One model can have several recaps under way, each with its own
    // entry.
    recap.table            = read.tableObject;
    recap.continueCallback = continueCallback;
    record->recaps.push_back(std::move(recap));
}

void MoqPublisher::resolveModel(const std::shared_ptr<moqat::ResolveModelContext> &context)
{
    const kyrma::ManagedPtr<zukp::ScriptObject> self =
        scriptObject() ? engine()->makeStrongReference(scriptObject()) : nullptr;
    if (!d_resolveModel_p) {
        context->resolve(false);
        return;
    }
    // There is no model yet at this stage, so the descriptor shown to the script is put together
    // from the name and tags in the context.
    moqit::ModelDescriptor descriptor(d_allocator_p);
    descriptor.name = moxu::Symbol(context->modelName());
    for (const auto &tag : context->tags()) {
        descriptor.tags[moxu::Symbol(tag.first)] = moxu::Symbol(tag.second);
    }
    kemd::ManagedDatum modelArg(d_allocator_p);
    modelArg.adopt(modelValue(descriptor, d_allocator_p));
    // The script gets a proxy and not the context itself. The proxy allows one completion and
    // declines if it is destroyed unanswered.
    kyrma::ManagedPtr<MoqPublisher_ResolveContextProxy> proxy =
        kyrma::ManagedPtrUtil::make<MoqPublisher_ResolveContextProxy>(d_allocator_p, context);
    // The proxy moves into the script object on the next line. This pointer stays good because
    // `object` is held to the end of the method.
    MoqPublisher_ResolveContextProxy     *holder = proxy.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        wrapForScript(std::move(proxy), engine(), d_allocator_p);
    KIVL_LOG_INFO << "Calling resolveModel on script publisher."
                  << "  Model: " << printed(modelArg.datum());
    const kemd::Datum  arguments[] = {modelArg.datum(), objectDatum(object.get())};
    kemd::ManagedDatum result(d_allocator_p);
    callScript(d_resolveModel_p, arguments, 2, &result);
    // Unlike the other callbacks, this one has no test for disposal: the subscriber still waits
    // for an answer, even if the script has just disposed the publisher.
    AnswerHandles                         handles(engine(), result.datum());
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    const zuku::Reader                    answer(&arena, result.datum());
    // Nothing is taken from the proxy here. It remains with the script object until
    // "finishResolve" takes the context or the proxy is destroyed.
    if (markerSet(answer, "asyncResolve")) {
        KIVL_LOG_INFO << "resolveModel returned async for model: " << printed(modelArg.datum());
        return;
    }
    KIVL_LOG_INFO << "resolveModel returned for model: " << printed(modelArg.datum());
    // The callback may have answered through "finishResolve" already.
    const std::shared_ptr<moqat::ResolveModelContext> taken = holder->take();
    if (!taken) {
        return;
    }
    // Once the context has been taken the proxy no longer declines for it, so a failed conversion
    // has to be answered here.
    try {
        applyResolveAnswer(taken.get(), answer);
    }
    catch (const zukt::ConversionException &error) {
        KIVL_LOG_WARN << "Couldn't parse resolveModel result:" << printed(error);
        taken->resolve(false);
    }
}

void MoqPublisher::finishResolve(zukt::CallContext     *context,
                                 ResolveContextWrapper *resolveContext,
                                 const zuku::Reader    &answer)
{
    const std::shared_ptr<MoqPublisher_ResolveContextProxy> &proxy = resolveContext->object();
    // Null after an earlier completion, whether that came from the callback's return value or from
    // a previous call. The script then gets an error, and the request is not answered twice.
    std::shared_ptr<moqat::ResolveModelContext> taken = proxy ? proxy->take() : nullptr;
    if (!taken) {
        context->setError(1, "The resolve of this resolve context has already been completed.");
        return;
    }
    std::ostringstream tags;
    moqat::ResolveModelContext::printTags(tags, taken->tags());
    KIVL_LOG_INFO << "async resolveModel completed for model: " << taken->modelName() << " "
                  << tags.str();
    try {
        applyResolveAnswer(taken.get(), answer);
    }
    catch (const zukt::ConversionException &) {
        // Declined first, since the proxy has already given the context away, then thrown on so
        // that the script that called "finishResolve" learns what was wrong with its answer.
        taken->resolve(false);
        throw;
    }
}

void MoqPublisher::applyResolveAnswer(moqat::ResolveModelContext *context,
                                      const zuku::Reader         &answer)
{
    // An answer without properties, such as null or false, is how a script declines a model.
    if (!isObjectOrMap(answer)) {
        context->resolve(false);
        return;
    }
    // Every conversion happens before `resolve(true)`. If one throws, the context may be partly
    // changed but has not been answered, and both callers then decline it.
    context->setModelName(std::string(answer.property("modelName").asString()));
    const zuku::Reader                 tags = answer.property("tags");
    std::pmr::vector<std::pmr::string> names(d_allocator_p);
    tags.propertyNames(&names);
    // The answer's tags replace the requested ones and are not merged with them: a request with
    // tag `a` and an answer with tag `b` resolves to `b` alone. The names are read before the
    // clear, so a failure there leaves the old tags in place.
    context->tags().clear();
    for (const std::pmr::string &name : names) {
        context->tags()[std::string(name)] = std::string(tags.property(name).asString());
    }
    context->resolve(true);
}

// Names the methods a script can call. The four "finish" methods complete callbacks that returned
// an async marker. Starting, changing, stopping and recapping are not offered, as those calls come
// from the broker through the wrapper.
void MoqPublisher::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("MoqPublisher");
    blueprint->addMethod("registerAsPublisher", bindMethod(&MoqPublisher::registerAsPublisher));
    blueprint->addMethod("unregisterAsPublisher",
                         bindMethod(&MoqPublisher::unregisterAsPublisher));
    blueprint->addMethod("publishKeyValueData", bindMethod(&MoqPublisher::publishKeyValueData));
    blueprint->addMethod("finishResolve", bindMethod(&MoqPublisher::finishResolve));
    blueprint->addMethod("finishStartModel", bindMethod(&MoqPublisher::finishStartModel));
    blueprint->addMethod("finishChangeModel", bindMethod(&MoqPublisher::finishChangeModel));
    blueprint->addMethod("finishRecapModel", bindMethod(&MoqPublisher::finishRecapModel));
}

}  // namespace mejx
