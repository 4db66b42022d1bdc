#ifndef INCLUDED_MEJP_ARGUMENTWRITERUTIL
#define INCLUDED_MEJP_ARGUMENTWRITERUTIL

// How the data layer writes script values as arguments of a recorded call
// (tucp_argumentwriter.h).  `writeReaderValue` walks a value read through a
// `zuku::Reader`, by the reader's type:
// - null: a null datum; integer, 64-bit integer, double, string, boolean,
//   date, time, datetime, datetime interval: the writer's operation of
//   that type;
// - array: a nested array under the name, each element written into it in
//   index order with an empty name;
// - object (map): a nested object under the name, each property under its
//   own name, in the reader's order;
// - function: the string "<function>";
// - anything else (undefined, errors, binaries, native objects): nothing.
// Scripts hand these values over, so the walk is bounded: below
// `k_MAX_DEPTH` nested containers it writes nothing more and logs a
// warning (a script object may refer to itself); a read that fails (a
// throwing getter) ends the walk of that value with a warning.  What was
// written before stays written.
//
// `install` makes `writeValue` the writer of script objects of
// `tukp::InstrumentorArguments`, so that `writeDatum` and
// `writeScriptObject` of every recorded call use this walk.
//
// Log category "MEJP.ARGUMENTWRITERUTIL".  Thread safety: the script thread
// (script objects are read).
//
//   mejp::ArgumentWriterUtil::install();   // once, by the context
//   mejp::ArgumentWriterUtil::writeScriptValue(&arguments, "options", reader);

namespace kyrma {
class Allocator;
}
namespace tucp {
class ArgumentWriter;
}
namespace tukp {
class InstrumentorArguments;
}
namespace zukp {
class ScriptObject;
}
namespace zuku {
class Reader;
}

namespace mejp {

struct ArgumentWriterUtil {
    // The deepest nesting of arrays and objects written.
    static constexpr int k_MAX_DEPTH = 64;

    // Writes the value of `reader` under `name` to `writer` (see above).
    static void writeReaderValue(tucp::ArgumentWriter *writer,
                                 const char           *name,
                                 const zuku::Reader   &reader);

    // The installed writer of script objects: `object` read through a
    // reader on `scratch`, then `writeReaderValue`.
    static void writeValue(tucp::ArgumentWriter *writer,
                           const char           *name,
                           zukp::ScriptObject   *object,
                           kyrma::Allocator     *scratch);

    // `writeReaderValue` on the writer of `arguments`, the walk's
    // temporaries on a 5120-byte stack buffer.
    static void writeScriptValue(tukp::InstrumentorArguments *arguments,
                                 const char                  *name,
                                 const zuku::Reader          &reader);

    // Installs `writeValue` into `tukp::InstrumentorArguments`.
    static void install();
};

}  // namespace mejp

#endif
