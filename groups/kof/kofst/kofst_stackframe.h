#ifndef INCLUDED_KOFST_STACKFRAME
#define INCLUDED_KOFST_STACKFRAME

// One resolved frame of a stack trace: the code address and what the
// symbol engine found for it (module file, source file and line, symbol
// name as found and as printed, offset into the symbol).  Each field has a
// default that means "unknown" (see the accessors).  Its strings take their
// memory from the frame's allocator, so a frame made inside a
// `kofst::CapturedStack` never touches the process heap.
//
// Thread safety: a value; one thread at a time.
//
//   kofst::StackFrame frame(&heapBypass);
//   frame.setAddress(pc);
//   if (frame.isSymbolNameKnown()) { use(frame.symbolName()); }

#include <kyrma_allocator.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kofst {

class StackFrame {
  public:
    // For pmr containers: frames made inside them take the container's
    // memory resource.
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr std::uintptr_t k_UNKNOWN_OFFSET = ~std::uintptr_t(0);

    // A frame with every field unknown, drawing from `allocator` (null:
    // the default allocator).
    explicit StackFrame(kyrma::Allocator *allocator = nullptr);
    explicit StackFrame(const allocator_type &allocator);

    StackFrame(const StackFrame &original, kyrma::Allocator *allocator = nullptr);
    StackFrame(const StackFrame &original, const allocator_type &allocator);
    StackFrame(StackFrame &&original, const allocator_type &allocator);

    // Does nothing when `rhs` equals this frame; else copies it into a
    // temporary with this frame's allocator and swaps.
    StackFrame &operator=(const StackFrame &rhs);

    // Exchanges the values (cheaply when both use the same allocator).
    void swap(StackFrame &other);

    const void       *address() const { return d_address; }
    std::string_view  moduleFileName() const { return d_moduleFileName; }
    int               lineNumber() const { return d_lineNumber; }
    std::string_view  rawSymbolName() const { return d_rawSymbolName; }
    std::uintptr_t    symbolOffset() const { return d_symbolOffset; }
    std::string_view  sourceFileName() const { return d_sourceFileName; }
    std::string_view  symbolName() const { return d_symbolName; }

    bool isAddressKnown() const { return d_address != nullptr; }
    bool isModuleFileNameKnown() const { return !d_moduleFileName.empty(); }
    bool isLineNumberKnown() const { return d_lineNumber > 0; }
    bool isRawSymbolNameKnown() const { return !d_rawSymbolName.empty(); }
    bool isSymbolOffsetKnown() const { return d_symbolOffset != k_UNKNOWN_OFFSET; }
    bool isSourceFileNameKnown() const { return !d_sourceFileName.empty(); }
    bool isSymbolNameKnown() const { return !d_symbolName.empty(); }

    void setAddress(const void *address) { d_address = address; }
    void setModuleFileName(std::string_view name) { d_moduleFileName.assign(name); }
    void setLineNumber(int line) { d_lineNumber = line; }
    void setRawSymbolName(std::string_view name) { d_rawSymbolName.assign(name); }
    void setSymbolOffset(std::uintptr_t offset) { d_symbolOffset = offset; }
    void setSourceFileName(std::string_view name) { d_sourceFileName.assign(name); }
    void setSymbolName(std::string_view name) { d_symbolName.assign(name); }

    // The module file name's characters, terminated, valid while the name
    // is not changed.
    const char *moduleFileNameText() const { return d_moduleFileName.c_str(); }

    std::pmr::memory_resource *resource() const { return d_moduleFileName.get_allocator().resource(); }

    friend bool operator==(const StackFrame &lhs, const StackFrame &rhs);

  private:
    const void      *d_address;
    std::pmr::string d_moduleFileName;
    int              d_lineNumber;
    std::pmr::string d_rawSymbolName;
    std::uintptr_t   d_symbolOffset;
    std::pmr::string d_sourceFileName;
    std::pmr::string d_symbolName;
};

bool operator==(const StackFrame &lhs, const StackFrame &rhs);

inline void swap(StackFrame &a, StackFrame &b)
{
    a.swap(b);
}

}  // namespace kofst

#endif
