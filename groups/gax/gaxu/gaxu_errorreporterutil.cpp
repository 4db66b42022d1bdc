/*
 * Copies an error into a `ReportErrorRequest`, either from a script-side object read property by
 * property or from a native script exception. Both entry points fill the same parts of the request
 * but by different helpers: objects go through readers whose type is tested before a value is
 * used, exceptions through typed accessors. In the object path an absent or mistyped string leaves
 * its target as it was, so defaults come from the request passed in. The list helpers append and
 * do not clear, so filling one request twice doubles its frames, bundles and user fields.
 */
#include <gaxu_errorreporterutil.h>

#include <gaxu_textnumberutil.h>

#include <kemd_datum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <zukt_scripterror.h>
#include <zuku_reader.h>
#include <kyrma_defaultallocator.h>

#include <sstream>

namespace gaxu {
namespace {

KIVL_LOG_SET_CATEGORY("GAXU.ERRORREPORTERUTIL");

using gaxmsg::MessageAllocator;
using zuku::Reader;

// Arrays, strings, numbers and null fail this test, so the property reads below run on maps alone.
bool isObject(const Reader &value) { return value.type() == Reader::e_MAP; }

// The string property `name` of the object `object`, when it has one.
std::optional<std::string_view> stringProperty(const Reader    &object,
                                               std::string_view name)
{
    if (!object.hasProperty(name)) {
        return std::nullopt;
    }
    const Reader property = object.property(name);
    // A wrong type gives the same nullopt as absence, so callers cannot tell `"type": 5` from a
    // missing "type".
    if (property.type() != Reader::e_STRING) {
        return std::nullopt;
    }
    // The view outlives the local reader, so callers copy the text at once and do not keep the
    // view.
    return property.asString();
}

void copyString(std::pmr::string *target, const Reader &object,
                std::string_view name)
{
    // An empty string property still counts as text and overwrites the target; only nullopt leaves
    // it alone.
    if (auto text = stringProperty(object, name)) {
        target->assign(*text);
    }
}

void copyOptional(gaxmsg::Context                 *context,
                  std::optional<std::pmr::string> *target,
                  const Reader                    &object,
                  std::string_view                 name)
{
    if (auto text = stringProperty(object, name)) {
        // Setting through the context makes the optional present, even when the text is empty.
        context->set(target, *text);
    }
}

// A frame's "line" or "column": a string by `atoi`, an integer as it is,
// anything else 0.
int frameNumber(const Reader &frame, std::string_view name)
{
    if (!frame.hasProperty(name)) {
        return 0;
    }
    const Reader value = frame.property(name);
    // "12abc" gives 12, "abc" gives 0 and the integer -40 stays -40. A double such as 7.5 takes
    // the default branch and gives 0; it is not truncated to 7.
    switch (value.type()) {
      case Reader::e_STRING:
        return TextNumberUtil::leadingInteger(value.asString(), 0);
      case Reader::e_INT:    return value.asInt();
      default:               return 0;
    }
}

}  // namespace

void ErrorReporterUtil::fillFromErrorObject(
                                       gaxmsg::ReportErrorRequest *request,
                                       const zuku::Reader         &error)
{
    // Returning here also skips the bundle context read at the end, so a value that is not an
    // object leaves no log record.
    if (!isObject(error)) {
        return;
    }
    copyString(&request->message, error, "message");
    copyString(&request->stack, error, "stack");
    copyString(&request->module, error, "module");
    copyString(&request->type, error, "type");
    // The helper warns about anything that is not an array, so this test keeps objects that simply
    // have no frames from logging a warning.
    if (error.hasProperty("stackFrames")) {
        fillStackFrames(&request->fullStack, error.property("stackFrames"));
    }

    gaxmsg::Context &context = request->context;
    copyOptional(&context, &context.applicationId, error, "applicationId");
    copyOptional(&context, &context.loadedBundles, error, "loadedBundles");
    copyOptional(&context, &context.connectedMachine, error,
                 "machineOverride");
    copyOptional(&context, &context.entryPoint, error, "entryPoint");
    copyOptional(&context, &context.bundleVersion, error, "bundleVersion");
    if (error.hasProperty("userFields")) {
        fillUserFields(&context.userFields, error.property("userFields"));
    }
    // Read even when absent, so that its absence is logged.
    fillBundleContext(&context.bundles, error.property("bundleContext"));
}

void ErrorReporterUtil::fillFromScriptError(
                            gaxmsg::ReportErrorRequest                *request,
                            const gaxp::ErrorReporter::ScriptErrorInfo &info)
{
    const zukt::ScriptError &error = *info.error;
    request->type.assign(info.type);
    request->message.assign(error.message());
    // Formatted into a scratch string on the default memory resource, then assigned, so that the
    // request's copy stays in the request's own allocator.
    std::pmr::string stack;
    zukt::ScriptError::format(&stack, error);
    request->stack.assign(stack);
    fillStackFromScriptError(&request->fullStack, error);
    request->module.assign(info.module);

    gaxmsg::Context &context = request->context;
    // Empty text means "not given" here and leaves the optional absent, whereas an error object
    // with an empty "bundleVersion" makes it present and empty. The same holds for the entry
    // point.
    if (!info.bundleVersion.empty()) {
        context.set(&context.bundleVersion, info.bundleVersion);
    }
    if (!info.entryPoint.empty()) {
        context.set(&context.entryPoint, info.entryPoint);
    }
    // A null pointer means there are no user fields.
    if (info.userFields) {
        fillUserFieldsFromMap(&context.userFields, *info.userFields);
    }
}

void ErrorReporterUtil::fillUserFields(
                                    std::pmr::vector<gaxmsg::Field> *fields,
                                    const zuku::Reader              &object)
{
    if (!isObject(object)) {
        return;
    }
    // The list of names is scratch space from the reader's allocator, or from the default one when
    // the reader has none; the fields themselves use the allocator of `fields`.
    std::pmr::vector<std::pmr::string> names(
        kyrma::DefaultAllocator::orDefault(object.allocator()));
    object.propertyNames(&names);
    // An upper bound, since names whose value is not a string are skipped below.
    fields->reserve(fields->size() + names.size());
    for (const std::pmr::string &name : names) {
        const Reader value = object.property(name);
        if (value.type() != Reader::e_STRING) {
            continue;
        }
        gaxmsg::Field &field = fields->emplace_back();
        field.name.assign(name);
        field.value.assign(value.asString());
    }
}

void ErrorReporterUtil::fillUserFieldsFromMap(
                              std::pmr::vector<gaxmsg::Field>         *fields,
                              const gaxp::ErrorReporter::UserFields &map)
{
    fields->reserve(fields->size() + map.size());
    for (const auto &[name, value] : map) {
        gaxmsg::Field &field = fields->emplace_back();
        field.name.assign(name);
        // Unlike the object path, which drops values that are not strings, this one keeps every
        // entry: the integer 5 becomes the text "5".
        if (value.type() == kemd::Datum::e_STRING) {
            field.value.assign(value.theString());
        }
        else {
            // The negative spaces-per-level argument keeps the printed value on one line.
            std::ostringstream text;
            value.print(text, 0, -1);
            field.value.assign(text.str());
        }
    }
}

void ErrorReporterUtil::fillBundleContext(
                                  std::pmr::vector<gaxmsg::Bundle> *bundles,
                                  const zuku::Reader               &value)
{
    // An absent property arrives here too, as a reader that is not an array, hence a record at
    // INFO and not a warning.
    if (value.type() != Reader::e_ARRAY) {
        KIVL_LOG_INFO << "Bundle context is NOT an array";
        return;
    }
    const int count = value.length();
    KIVL_LOG_TRACE << "Got some bundle context through with " << count
                   << " elements.";
    for (int i = 0; i < count; ++i) {
        const Reader element = value.element(i);
        if (!isObject(element)) {
            KIVL_LOG_WARN
                << "Dropped a bundle context as was not passed as a map";
            continue;
        }
        // Read without asking `hasProperty`: a missing descriptor yields a reader that fails the
        // object test, so {"other": 1} is dropped with the same warning as a mistyped descriptor.
        const Reader descriptor = element.property("d_descriptor");
        if (!isObject(descriptor)) {
            KIVL_LOG_WARN << "Dropped a bundle context as did not receive a "
                             "bundle descriptor";
            continue;
        }
        // Appended only after both shape tests, so a dropped element leaves no empty bundle
        // behind. A mistyped member does not drop the bundle: a numeric "version" leaves that
        // string empty.
        gaxmsg::Bundle &bundle = bundles->emplace_back();
        copyString(&bundle.name, descriptor, "name");
        copyString(&bundle.version, descriptor, "version");
        copyString(&bundle.hash, descriptor, "hash");
    }
}

void ErrorReporterUtil::fillStackFrames(
                              std::pmr::vector<gaxmsg::StackFrame> *frames,
                              const zuku::Reader                   &value)
{
    if (value.type() != Reader::e_ARRAY) {
        KIVL_LOG_WARN << "Stack Frame received was not an array";
        return;
    }
    const int count = value.length();
    for (int i = 0; i < count; ++i) {
        const Reader element = value.element(i);
        if (!isObject(element)) {
            KIVL_LOG_WARN << "Dropped a stack frame as was not passed as a "
                             "map.";
            continue;
        }
        // An object with none of the known properties still adds a frame, with absent strings and
        // 0 for line and column.
        gaxmsg::StackFrame &frame = frames->emplace_back();
        if (auto text = stringProperty(element, "symbol")) {
            // `make` turns the optional present before the text is assigned; without a string
            // property it stays absent, which prints as NULL and not as an empty string.
            frame.make(&frame.functionName).assign(*text);
        }
        if (auto text = stringProperty(element, "module")) {
            frame.make(&frame.bundle).assign(*text);
        }
        if (auto text = stringProperty(element, "filename")) {
            frame.make(&frame.fileName).assign(*text);
        }
        frame.lineNumber   = frameNumber(element, "line");
        frame.columnNumber = frameNumber(element, "column");
    }
}

void ErrorReporterUtil::fillStackFromScriptError(
                                std::pmr::vector<gaxmsg::StackFrame> *frames,
                                const zukt::ScriptError              &error)
{
    // The extra one is for the error's own location, which precedes the stack.
    frames->reserve(frames->size() + error.stack().size() + 1);
    // The script name decides whether there is a location frame; without it the error's own line
    // and column do not reach the frames.
    if (error.scriptName()) {
        gaxmsg::StackFrame &frame = frames->emplace_back();
        frame.lineNumber          = error.line();
        frame.columnNumber        = error.column();
        splitScriptName(*error.scriptName(), &frame.bundle, &frame.fileName,
                        frame.get_allocator());
    }
    for (const zukt::StackFrame &source : error.stack()) {
        gaxmsg::StackFrame &frame = frames->emplace_back();
        frame.lineNumber          = source.line();
        frame.columnNumber        = source.column();
        if (source.functionName()) {
            frame.make(&frame.functionName).assign(*source.functionName());
        }
        if (source.scriptName()) {
            frame.make(&frame.fileName);
            splitScriptName(*source.scriptName(), &frame.bundle,
                            &frame.fileName, frame.get_allocator());
        }
    }
}

void ErrorReporterUtil::splitScriptName(
                          std::string_view                        name,
                          std::optional<std::pmr::string>        *bundle,
                          std::optional<std::pmr::string>        *fileName,
                          const gaxmsg::MessageAllocator         &allocator)
{
    const std::size_t colon = name.find(':');
    // `*bundle` is not touched here, so it stays absent only if the caller passed it absent.
    if (colon == std::string_view::npos) {
        fileName->emplace(name, allocator);
        return;
    }
    // A leading colon gives a present but empty bundle: ":x" splits into "" and "x".
    bundle->emplace(name.substr(0, colon), allocator);
    // With the colon at the very end, `colon + 1` equals the length, which `substr` accepts, and
    // the file name is present but empty.
    fileName->emplace(name.substr(colon + 1), allocator);
}

}  // namespace gaxu
