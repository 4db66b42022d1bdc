#include <zu3u_functionutil.h>

#include <zu3u_valueutil.h>

#include <zu3p_jsobjectadapter.h>
#include <zu3p_scriptobjectvalue.h>

#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scripterror.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>
#include <zukt_stackframe.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <v8.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <ostream>
#include <string_view>
#include <vector>

namespace zu3u {

const char FunctionUtil::k_WRAPPER_SCRIPT[] =
    "(function(wrap) {\n"
    "    var injectedCb = this;\n"
    "    var closure = function() {\n"
    "        var len = arguments.length;\n"
    "        var argsArray = new Array(1+len);\n"
    "        argsArray[0]  = wrap;\n"
    "        for (var i = 0; i < len; ++i) {\n"
    "            argsArray[1+i] = arguments[i];\n"
    "        }\n"
    "        return injectedCb.apply(this, argsArray);\n"
    "    };\n"
    "    closure.toString =\n"
    "            (function() { return 'function () { [native code] }'});\n"
    "    Object.freeze(closure);\n"
    "    return closure;\n"
    "})";

namespace {

// ----------------------------------------------------------------------------
// Function data and its holder
//
// A function's native data (the copied native function and the adapter) is
// a block from the allocator given at creation.  Scripts reach it only
// through a small "holder" object: field 0 points at the block, field 1 at
// `k_HOLDER_TAG`, which marks the object as a holder.  Named functions carry
// the holder as callback data, anonymous closures pass it as argument 0.
// Releasing the data clears field 0, so a function that outlives its data
// finds null there and refuses the call.  The holder's weak handle frees the
// block when nothing can reach the holder any more.

alignas(8) const char k_HOLDER_TAG = 0;

enum { k_DATA_FIELD = 0, k_TAG_FIELD = 1, k_HOLDER_FIELDS = 2 };

struct IsolateData;

// The plain function that `function` holds, or null when it holds
// anything else (a closure, a functor) or nothing.
zukt::NativeSignature *plainFunction(const zukt::NativeFunction &function)
{
    zukt::NativeSignature *const *target =
        function.target<zukt::NativeSignature *>();
    return target ? *target : nullptr;
}

struct FunctionData {
    FunctionData(const zukt::NativeFunction &nativeFunction,
                 zu3p::JSObjectAdapter      *functionAdapter,
                 kyrma::Allocator           *dataAllocator)
    : function(nativeFunction)
    , direct(plainFunction(function))
    , adapter(functionAdapter)
    , disposed(functionAdapter ? functionAdapter->disposedFlag() : nullptr)
    , allocator(dataAllocator)
    {}

    // Whether the adapter's engine was marked disposed.
    bool adapterDisposed() const
    {
        return disposed ? *disposed : adapter->isDisposed();
    }

    // Runs the native function: a plain one directly, anything else through
    // `function` (whose call then throws `std::bad_function_call` when it
    // is empty).
    kemd::Datum call(zukp::ScriptObject   *self,
                     zukt::CallContext    *context,
                     const zukt::CallArgs &arguments) const
    {
        return direct ? direct(self, context, arguments)
                      : function(self, context, arguments);
    }

    zukt::NativeFunction   function;
    zukt::NativeSignature *direct;  // `function`'s plain function, or null
    zu3p::JSObjectAdapter *adapter;
    const bool            *disposed;  // the adapter's flag, or null
    kyrma::Allocator      *allocator;
    IsolateData           *owner = nullptr;  // null when not on a list
    FunctionData          *prev  = nullptr;
    FunctionData          *next  = nullptr;
    v8::Global<v8::Object> holder;           // weak

    // The last receiver whose script object took a private-value lookup,
    // and that script object.  The handle is weak without a callback: V8
    // empties it when the receiver dies, and the engine keeps the script
    // object as long as the receiver lives.
    v8::Global<v8::Object> receiver;
    zukp::ScriptObject    *receiverObject = nullptr;
};

// The V8 objects an isolate's functions share, and its live function data.
struct IsolateData {
    explicit IsolateData(v8::Isolate *dataIsolate) : isolate(dataIsolate) {}

    v8::Isolate                     *isolate;
    v8::Global<v8::ObjectTemplate>   holderTemplate;
    v8::Global<v8::FunctionTemplate> sharedTemplate;  // scriptsCallback
    v8::Global<v8::UnboundScript>    wrapperScript;
    v8::Global<v8::Private>          dataKey;         // on named functions
    v8::Global<v8::Private>          wrapperKey;      // on global objects
    FunctionData                    *functions = nullptr;
};

// The per-isolate caches of the process.
std::mutex                 g_isolateDataLock;
std::vector<IsolateData *> *g_isolateData = new std::vector<IsolateData *>;

std::atomic<FunctionUtil::StackFrameHook> g_stackFrameHook{nullptr};

IsolateData *findIsolateData(v8::Isolate *isolate)
{
    std::lock_guard<std::mutex> guard(g_isolateDataLock);
    for (IsolateData *data : *g_isolateData) {
        if (data->isolate == isolate) {
            return data;
        }
    }
    return nullptr;
}

// The cache of `isolate`, made on first use.
IsolateData *isolateData(v8::Isolate *isolate)
{
    if (IsolateData *data = findIsolateData(isolate)) {
        return data;
    }
    v8::HandleScope scope(isolate);
    IsolateData    *data = new IsolateData(isolate);

    v8::Local<v8::ObjectTemplate> holderTemplate =
        v8::ObjectTemplate::New(isolate);
    holderTemplate->SetInternalFieldCount(k_HOLDER_FIELDS);
    data->holderTemplate.Reset(isolate, holderTemplate);
    data->dataKey.Reset(
        isolate,
        v8::Private::ForApi(isolate,
                            v8::String::NewFromUtf8Literal(
                                isolate,
                                "zu3u::FunctionUtil::Data",
                                v8::NewStringType::kInternalized)));
    data->wrapperKey.Reset(
        isolate,
        v8::Private::ForApi(isolate,
                            v8::String::NewFromUtf8Literal(
                                isolate,
                                "zu3u::FunctionUtil::Wrapper",
                                v8::NewStringType::kInternalized)));

    std::lock_guard<std::mutex> guard(g_isolateDataLock);
    g_isolateData->push_back(data);
    return data;
}

void link(IsolateData *owner, FunctionData *data)
{
    data->owner = owner;
    data->prev  = nullptr;
    data->next  = owner->functions;
    if (owner->functions) {
        owner->functions->prev = data;
    }
    owner->functions = data;
}

void unlink(FunctionData *data)
{
    if (!data->owner) {
        return;
    }
    if (data->prev) {
        data->prev->next = data->next;
    }
    else {
        data->owner->functions = data->next;
    }
    if (data->next) {
        data->next->prev = data->prev;
    }
    data->owner = nullptr;
    data->prev  = nullptr;
    data->next  = nullptr;
}

FunctionData *createData(const zukt::NativeFunction &function,
                         kyrma::Allocator           *allocator,
                         zu3p::JSObjectAdapter      *adapter)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    void *block = allocator->allocate(sizeof(FunctionData));
    try {
        return new (block) FunctionData(function, adapter, allocator);
    }
    catch (...) {
        allocator->deallocate(block);
        throw;
    }
}

// Frees `data`, which is on no list and whose holder no longer points to
// it.  Runs the native function's destructor (user code).
void destroyData(FunctionData *data)
{
    kyrma::Allocator *allocator = data->allocator;
    data->~FunctionData();
    allocator->deallocate(data);
}

// Clears the holder's pointer to `data`, cancels the weak callback and
// frees `data`: the function refuses calls from now on.
void releaseData(v8::Isolate *isolate, FunctionData *data)
{
    if (!data->holder.IsEmpty()) {
        v8::Local<v8::Object> holder = data->holder.Get(isolate);
        holder->SetAlignedPointerInInternalField(k_DATA_FIELD, nullptr);
        data->holder.Reset();
    }
    unlink(data);
    destroyData(data);
}

void holderSecondPass(const v8::WeakCallbackInfo<FunctionData> &info)
{
    destroyData(info.GetParameter());
}

// First pass: the holder is dead, so no function can reach the data any
// more.  Only the handle and the list are touched here; the native
// function's destructor runs in the second pass.
void holderFirstPass(const v8::WeakCallbackInfo<FunctionData> &info)
{
    FunctionData *data = info.GetParameter();
    data->holder.Reset();
    unlink(data);
    info.SetSecondPassCallback(holderSecondPass);
}

// A holder for `data` in `context`; empty when V8 could not make one.
v8::Local<v8::Object> makeHolder(IsolateData            *cache,
                                 v8::Local<v8::Context>  context,
                                 FunctionData           *data)
{
    v8::Local<v8::Object> holder;
    if (!cache->holderTemplate.Get(cache->isolate)
             ->NewInstance(context)
             .ToLocal(&holder)) {
        return holder;
    }
    holder->SetAlignedPointerInInternalField(k_DATA_FIELD, data);
    holder->SetAlignedPointerInInternalField(
        k_TAG_FIELD, const_cast<char *>(&k_HOLDER_TAG));
    return holder;
}

// Puts `data` under the weak watch of its holder and on the isolate's list.
void adopt(IsolateData *cache, v8::Local<v8::Object> holder, FunctionData *data)
{
    data->holder.Reset(cache->isolate, holder);
    data->holder.SetWeak(data, holderFirstPass,
                         v8::WeakCallbackType::kParameter);
    link(cache, data);
}

// Frees `data` of a function that could not be made, after clearing the
// holder (when there is one) that already points to it.
void abandon(v8::Local<v8::Object> holder, FunctionData *data)
{
    if (!holder.IsEmpty()) {
        holder->SetAlignedPointerInInternalField(k_DATA_FIELD, nullptr);
    }
    destroyData(data);
}

// The aligned pointer in internal field `index` of `object`: for an object
// of a template (an API object, as every holder is) read in place as V8's
// own inline reader does once its out-of-line type test has passed; for
// anything else through that reader.
inline void *alignedField(v8::Local<v8::Object> object, int index)
{
#if !defined(V8_ENABLE_CHECKS) && !defined(V8_SANDBOXED_EXTERNAL_POINTERS)
    using Internals = v8::internal::Internals;
    const v8::internal::Address address =
        *reinterpret_cast<const v8::internal::Address *>(*object);
    const int type = Internals::GetInstanceType(address);
    if (type >= Internals::kFirstJSApiObjectType
        && type <= Internals::kLastJSApiObjectType) {
        const int offset = Internals::kJSObjectHeaderSize
                         + Internals::kEmbedderDataSlotSize * index;
        return reinterpret_cast<void *>(Internals::ReadExternalPointerField(
            Internals::GetIsolateForSandbox(address), address, offset,
            v8::internal::kEmbedderDataSlotPayloadTag));
    }
#endif
    return object->GetAlignedPointerFromInternalField(index);
}

// The aligned pointer in internal field `index` of `holder`, an object of
// the holder template (so an API object: no type test needed), read in
// place; through V8's reader where the layout is not the plain one.
inline void *holderField(v8::Local<v8::Object> holder, int index)
{
#if !defined(V8_ENABLE_CHECKS) && !defined(V8_SANDBOXED_EXTERNAL_POINTERS)
    using Internals = v8::internal::Internals;
    const v8::internal::Address address =
        *reinterpret_cast<const v8::internal::Address *>(*holder);
    const int offset = Internals::kJSObjectHeaderSize
                     + Internals::kEmbedderDataSlotSize * index;
    return reinterpret_cast<void *>(Internals::ReadExternalPointerField(
        Internals::GetIsolateForSandbox(address), address, offset,
        v8::internal::kEmbedderDataSlotPayloadTag));
#else
    return holder->GetAlignedPointerFromInternalField(index);
#endif
}

enum HolderState { e_VALID, e_INVALID, e_DISPOSED };

// Whether `value` is an object: an API object (as every holder is) told by
// its type in place, anything else asked of V8.
inline bool isObject(v8::Local<v8::Value> value)
{
#if !defined(V8_ENABLE_CHECKS)
    using Internals = v8::internal::Internals;
    const v8::internal::Address word =
        *reinterpret_cast<const v8::internal::Address *>(*value);
    if (!Internals::HasHeapObjectTag(word)) {
        return false;
    }
    const int type = Internals::GetInstanceType(word);
    if (type >= Internals::kFirstJSApiObjectType
        && type <= Internals::kLastJSApiObjectType) {
        return true;
    }
#endif
    return value->IsObject();
}

// The function data behind `value`, when it is a holder that still has it.
HolderState readHolder(FunctionData **data, v8::Local<v8::Value> value)
{
    if (value.IsEmpty() || !isObject(value)) {
        return e_INVALID;
    }
    v8::Local<v8::Object> holder = value.As<v8::Object>();
    if (holder->InternalFieldCount() != k_HOLDER_FIELDS ||
        alignedField(holder, k_TAG_FIELD) != &k_HOLDER_TAG) {
        return e_INVALID;
    }
    *data = static_cast<FunctionData *>(alignedField(holder, k_DATA_FIELD));
    return *data ? e_VALID : e_DISPOSED;
}

// ----------------------------------------------------------------------------
// The native call

// Whether `word`, the content of a script value's handle, is a small
// integer (V8's tagged form); if so, `*result` is its datum: the commonest
// argument, converted as `ValueUtil` does (an INTEGER) without a call.
inline bool smallInteger(kemd::Datum *result, v8::internal::Address word)
{
    using Internals = v8::internal::Internals;
    if (Internals::HasHeapObjectTag(word)) {
        return false;
    }
    *result = kemd::Datum::createInteger(Internals::SmiValue(word));
    return true;
}

// The handle contents of the script's arguments from `first` on, which
// are consecutive (as the callback information's own reader has them), so
// that one pointer walks them; requires an argument at `first`.
inline const v8::internal::Address *
argumentSlots(const v8::FunctionCallbackInfo<v8::Value> &info, int first)
{
    return reinterpret_cast<const v8::internal::Address *>(*info[first]);
}

[[gnu::noinline]] void callStackFrameHook(FunctionUtil::StackFrameHook hook)
{
    kemma::LocalSequentialAllocator<512> arena;
    std::pmr::vector<zukt::StackFrame>   frames(&arena);
    FunctionUtil::captureStackFrames(&frames);
    hook(frames.data(), int(frames.size()));
}

// Resolves the call's receiver into `*self` (null for a NIL datum);
// raises the script exception and returns false when it cannot.  The
// receiver of the function's last call that was not a plain wrapper is
// known already; any other is converted.
bool convertThis(zukp::ScriptObject    **self,
                 FunctionData           *data,
                 zukt::CallContext      *context,
                 v8::Isolate            *isolate,
                 v8::Local<v8::Object>   receiver);

// The wrapper in the one internal field of `receiver`, an object made from
// a template of the engine: what every adapter's `wrap` answers for such an
// object once it has a wrapper.  Null for any other object, or one still
// without a wrapper (which `convertThis` then makes).
inline zukp::ScriptObject *templateWrapper(v8::Local<v8::Object> receiver)
{
    if (receiver->InternalFieldCount() != 1) {
        return nullptr;
    }
    return zu3p::JSObjectAdapter::wrapperInField(receiver);
}

inline bool resolveThis(zukp::ScriptObject    **self,
                        FunctionData           *data,
                        zukt::CallContext      *context,
                        v8::Isolate            *isolate,
                        v8::Local<v8::Object>   receiver)
{
    if (data->receiver == receiver) {
        *self = data->receiverObject;
        return true;
    }
    if (zukp::ScriptObject *wrapper = templateWrapper(receiver)) {
        *self = wrapper;
        return true;
    }
    return convertThis(self, data, context, isolate, receiver);
}

[[gnu::noinline]] bool convertThis(zukp::ScriptObject    **self,
                                   FunctionData           *data,
                                   zukt::CallContext      *context,
                                   v8::Isolate            *isolate,
                                   v8::Local<v8::Object>   receiver)
{
    const kemd::Datum value =
        ValueUtil::fromV8Value(context, data->adapter, receiver);
    if (context->hasError()) {
        ValueUtil::throwString(isolate, context->pendingError().message());
        return false;
    }
    if (value.type() == kemd::Datum::e_NIL) {
        *self = nullptr;
        return true;
    }
    if (!zuku::DatumUtil::isScriptObject(value)) {
        ValueUtil::throwString(isolate, "method called with non-object value");
        return false;
    }
    *self = zuku::DatumUtil::scriptObject(value);
    if (receiver->InternalFieldCount() != 1) {
        // Found through a private value, which is slow for global
        // proxies: remember it for the next call.
        data->receiver.Reset(isolate, receiver);
        data->receiver.SetWeak();
        data->receiverObject = *self;
    }
    return true;
}

// Hands `result` to the script as the call's return value.
[[gnu::noinline]] void setResult(
                               const v8::FunctionCallbackInfo<v8::Value> &info,
                               const kemd::Datum                  &result,
                               zu3p::JSObjectAdapter              *adapter,
                               zukt::CallContext                  *context)
{
    v8::ReturnValue<v8::Value> returnValue = info.GetReturnValue();
    switch (result.type()) {
      case kemd::Datum::e_INTEGER:
        returnValue.Set(std::int32_t(result.theInteger()));
        return;
      case kemd::Datum::e_BOOLEAN:
        returnValue.Set(result.theBoolean());
        return;
      case kemd::Datum::e_NIL:
        returnValue.SetNull();
        return;
      case kemd::Datum::e_DOUBLE:
        returnValue.Set(result.theDouble());
        return;
      default:
        break;
    }
    v8::Local<v8::Value> value =
        ValueUtil::toV8Value(result, adapter, context);
    if (context->hasError()) {
        ValueUtil::throwError(info.GetIsolate(),
                              context->pendingError().message());
        return;
    }
    if (!value.IsEmpty()) {
        returnValue.Set(value);
    }
}

// Arguments up to this many need no room from the call's arena.
const int k_FEW_ARGUMENTS = 8;

// Bytes of a call's arena served without the heap.
const std::size_t k_ARENA_BYTES = 2048;

// The arena of the outermost native call running on a thread, kept from
// call to call so that a call does not make and unmake one.  It is made in
// place at the thread's first call and never destroyed: every call leaves
// it reset, holding no block from the heap, so there is nothing to free
// when the thread ends, and the thread-local needs neither a guard nor an
// exit handler (each would cost every call).
struct ThreadArena {
    using Arena = kemma::LocalSequentialAllocator<k_ARENA_BYTES>;
    enum State : unsigned char { e_UNMADE, e_FREE, e_IN_USE };

    Arena *arena()
    {
        return std::launder(reinterpret_cast<Arena *>(storage));
    }

    alignas(Arena) unsigned char storage[sizeof(Arena)] = {};
    State state = e_UNMADE;
};

thread_local constinit ThreadArena t_threadArena;

// Hands the thread's arena back when the call that holds it ends (an
// exception included): emptied, the blocks from the default allocator past
// its buffer freed.
class ThreadArenaGuard {
  public:
    explicit ThreadArenaGuard(ThreadArena *thread)
    : d_thread_p(thread)
    {
        d_thread_p->state = ThreadArena::e_IN_USE;
    }
    ThreadArenaGuard(const ThreadArenaGuard &)            = delete;
    ThreadArenaGuard &operator=(const ThreadArenaGuard &) = delete;

    ~ThreadArenaGuard()
    {
        d_thread_p->arena()->reset();
        d_thread_p->state = ThreadArena::e_FREE;
    }

  private:
    ThreadArena *d_thread_p;
};

// Raises the pending error of `context` as a script Error.
[[gnu::noinline]] void throwPendingError(v8::Isolate             *isolate,
                                         const zukt::CallContext &context)
{
    ValueUtil::throwError(isolate, context.pendingError().message());
}

// Whether `argument` is a text or a number (the next commonest arguments
// after small integers); if so, `*result` is its datum from `allocator`,
// converted as `fromV8Value` would without its other tests.  Neither can
// fail, and neither is seen by the script.
inline bool scalarArgument(kemd::Datum          *result,
                           v8::Local<v8::Value>  argument,
                           kyrma::Allocator     *allocator)
{
    if (argument->IsString()) {
        *result = ValueUtil::fromV8String(argument.As<v8::String>(), allocator);
        return true;
    }
    if (!argument->IsNumber()) {
        return false;
    }
    *result = ValueUtil::fromV8Number(argument.As<v8::Number>()->Value(),
                                      allocator);
    return true;
}

// Converts `argument`, one that is not a small integer, into `*result`;
// raises the script Error and returns false when that fails.
[[gnu::noinline]] bool convertArgument(kemd::Datum           *result,
                                       zukt::CallContext     *context,
                                       zu3p::JSObjectAdapter *adapter,
                                       v8::Isolate           *isolate,
                                       v8::Local<v8::Value>   argument)
{
    if (scalarArgument(result, argument, context->allocator())) {
        return true;
    }
    *result = ValueUtil::fromV8Value(context, adapter, argument);
    if (context->hasError()) {
        throwPendingError(isolate, *context);
        return false;
    }
    return true;
}

[[gnu::always_inline]] inline void runCall(
                        FunctionData                              *data,
                        const v8::FunctionCallbackInfo<v8::Value> &info,
                        int                                        first,
                        kemma::BufferedSequentialAllocator        *arenaPtr);

// The thread's arena made now (the thread's first call), or one on this
// call's own stack (another call of the thread holds the thread's), for
// the native call of `data`.
[[gnu::noinline]] void callInOwnArena(
                        FunctionData                              *data,
                        const v8::FunctionCallbackInfo<v8::Value> &info,
                        int                                        first,
                        ThreadArena                               *thread)
{
    if (thread->state == ThreadArena::e_UNMADE) {
        new (thread->storage) ThreadArena::Arena();
        ThreadArenaGuard guard(thread);
        runCall(data, info, first, thread->arena());
        return;
    }
    kemma::LocalSequentialAllocator<k_ARENA_BYTES> arena;
    runCall(data, info, first, &arena);
}

// `scalarArgument` kept out of the short way's loop, whose registers the
// calls into V8 would otherwise take.
[[gnu::noinline]] bool quickScalar(kemd::Datum          *result,
                                   v8::Local<v8::Value>  argument,
                                   kyrma::Allocator     *allocator)
{
    return scalarArgument(result, argument, allocator);
}

// The end of a native call: the pending error of `context` raised as a
// script Error, else `result` handed to the script.
[[gnu::always_inline]] inline void finishCall(
                        const v8::FunctionCallbackInfo<v8::Value> &info,
                        const kemd::Datum                         &result,
                        zu3p::JSObjectAdapter                     *adapter,
                        zukt::CallContext                         *context)
{
    if (context->hasError()) {
        throwPendingError(info.GetIsolate(), *context);
        return;
    }
    // The commonest result, told by its tag alone (no other form of a datum
    // is an INTEGER).
    if (result.word() >> 48
        == kemd::Datum::tagWord(kemd::Datum::e_KIND_INTEGER) >> 48) {
        info.GetReturnValue().Set(std::int32_t(result.theInteger()));
        return;
    }
    // The next commonest, a call that returns nothing, told by its tag and
    // extended kind; any other is converted out of line.
    if (result.word() >> 32
        == kemd::Datum::extendedWord(kemd::Datum::e_EXT_NIL, 0) >> 32) {
        info.GetReturnValue().SetNull();
        return;
    }
    setResult(info, result, adapter, context);
}

// The commonest native call, every step in its quick case: no stack-frame
// hook, the engine alive, the receiver of the function's last call or a
// template object, a few arguments that are all numbers or texts, the
// thread's arena free.  Returns false, having done nothing a script or
// native function could see, when any of that does not hold; the full call
// then runs and takes the same steps in the same order.
[[gnu::always_inline]] inline bool quickCall(
                        FunctionData                              *data,
                        const v8::FunctionCallbackInfo<v8::Value> &info,
                        int                                        first)
{
    const int    count  = info.Length() - first;
    ThreadArena &thread = t_threadArena;
    if (g_stackFrameHook.load(std::memory_order_relaxed) || !data->disposed
        || *data->disposed || thread.state != ThreadArena::e_FREE
        || unsigned(count) > unsigned(k_FEW_ARGUMENTS)) {
        return false;
    }
    zukp::ScriptObject *self = data->receiver == info.This()
                                   ? data->receiverObject
                                   : templateWrapper(info.This());
    if (!self) {
        return false;
    }
    ThreadArenaGuard guard(&thread);
    kemd::Datum      arguments[k_FEW_ARGUMENTS];
    if (count > 0) {
        const v8::internal::Address *slots = argumentSlots(info, first);
        for (int i = 0; i < count; ++i) {
            if (!smallInteger(arguments + i, slots[i])
                && !quickScalar(arguments + i, info[first + i],
                                thread.arena())) {
                return false;
            }
        }
    }
    zukt::CallContext context(thread.arena());
    const kemd::Datum result = data->call(
        self, &context, zukt::CallArgs(count > 0 ? arguments : nullptr, count));
    finishCall(info, result, data->adapter, &context);
    return true;
}

void callNative(
                FunctionData                              *data,
                const v8::FunctionCallbackInfo<v8::Value> &info,
                int                                        first)
{
    if (quickCall(data, info, first)) {
        return;
    }
    v8::Isolate *isolate = info.GetIsolate();
    if (FunctionUtil::StackFrameHook hook =
            g_stackFrameHook.load(std::memory_order_relaxed)) {
        callStackFrameHook(hook);
    }
    if (data->adapterDisposed()) {
        ValueUtil::throwString(isolate,
                    "Cannot call native function after engine is disposed");
        return;
    }

    // The call's arena: the thread's when no other call of the thread is
    // running, else (a native function ran a script that called another)
    // one on the call's own stack.  Either way it is empty when the call
    // starts, and what the call took from it is gone when it ends.
    ThreadArena &thread = t_threadArena;
    if (thread.state != ThreadArena::e_FREE) {
        callInOwnArena(data, info, first, &thread);
        return;
    }
    ThreadArenaGuard guard(&thread);
    runCall(data, info, first, thread.arena());
}

// The native call of `data` with `arena` for the call's memory, after the
// engine's checks.
[[gnu::always_inline]] inline void runCall(
                        FunctionData                              *data,
                        const v8::FunctionCallbackInfo<v8::Value> &info,
                        int                                        first,
                        kemma::BufferedSequentialAllocator        *arenaPtr)
{
    v8::Isolate                        *isolate = info.GetIsolate();
    zu3p::JSObjectAdapter              *adapter = data->adapter;
    kemma::BufferedSequentialAllocator &arena   = *arenaPtr;
    zukt::CallContext                   context(&arena);
    zukp::ScriptObject                   *self = nullptr;
    if (!resolveThis(&self, data, &context, isolate, info.This())) {
        return;
    }

    // Arguments: the usual few in place here, more in the arena.
    const int    count     = std::max(info.Length() - first, 0);
    kemd::Datum  few[k_FEW_ARGUMENTS];
    kemd::Datum *arguments = few;
    if (count > k_FEW_ARGUMENTS) {
        arguments = static_cast<kemd::Datum *>(
            arena.allocate(sizeof(kemd::Datum) * std::size_t(count)));
    }
    if (count > 0) {
        // Small integers converted in place, the rest out of line.
        const v8::internal::Address *slots = argumentSlots(info, first);
        for (int i = 0; i < count; ++i) {
            if (!smallInteger(arguments + i, slots[i])
                && !convertArgument(arguments + i, &context, adapter, isolate,
                                    info[first + i])) {
                return;
            }
        }
    }

    const kemd::Datum result =
        data->call(self, &context,
                   zukt::CallArgs(count > 0 ? arguments : nullptr, count));
    finishCall(info, result, adapter, &context);
}

// The native call of a function whose data is `data`, the script's
// arguments starting at `first`.  A C++ exception (from the native
// function, the hook, or memory running out) becomes a script Error with
// its text: it must never unwind through V8's frames.
void nativeCall(
                FunctionData                              *data,
                const v8::FunctionCallbackInfo<v8::Value> &info,
                int                                        first)
{
    try {
        callNative(data, info, first);
    }
    catch (const std::exception &exception) {
        ValueUtil::throwError(info.GetIsolate(), exception.what());
    }
    catch (...) {
        ValueUtil::throwError(info.GetIsolate(),
                              "native function threw an exception");
    }
}

// Runs the native call whose data `holder` carries, the script's arguments
// starting at `first`; raises `invalidText` when `holder` is no holder and
// `disposedText` when its data was released.
void callThroughHolder(const v8::FunctionCallbackInfo<v8::Value> &info,
                       v8::Local<v8::Value>                       holder,
                       int                                        first,
                       const char                                *invalidText,
                       const char                                *disposedText)
{
    FunctionData *data = nullptr;
    switch (readHolder(&data, holder)) {
      case e_INVALID:
        ValueUtil::throwError(info.GetIsolate(), invalidText);
        return;
      case e_DISPOSED:
        ValueUtil::throwError(info.GetIsolate(), disposedText);
        return;
      case e_VALID:
        break;
    }
    nativeCall(data, info, first);
}

// The callback that `makeFunction` installs: its data is always a holder
// (scripts cannot reach or replace a function's callback data), so only
// the released state is checked.  Texts as `templateCallback`.
void namedCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    auto *data = static_cast<FunctionData *>(
        holderField(info.Data().As<v8::Object>(), k_DATA_FIELD));
    if (!data) {
        ValueUtil::throwError(info.GetIsolate(),
                   "cannot call disposed function (templateCallback)");
        return;
    }
    nativeCall(data, info, 0);
}

// The wrapper function of `context`: the wrapper script run once per
// context (compiled once per isolate), kept on the context's global object.
v8::Local<v8::Function> wrapperFunction(IsolateData            *cache,
                                        v8::Local<v8::Context>  context)
{
    v8::Isolate          *isolate = cache->isolate;
    v8::Local<v8::Object> global  = context->Global();
    v8::Local<v8::Private> key    = cache->wrapperKey.Get(isolate);
    v8::Local<v8::Value>  wrapper;
    if (global->GetPrivate(context, key).ToLocal(&wrapper) &&
        wrapper->IsFunction()) {
        return wrapper.As<v8::Function>();
    }
    if (cache->wrapperScript.IsEmpty()) {
        v8::ScriptCompiler::Source source(
            v8::String::NewFromUtf8Literal(isolate,
                                           FunctionUtil::k_WRAPPER_SCRIPT));
        v8::Local<v8::UnboundScript> script;
        if (!v8::ScriptCompiler::CompileUnboundScript(isolate, &source)
                 .ToLocal(&script)) {
            return v8::Local<v8::Function>();
        }
        cache->wrapperScript.Reset(isolate, script);
    }
    if (!cache->wrapperScript.Get(isolate)
             ->BindToCurrentContext()
             ->Run(context)
             .ToLocal(&wrapper) ||
        !wrapper->IsFunction()) {
        return v8::Local<v8::Function>();
    }
    (void)global->SetPrivate(context, key, wrapper);
    return wrapper.As<v8::Function>();
}

// Frees the native data of `data`'s list (used when the cache goes).
void releaseAll(IsolateData *cache)
{
    while (FunctionData *data = cache->functions) {
        releaseData(cache->isolate, data);
    }
}

// Hands the UTF-8 text of `name` (a copy in `scratch`) to `set`, unless
// there is no name or it is empty.
template <class SETTER>
void setName(v8::Local<v8::Value> name, kyrma::Allocator *scratch, SETTER set)
{
    if (name.IsEmpty() || !name->IsString()) {
        return;
    }
    std::string_view text =
        zu3p::JSObjectAdapter::toUtf8(name.As<v8::String>(), scratch);
    if (!text.empty()) {
        set(text);
    }
}

}  // namespace

v8::Local<v8::Function> FunctionUtil::makeFunction(
                                    v8::Isolate                *isolate,
                                    v8::Local<v8::Context>      context,
                                    const zukt::NativeFunction &function,
                                    kyrma::Allocator           *allocator,
                                    zu3p::JSObjectAdapter      *adapter)
{
    v8::EscapableHandleScope scope(isolate);
    v8::Context::Scope       contextScope(context);
    IsolateData             *cache = isolateData(isolate);
    FunctionData            *data  = createData(function, allocator, adapter);

    v8::Local<v8::Object>   holder = makeHolder(cache, context, data);
    v8::Local<v8::Function> result;
    if (holder.IsEmpty() ||
        !v8::Function::New(context, namedCallback, holder)
             .ToLocal(&result)) {
        abandon(holder, data);
        return v8::Local<v8::Function>();
    }
    (void)result->SetPrivate(context, cache->dataKey.Get(isolate), holder);
    adopt(cache, holder, data);
    return scope.Escape(result);
}

v8::Local<v8::Function> FunctionUtil::makeAnonymousFunction(
                                    v8::Isolate                *isolate,
                                    v8::Local<v8::Context>      context,
                                    const zukt::NativeFunction &function,
                                    kyrma::Allocator           *allocator,
                                    zu3p::JSObjectAdapter      *adapter)
{
    v8::EscapableHandleScope scope(isolate);
    v8::Context::Scope       contextScope(context);
    IsolateData             *cache = isolateData(isolate);
    if (cache->sharedTemplate.IsEmpty()) {
        cache->sharedTemplate.Reset(
            isolate, v8::FunctionTemplate::New(isolate, scriptsCallback));
    }
    v8::Local<v8::Function> wrapper = wrapperFunction(cache, context);
    v8::Local<v8::Function> shared;
    if (wrapper.IsEmpty() || !cache->sharedTemplate.Get(isolate)
                                  ->GetFunction(context)
                                  .ToLocal(&shared)) {
        return v8::Local<v8::Function>();
    }

    FunctionData         *data   = createData(function, allocator, adapter);
    v8::Local<v8::Object> holder = makeHolder(cache, context, data);
    v8::Local<v8::Value>  closure;
    v8::Local<v8::Value>  argument = holder;
    if (holder.IsEmpty() ||
        !wrapper->Call(context, shared, 1, &argument).ToLocal(&closure) ||
        !closure->IsFunction()) {
        abandon(holder, data);
        return v8::Local<v8::Function>();
    }
    adopt(cache, holder, data);
    return scope.Escape(closure.As<v8::Function>());
}

void FunctionUtil::releaseFunctionData(v8::Local<v8::Object> function)
{
    v8::Isolate *isolate = function->GetIsolate();
    IsolateData *cache   = findIsolateData(isolate);
    if (!cache) {
        return;
    }
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (context.IsEmpty() && !function->GetCreationContext().ToLocal(&context)) {
        return;
    }
    v8::Local<v8::Private> key = cache->dataKey.Get(isolate);
    v8::Local<v8::Value>   holder;
    FunctionData          *data = nullptr;
    if (!function->GetPrivate(context, key).ToLocal(&holder) ||
        readHolder(&data, holder) != e_VALID) {
        return;
    }
    (void)function->DeletePrivate(context, key);
    releaseData(isolate, data);
}

void FunctionUtil::releaseIsolateData(v8::Isolate *isolate)
{
    IsolateData *cache = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_isolateDataLock);
        auto found = std::find_if(g_isolateData->begin(),
                                  g_isolateData->end(),
                                  [isolate](IsolateData *data) {
                                      return data->isolate == isolate;
                                  });
        if (found == g_isolateData->end()) {
            return;
        }
        cache = *found;
        g_isolateData->erase(found);
    }
    v8::HandleScope scope(isolate);
    releaseAll(cache);
    delete cache;
}

void FunctionUtil::scriptsCallback(
                                const v8::FunctionCallbackInfo<v8::Value> &info)
{
    callThroughHolder(info, info[0], 1,
                      "invalid function user-data (scriptsCallback)",
                      "cannot call disposed function (scriptsCallback)");
}

void FunctionUtil::templateCallback(
                                const v8::FunctionCallbackInfo<v8::Value> &info)
{
    callThroughHolder(info, info.Data(), 0,
                      "invalid function user-data (templateCallback)",
                      "cannot call disposed function (templateCallback)");
}

void FunctionUtil::captureStackFrames(std::pmr::vector<zukt::StackFrame> *frames)
{
    frames->clear();
    v8::Isolate *isolate = v8::Isolate::TryGetCurrent();
    if (!isolate || !isolate->InContext()) {
        return;
    }
    v8::HandleScope           scope(isolate);
    // Native functions live in the engine's context, the scripts that call
    // them in contexts of their own (each with its own security token): the
    // frames of those scripts are exactly what is wanted here.
    v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(
        isolate,
        k_MAX_STACK_FRAMES,
        v8::StackTrace::StackTraceOptions(
            v8::StackTrace::kLineNumber | v8::StackTrace::kColumnOffset |
            v8::StackTrace::kScriptName | v8::StackTrace::kFunctionName |
            v8::StackTrace::kExposeFramesAcrossSecurityOrigins));
    const int count = trace->GetFrameCount();
    frames->reserve(std::size_t(count));
    kemma::LocalSequentialAllocator<512> scratch;
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, i);
        zukt::StackFrame         &entry = frames->emplace_back();
        entry.setLine(frame->GetLineNumber());
        entry.setColumn(frame->GetColumn());
        setName(frame->GetScriptName(), &scratch,
                [&entry](std::string_view name) { entry.setScriptName(name); });
        setName(frame->GetFunctionName(), &scratch,
                [&entry](std::string_view name) {
                    entry.setFunctionName(name);
                });
    }
}

void FunctionUtil::printStackFrames(std::ostream           &stream,
                                    const zukt::StackFrame *frames,
                                    int                     count)
{
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::ScriptError                     error(&arena);
    if (count > 0) {
        error.stack().assign(frames, frames + count);
    }
    error.print(stream);
}

void FunctionUtil::setStackFrameHook(StackFrameHook hook)
{
    g_stackFrameHook.store(hook, std::memory_order_relaxed);
}

FunctionUtil::StackFrameHook FunctionUtil::stackFrameHook()
{
    return g_stackFrameHook.load(std::memory_order_relaxed);
}

}  // namespace zu3u
