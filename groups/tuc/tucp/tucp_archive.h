#ifndef INCLUDED_TUCP_ARCHIVE
#define INCLUDED_TUCP_ARCHIVE

// The protocol of a trace archive as a recording session reports to it:
// the header of the recording once, then the begin, the arguments and the
// end of every recorded call, calls nested as they happen.  An
// implementation turns the reports into archive items and writes them
// through an archive writer.
//
// Requires: every `begin` has one `end` on the same thread; the argument
// writers of a call are released (nested ones first) before its `end`;
// function names outlive the archive (callers pass literals).
// Thread safety: one thread at a time (the recording thread).
//
//   archive->writeHeader("MEJ.1.1", now);
//   archive->begin(cookie, "insertRows", nyqt::FunctionType::e_PROFILER);
//   archive->argumentWriter()->writeRange("rows", {5, 2});
//   archive->end();

#include <kyrma_managedptr.h>

#include <string_view>

namespace kemt {
class Datetime;
}

namespace tucp {

class ArgumentWriter;

class Archive {
  public:
    virtual ~Archive();

    // Records the header: what is recorded (`version`) and the local
    // wall-clock time the recording started at.
    virtual void writeHeader(std::string_view      version,
                             const kemt::Datetime &startLocalTime) = 0;

    // Opens the call `functionName` of the instance `instanceCookie`, of
    // the `nyqt::FunctionType` number `functionType`.
    virtual void begin(int         instanceCookie,
                       const char *functionName,
                       int         functionType) = 0;

    // A writer of the innermost open call's arguments; releasing it ends
    // them (one function data item per writer).
    virtual kyrma::ManagedPtr<ArgumentWriter> argumentWriter() = 0;

    // Closes the innermost open call.
    virtual void end() = 0;
};

}  // namespace tucp

#endif
