#ifndef INCLUDED_VIBM_PROCESSLAUNCHINFO
#define INCLUDED_VIBM_PROCESSLAUNCHINFO

// The launch record of one process start: the command line, environment
// block, directory, flags, start-up information and redirection pipes
// built from the creator's arguments and options, and the process
// information of the start.  All of its memory comes from the allocator it
// is given (the creator's 1,024-byte stack buffer).  It owns every
// descriptor and handle it holds until they are released, and closes what
// it still owns when destroyed, so nothing leaks on any path.
//
// Start-up information and creation flags are converted and recorded as a
// Windows start would take them; on this platform only the standard
// streams have an effect (see `vibm::ProcessCreator`).
//
// Thread safety: one record, one thread.
//
//   kemma::LocalSequentialAllocator<1024> local;
//   vibm::ProcessLaunchInfo info(&local);
//   info.build(arguments, options);

#include <mefp_processcreator.h>

#include <winbase_process.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace vibm {

class ProcessLaunchInfo {
  public:
    // A descriptor owned by the record: -1 when none.
    class OwnedDescriptor {
      public:
        OwnedDescriptor() = default;
        OwnedDescriptor(const OwnedDescriptor &)            = delete;
        OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
        ~OwnedDescriptor() { reset(); }

        int  get() const { return d_descriptor; }
        bool valid() const { return d_descriptor >= 0; }

        // Closes the descriptor when one is held (a failed close is
        // ignored), then holds `descriptor`.
        void reset(int descriptor = -1);

        // Gives the descriptor away without closing it; holds none after.
        int release();

      private:
        int d_descriptor = -1;
    };

    // A redirection pipe: both ends owned, -1 until made.
    struct Pipe {
        OwnedDescriptor readEnd;
        OwnedDescriptor writeEnd;
    };

    enum Stream { e_STANDARD_ERROR = 0, e_STANDARD_INPUT, e_STANDARD_OUTPUT };

    explicit ProcessLaunchInfo(kyrma::Allocator *allocator);
    ProcessLaunchInfo(const ProcessLaunchInfo &)            = delete;
    ProcessLaunchInfo &operator=(const ProcessLaunchInfo &) = delete;

    // Closes every descriptor and the process handle it still owns.
    ~ProcessLaunchInfo();

    // Fills the record from `arguments` (joined verbatim with one blank) and
    // `options`: platform options of the wrong type are ignored, start-up
    // values out of range dropped (field 0); pipes are made for the
    // redirected streams, in the order error, input, output.
    void build(const mefp::ProcessCreatorOptions  &options,
               const mefp::ProcessCreator::Arguments &arguments);

    // The child's end of `stream`'s pipe (-1 when not redirected or when
    // its pipe could not be made), and the parent's end.
    int childEnd(Stream stream) const;
    OwnedDescriptor &parentEnd(Stream stream);

    kyrma::Allocator    *allocator() const { return d_allocator; }
    std::pmr::u16string &commandLine() { return d_commandLine; }
    std::pmr::u16string &environment() { return d_environment; }
    std::pmr::u16string &currentDirectory() { return d_currentDirectory; }
    bool                 inheritHandles() const { return d_inheritHandles; }
    DWORD                creationFlags() const { return d_creationFlags; }
    const STARTUPINFOW  &startupInfo() const { return d_startupInfo; }
    PROCESS_INFORMATION &processInformation() { return d_processInformation; }

    // Whether the record still owns the process handle of the start.
    bool ownsProcessInformation() const { return d_ownsProcessInformation; }
    void setOwnsProcessInformation(bool owns)
    {
        d_ownsProcessInformation = owns;
    }

    Pipe &pipe(Stream stream) { return d_pipes[stream]; }

  private:
    void readPlatformOptions(const kemd::Datum &options);
    void readStartupInfo(const kemd::Datum &startupInfo);
    void makePipe(Stream stream);

    kyrma::Allocator    *d_allocator;
    std::pmr::u16string  d_commandLine;
    std::pmr::u16string  d_environment;
    std::pmr::u16string  d_currentDirectory;
    bool                 d_inheritHandles;
    DWORD                d_creationFlags;
    STARTUPINFOW         d_startupInfo;
    std::pmr::u16string  d_desktop;
    std::pmr::u16string  d_title;
    PROCESS_INFORMATION  d_processInformation;
    bool                 d_ownsProcessInformation;
    Pipe                 d_pipes[3];
};

}  // namespace vibm

#endif
