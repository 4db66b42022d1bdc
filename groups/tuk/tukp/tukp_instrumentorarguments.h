#ifndef INCLUDED_TUKP_INSTRUMENTORARGUMENTS
#define INCLUDED_TUKP_INSTRUMENTORARGUMENTS

// The arguments of one recorded call: the record through which the data
// layer's instrumentor and its recorded operations write named arguments
// to the recording session's argument writer (tucp_argumentwriter.h).  The
// writer is asked of the session on first use and kept; nested records
// (`beginArray`, `beginObject`) hold the writer of their nesting and close
// it when released.
//
// Script objects (USERDEFINED datums of type code 1 that are arrays or
// plain objects) are written as nested arrays and objects by the data
// layer's writer of script values, which it installs once at start-up
// (`setScriptObjectWriter`); until one is installed they write nothing.
// The installed function works on a 5120-byte stack allocator over the
// record's allocator, which is freed when it returns.
//
// Thread safety: a record belongs to the thread of the recorded call; the
// installed function may be set and read from any thread.
//
//   tukp::InstrumentorArguments arguments(session, allocator);
//   arguments.writer()->writeRange("rows", {5, 2});
//   arguments.writeDatum("value", cell);

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace tucp {
class ArgumentWriter;
class Session;
}
namespace zukp {
class ScriptObject;
}

namespace tukp {

class InstrumentorArguments {
  public:
    // Writes the script object `object` (an array or a plain object) under
    // `name` to `writer` as nested arrays and objects; temporaries come
    // from `scratch`.
    typedef void (*ScriptObjectWriter)(tucp::ArgumentWriter *writer,
                                       const char           *name,
                                       zukp::ScriptObject   *object,
                                       kyrma::Allocator     *scratch);

    // Installs how script objects are written (null: not at all).
    static void setScriptObjectWriter(ScriptObjectWriter function);

    // The installed writer of script objects, or null.
    static ScriptObjectWriter scriptObjectWriter();

    // The arguments of the call that `source` (not null) records; nested
    // records come from `basicAllocator` (null: the default allocator).
    explicit InstrumentorArguments(tucp::Session    *source,
                                   kyrma::Allocator *basicAllocator = nullptr);

    // The arguments written to `writer` (a nested object or array).
    explicit InstrumentorArguments(
                       kyrma::ManagedPtr<tucp::ArgumentWriter> writer,
                       kyrma::Allocator *basicAllocator = nullptr);

    InstrumentorArguments(const InstrumentorArguments &)            = delete;
    InstrumentorArguments &operator=(const InstrumentorArguments &) = delete;

    // Releases the writer, which ends its nesting.
    ~InstrumentorArguments();

    // The writer: asked of the session the first time and kept.
    tucp::ArgumentWriter *writer();

    // A nested record for the array argument `name`; releasing it closes
    // the array.
    kyrma::ManagedPtr<InstrumentorArguments> beginArray(const char *name);

    // A nested record for the object argument `name`, whose members are
    // then written by name; releasing it closes the object.
    kyrma::ManagedPtr<InstrumentorArguments> beginObject(const char *name);

    // The array argument `name` of `strings`, each element written as a
    // string with an empty name.
    void writeStringArray(const char                               *name,
                          const std::pmr::vector<std::pmr::string> &strings);

    // The array argument `name` of `ints`, each element written as an int
    // with an empty name.
    void writeIntArray(const char *name, const std::pmr::vector<int> &ints);

    // A script object that is an array or a plain object goes to
    // `writeScriptObject`; every other datum to the writer's `writeDatum`
    // as it is.
    void writeDatum(const char *name, const kemd::Datum &value);

    // Writes `object` under `name` through the installed writer of script
    // objects; nothing when none is installed.
    void writeScriptObject(const char *name, zukp::ScriptObject *object);

  private:
    kyrma::Allocator                       *d_allocator_p;
    kyrma::ManagedPtr<tucp::ArgumentWriter> d_writer;
    tucp::Session                          *d_source_p;
};

}  // namespace tukp

#endif
