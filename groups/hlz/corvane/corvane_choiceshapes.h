#ifndef INCLUDED_CORVANE_CHOICESHAPES
#define INCLUDED_CORVANE_CHOICESHAPES

// The shapes of choice that several messages of the resolution service
// share: the same two selections, by name, over types of their own.  Each
// shape is a `Choice` (corvane_choice.h) that adds the selection ids and
// the named calls of its two selections; a message derives from the
// shape with itself and its selection types and declares, as every
// choice does, `k_CLASS_NAME`, `k_SELECTION_INFO` and `print`.
// - `OperationChoice`: "resolveContent" (0) or "resolveConfiguration" (1),
//   the two operations of the service (`Request`, `Response`);
// - `AnswerChoice`: "value" (0) or "error" (1), the answer to one
//   operation (`ResolveContentResponse`, `ResolveConfigurationResponse`);
// - `ErrorChoice`: "generic" (0), a text, or "resolution" (1), a
//   `ResolutionError` (`ResolveContentResponseError`,
//   `ResolveConfigurationResponseError`).
//
// Thread safety: a value; one thread at a time per object.
//
//   class Request : public corvane::OperationChoice<Request,
//                       ResolveContentRequest, ResolveConfigurationRequest>
//   { ... };
//   request.makeResolveContent();  request.isResolveContentValue();

#include <corvane_choice.h>
#include <corvane_resolutionerror.h>

#include <memory_resource>
#include <string>

namespace corvane {

template <class DERIVED, class CONTENT, class CONFIGURATION>
class OperationChoice : public Choice<DERIVED, CONTENT, CONFIGURATION> {
    typedef Choice<DERIVED, CONTENT, CONFIGURATION> Base;

  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_RESOLVE_CONTENT = 0,
        e_SELECTION_ID_RESOLVE_CONFIGURATION = 1
    };

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Base::Base;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    CONTENT &makeResolveContent() { return this->template make<0>(); }
    CONTENT &makeResolveContent(const CONTENT &value) { return this->template make<0>(value); }
    CONFIGURATION &makeResolveConfiguration() { return this->template make<1>(); }
    CONFIGURATION &makeResolveConfiguration(const CONFIGURATION &value) { return this->template make<1>(value); }

    // The current selection.  Requires: it is the named one.
    CONTENT &resolveContent() { return this->template selection<0>(); }
    CONFIGURATION &resolveConfiguration() { return this->template selection<1>(); }
    const CONTENT &resolveContent() const { return this->template selection<0>(); }
    const CONFIGURATION &resolveConfiguration() const { return this->template selection<1>(); }

    // Whether the named selection, or none, is current.
    bool isResolveContentValue() const { return this->selectionId() == 0; }
    bool isResolveConfigurationValue() const { return this->selectionId() == 1; }
    bool isUndefinedValue() const { return this->selectionId() == -1; }
};

template <class DERIVED, class VALUE, class ERROR_TYPE>
class AnswerChoice : public Choice<DERIVED, VALUE, ERROR_TYPE> {
    typedef Choice<DERIVED, VALUE, ERROR_TYPE> Base;

  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_VALUE = 0,
        e_SELECTION_ID_ERROR = 1
    };

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Base::Base;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    VALUE &makeValue() { return this->template make<0>(); }
    VALUE &makeValue(const VALUE &value) { return this->template make<0>(value); }
    ERROR_TYPE &makeError() { return this->template make<1>(); }
    ERROR_TYPE &makeError(const ERROR_TYPE &value) { return this->template make<1>(value); }

    // The current selection.  Requires: it is the named one.
    VALUE &value() { return this->template selection<0>(); }
    ERROR_TYPE &error() { return this->template selection<1>(); }
    const VALUE &value() const { return this->template selection<0>(); }
    const ERROR_TYPE &error() const { return this->template selection<1>(); }

    // Whether the named selection, or none, is current.
    bool isValueValue() const { return this->selectionId() == 0; }
    bool isErrorValue() const { return this->selectionId() == 1; }
    bool isUndefinedValue() const { return this->selectionId() == -1; }
};

template <class DERIVED>
class ErrorChoice : public Choice<DERIVED, std::pmr::string, ResolutionError> {
    typedef Choice<DERIVED, std::pmr::string, ResolutionError> Base;

  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_GENERIC = 0,
        e_SELECTION_ID_RESOLUTION = 1
    };

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Base::Base;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    std::pmr::string &makeGeneric() { return this->template make<0>(); }
    std::pmr::string &makeGeneric(const std::pmr::string &value) { return this->template make<0>(value); }
    ResolutionError &makeResolution() { return this->template make<1>(); }
    ResolutionError &makeResolution(const ResolutionError &value) { return this->template make<1>(value); }

    // The current selection.  Requires: it is the named one.
    std::pmr::string &generic() { return this->template selection<0>(); }
    ResolutionError &resolution() { return this->template selection<1>(); }
    const std::pmr::string &generic() const { return this->template selection<0>(); }
    const ResolutionError &resolution() const { return this->template selection<1>(); }

    // Whether the named selection, or none, is current.
    bool isGenericValue() const { return this->selectionId() == 0; }
    bool isResolutionValue() const { return this->selectionId() == 1; }
    bool isUndefinedValue() const { return this->selectionId() == -1; }
};

}  // namespace corvane

#endif
