/*
 * Passes named arguments on to a session's argument writer, which is obtained lazily. A nested
 * record owns the writer that its parent's writer returned, so releasing the inner record before
 * writing to the parent again keeps the nesting in order. Datums take one of two paths: script
 * arrays and plain script objects go to a process-wide installed function, the rest straight to
 * the writer.
 */
#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <zukp_scriptobject.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <atomic>
#include <utility>

namespace tukp {
namespace {

std::atomic<InstrumentorArguments::ScriptObjectWriter> s_scriptObjectWriter{
    nullptr};

}  // namespace

void InstrumentorArguments::setScriptObjectWriter(ScriptObjectWriter function)
{
    // Pairs with the acquire load in scriptObjectWriter, so a thread that sees the function also
    // sees what the installing thread wrote before storing it.
    s_scriptObjectWriter.store(function, std::memory_order_release);
}

InstrumentorArguments::ScriptObjectWriter
InstrumentorArguments::scriptObjectWriter()
{
    return s_scriptObjectWriter.load(std::memory_order_acquire);
}

// Only remembers the session, so a record that writes nothing never asks it for a writer.
InstrumentorArguments::InstrumentorArguments(tucp::Session    *source,
                                             kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_source_p(source)
{
}

// The null source means writer() can only return the writer handed in here.
InstrumentorArguments::InstrumentorArguments(
                            kyrma::ManagedPtr<tucp::ArgumentWriter> writer,
                            kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_writer(std::move(writer))
, d_source_p(nullptr)
{
}

InstrumentorArguments::~InstrumentorArguments() = default;

tucp::ArgumentWriter *InstrumentorArguments::writer()
{
    if (!d_writer && d_source_p) {
        d_writer = d_source_p->argumentWriter();
    }
    return d_writer.get();
}

kyrma::ManagedPtr<InstrumentorArguments> InstrumentorArguments::beginArray(
                                                             const char *name)
{
    return kyrma::ManagedPtrUtil::make<InstrumentorArguments>(
        d_allocator_p, writer()->beginArray(name), d_allocator_p);
}

kyrma::ManagedPtr<InstrumentorArguments> InstrumentorArguments::beginObject(
                                                             const char *name)
{
    return kyrma::ManagedPtrUtil::make<InstrumentorArguments>(
        d_allocator_p, writer()->beginObject(name), d_allocator_p);
}

void InstrumentorArguments::writeStringArray(
                          const char                               *name,
                          const std::pmr::vector<std::pmr::string> &strings)
{
    // Must live through the loop, since its release closes the array. An empty vector still writes
    // an array that is opened and closed.
    const kyrma::ManagedPtr<InstrumentorArguments> array = beginArray(name);
    tucp::ArgumentWriter *const elements                 = array->writer();
    for (const std::pmr::string &text : strings) {
        elements->writeString("", text);
    }
}

void InstrumentorArguments::writeIntArray(const char                  *name,
                                          const std::pmr::vector<int> &ints)
{
    const kyrma::ManagedPtr<InstrumentorArguments> array = beginArray(name);
    tucp::ArgumentWriter *const elements                 = array->writer();
    for (int value : ints) {
        elements->writeInt("", value);
    }
}

void InstrumentorArguments::writeDatum(const char        *name,
                                       const kemd::Datum &value)
{
    // The check precedes the cast, which holds only for script objects. Kinds other than array and
    // object, such as functions, fall through to the plain write.
    if (zukt::ScriptValue::isScriptObject(value)) {
        zukp::ScriptObject *const object =
            static_cast<zukp::ScriptObject *>(value.theUdt().data());
        const int kind = object->kind();
        if (kind == zukp::ScriptObject::e_ARRAY
            || kind == zukp::ScriptObject::e_OBJECT) {
            writeScriptObject(name, object);
            return;
        }
    }
    writer()->writeDatum(name, value);
}

void InstrumentorArguments::writeScriptObject(const char         *name,
                                              zukp::ScriptObject *object)
{
    // Loaded once, so the null test and the call use the same function even if another thread
    // replaces it. The early return also leaves the session unasked.
    const ScriptObjectWriter function = scriptObjectWriter();
    if (!function) {
        return;
    }
    // Declared here so that the temporaries last for the call and are released on return, also
    // when the function throws.
    kemma::LocalSequentialAllocator<5120> scratch(d_allocator_p);
    function(writer(), name, object, &scratch);
}

}  // namespace tukp
