/*
 * Exercises the gaxmsg message types through printing, attribute traversal, selection, copying
 * across allocators, reset and enumeration conversion. Two helpers make a value comparable:
 * printed captures its text, and elements walks its attributes with ElementLister and returns the
 * names visited. The tests share no state, and the expected texts spell out defaults, so a changed
 * label, order or default shows up here.
 */
#include <gaxmsg_errorreport.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gaxmsg;

// As the tests below show, level sets the starting depth, spaces the width of one depth, and
// negative spaces select the single-line form, except for Request, which ignores both.
template <class T>
std::string printed(const T &value, int level, int spaces)
{
    std::ostringstream out;
    value.print(out, level, spaces);
    return out.str();
}

// Lists the element names a codec would write for a value: walks the
// codec protocol the way an encoder does, leaving out absent nullables.
struct ElementLister {
    // Not owned; the nested listers made for sequences append to this same vector, so names come
    // out in visiting order.
    std::vector<std::string> *names;
    std::string               prefix;

    template <class T>
    int operator()(const T &value, const kofber::MemberInfo &info) const
    {
        const std::string name = prefix + info.name;
        using kofber::CodecCategory;
        // Fixed at compile time, so that dereferencing, iterating and accessAttributes are
        // compiled just for types that have them; an ordinary if would not compile for an int
        // member.
        constexpr int category = kofber::codecCategoryOf<T>;
        if constexpr (category == CodecCategory::e_NULLABLE) {
            if (kofber::CodecTypeUtil::isNull(value)) {
                return 0;
            }
            // Recurses with the same info, so a present nullable is listed under its own name by
            // whichever branch fits the value it holds.
            return (*this)(*value, info);
        }
        else if constexpr (category == CodecCategory::e_SEQUENCE) {
            names->push_back(name);
            // Members are listed below the parent's name: the name "context" gives the nested
            // prefix "context.", which yields "context.uuid".
            return value.accessAttributes(ElementLister{names, name + "."});
        }
        else if constexpr (category == CodecCategory::e_ARRAY) {
            for (const auto &element : value) {
                (*this)(element, info);
            }
            // An array without elements still leaves a trace, as in "context.bundles[]"; with
            // elements, each one repeats the bare name without an index.
            if (value.empty()) {
                names->push_back(name + "[]");
            }
            return 0;
        }
        else {
            names->push_back(name);
            return 0;
        }
    }
};

template <class T>
std::vector<std::string> elements(const T &value)
{
    std::vector<std::string> names;
    value.accessAttributes(ElementLister{&names, ""});
    return names;
}

TEST(ErrorReportTest, DefaultContextPrintsDefaultsAndNulls)
{
    Context context;
    EXPECT_EQ(printed(context, 0, 4),
              "[\n"
              "    Uuid = 0\n"
              "    Machine = 0\n"
              "    Source = CLIENT\n"
              "    ApplicationId = NULL\n"
              "    LoadedBundles = NULL\n"
              "    ConnectedMachine = NULL\n"
              "    EntryPoint = NULL\n"
              "    BundleVersion = NULL\n"
              "    UserFields = [\n"
              "    ]\n"
              "    Bundles = [\n"
              "    ]\n"
              "]\n");
    // Negative spaces put everything on one line, without indentation even at level 1 and without
    // a closing newline.
    EXPECT_EQ(printed(context, 1, -1),
              "[ Uuid = 0 Machine = 0 Source = CLIENT ApplicationId = NULL"
              " LoadedBundles = NULL ConnectedMachine = NULL EntryPoint = NULL"
              " BundleVersion = NULL UserFields = [ ] Bundles = [ ] ]");
}

TEST(ErrorReportTest, NestedValuesHonourLevelAndSpaces)
{
    Context context;
    context.set(&context.entryPoint, "main.js");
    context.source = ErrorSource::e_SERVER;
    Field field;
    field.name  = "k";
    field.value = "v";
    context.userFields.push_back(field);
    // Level 1 at 2 spaces indents the opening bracket by 2, the members by 4, the array's elements
    // by 6 and their members by 8.
    const std::string text = printed(context, 1, 2);
    EXPECT_EQ(text.substr(0, 3), "  [");
    EXPECT_NE(text.find("    Source = SERVER\n"), std::string::npos);
    EXPECT_NE(text.find("    EntryPoint = main.js\n"), std::string::npos);
    EXPECT_NE(text.find("    UserFields = [\n"
                        "      [\n"
                        "        Name = k\n"
                        "        Value = v\n"
                        "      ]\n"
                        "    ]\n"),
              std::string::npos)
        << text;
    // A negative level leaves out the indentation before the opening bracket, which was two spaces
    // at level 1.
    EXPECT_EQ(printed(context, -1, 2).substr(0, 2), "[\n");
    EXPECT_EQ(printed(field, 0, -1), "[ Name = k Value = v ]");
}

TEST(ErrorReportTest, DefaultStackFrameCarriesOnlyLineAndColumn)
{
    StackFrame frame;
    EXPECT_EQ(0, frame.lineNumber);
    EXPECT_EQ(0, frame.columnNumber);
    EXPECT_EQ(elements(frame),
              (std::vector<std::string>{"lineNumber", "columnNumber"}));

    frame.make(&frame.fileName) = "a.js";
    // Presence is decided by the nullable bundleId and not by its contents, so version and hash
    // are listed below although name alone is assigned.
    frame.bundleId.emplace();
    frame.bundleId->name = "core";
    EXPECT_EQ(elements(frame),
              (std::vector<std::string>{"lineNumber", "columnNumber",
                                        "fileName", "bundleId",
                                        "bundleId.name", "bundleId.version",
                                        "bundleId.hash"}));
}

TEST(ErrorReportTest, ReportErrorElementsInSchemaOrder)
{
    ReportErrorRequest request;
    // One default frame makes the walk enter fullStack; left empty, the array would be listed as
    // "fullStack[]".
    request.fullStack.emplace_back();
    EXPECT_EQ(elements(request),
              (std::vector<std::string>{
                  "context", "context.uuid", "context.machine",
                  "context.source", "context.userFields[]",
                  "context.bundles[]", "message", "stack", "module", "type",
                  "fullStack", "fullStack.lineNumber",
                  "fullStack.columnNumber"}));
}

TEST(ErrorReportTest, RequestSelection)
{
    Request request;
    // -1 stands for no selection; accessSelection then fails without calling the visitor, which
    // the untouched count proves.
    EXPECT_EQ(-1, request.selectionId());
    EXPECT_EQ(printed(request, 3, -1), "[\n    SELECTION UNDEFINED\n]\n");
    int visited = 0;
    EXPECT_NE(0, request.accessSelection([&](const auto &,
                                             const kofber::MemberInfo &) {
        ++visited;
        return 0;
    }));
    EXPECT_EQ(0, visited);

    struct Row {
        int         id;
        const char *element;
        const char *typeName;
    };
    const Row rows[] = {
        {0, "ReportError", "ReportErrorRequest"},
        {1, "ReportJSError", "ReporJSErrorRequest"},
        {2, "GetCrashScanIssuesRequest", "GetCrashScanIssuesRequest"},
        {3, "GetEventsForIssueRequest", "GetEventsForIssueRequest"},
        {4, "GetEventDataRequest", "GetEventDataRequest"},
        {5, "AddNoteRequest", "AddNoteRequest"},
        {6, "UpdateTkvrRequest", "UpdateTkvrRequest"},
        {7, "UpdateLinkedIssueRequest", "UpdateLinkedIssueRequest"},
        {8, "DecodeJSError", "DecodeJSErrorRequest"},
    };
    for (const Row &row : rows) {
        // Asserted rather than expected: without a selection the remaining checks of the row would
        // have nothing to look at.
        ASSERT_EQ(0, request.makeSelection(row.element,
                                           int(std::strlen(row.element))));
        EXPECT_EQ(row.id, request.selectionId());
        std::string typeName, element;
        request.accessSelection([&](const auto &value,
                                    const kofber::MemberInfo &info) {
            typeName = std::decay_t<decltype(value)>::k_TYPE_NAME;
            element  = info.name;
            return 0;
        });
        EXPECT_EQ(row.typeName, typeName);
        EXPECT_EQ(row.element, element);
        // The 6 covers "[\n" and four spaces, the 3 covers " = "; for ReportError that is 6 + 11 +
        // 3 = 20 characters. Four spaces are printed although a width of 0 was asked for.
        EXPECT_EQ(printed(request, 0, 0).substr(0, 6 + element.size() + 3),
                  "[\n    " + element + " = ");
    }
    // The ids in the rows end at 8. A failed makeSelection also drops the previous selection,
    // DecodeJSError here, rather than keeping it.
    EXPECT_EQ(-1, request.makeSelection(9));
    EXPECT_EQ(-1, request.selectionId());
    // Lookup goes by element name, so the type name of the same alternative is refused; 18 is its
    // length.
    EXPECT_EQ(-1, request.makeSelection("ReportErrorRequest", 18));
}

TEST(ErrorReportTest, RequestAlwaysPrintsMultiLineWithFourSpaces)
{
    Request request;
    ReportErrorRequest &report = request.makeReportError();
    report.message = "boom";
    report.fullStack.emplace_back().lineNumber = 7;
    const std::string expected =
        "[\n"
        "    ReportError = [\n"
        "        Context = [\n"
        "            Uuid = 0\n"
        "            Machine = 0\n"
        "            Source = CLIENT\n"
        "            ApplicationId = NULL\n"
        "            LoadedBundles = NULL\n"
        "            ConnectedMachine = NULL\n"
        "            EntryPoint = NULL\n"
        "            BundleVersion = NULL\n"
        "            UserFields = [\n"
        "            ]\n"
        "            Bundles = [\n"
        "            ]\n"
        "        ]\n"
        "        Message = boom\n"
        "        Stack = \n"
        "        Module = \n"
        "        Type = \n"
        "        FullStack = [\n"
        "            [\n"
        "                LineNumber = 7\n"
        "                ColumnNumber = 0\n"
        "                Bundle = NULL\n"
        "                FileName = NULL\n"
        "                FunctionName = NULL\n"
        "                BundleId = NULL\n"
        "            ]\n"
        "        ]\n"
        "    ]\n"
        "]\n";
    EXPECT_EQ(printed(request, 0, 4), expected);
    EXPECT_EQ(printed(request, 5, -1), expected);
    EXPECT_EQ(printed(request, -2, 1), expected);
}

TEST(ErrorReportTest, OtherRequestsPrintTheirLabels)
{
    Request request;
    request.makeSelection(Request::e_SELECTION_ID_UPDATE_TKVR);
    // The member is called second but prints as TkvrNumber, so the printed label need not follow
    // the C++ name.
    request.selection<UpdateTkvrRequest>().second = 42;
    EXPECT_NE(printed(request, 0, 4).find("TkvrNumber = 42\n"),
              std::string::npos);
    request.makeSelection(Request::e_SELECTION_ID_UPDATE_LINKED_ISSUE);
    EXPECT_NE(printed(request, 0, 4).find("LinkedIssue = 0\n"),
              std::string::npos);
    request.makeSelection(Request::e_SELECTION_ID_GET_CRASH_SCAN_ISSUES);
    auto &filter = request.selection<GetCrashScanIssuesRequest>();
    // Giving firm a value turns it into a nested block, while nullables left alone, such as
    // StartDate, still print NULL.
    filter.filterRequest.firm.emplace().negate = true;
    const std::string text = printed(request, 0, 4);
    EXPECT_NE(text.find("FilterRequest = [\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StartDate = NULL\n"), std::string::npos);
    EXPECT_NE(text.find("Firm = [\n"), std::string::npos);
    EXPECT_NE(text.find("Negate = true\n"), std::string::npos);
    EXPECT_NE(text.find("PlimId = NULL\n"), std::string::npos);
}

TEST(ErrorReportTest, CopiesAreDeepAndUseTheTargetAllocator)
{
    // Declared before the requests that use them, so that both allocators are destroyed after
    // those requests.
    kyrma::TestAllocator source, target;
    Request request(&source);
    ReportErrorRequest &report = request.makeReportError();
    // The strings are long enough to outgrow a string's usual inline buffer, so copying them has
    // to allocate.
    report.message.assign(100, 'm');
    report.context.set(&report.context.bundleVersion,
                       std::string(80, 'v'));
    // The object expression is sequenced before the argument of make, so back() already names the
    // new frame.
    report.fullStack.emplace_back().make(
        &report.fullStack.back().functionName) = std::string(90, 'f');
    report.context.source = ErrorSource::e_SERVER;

    // Measured before the copy exists; the same count after its scope shows that the copy gave
    // back its blocks.
    const auto before = target.numBlocksInUse();
    {
        Request copy(request, Request::allocator_type(&target));
        EXPECT_GT(target.numBlocksInUse(), before);
        EXPECT_EQ(printed(copy, 0, 4), printed(request, 0, 4));
        // Looks at the innermost string, inside a nullable inside an array element, where an
        // allocator not passed along would show.
        EXPECT_EQ(&target, copy.reportError().fullStack[0]
                               .functionName->get_allocator()
                               .resource());
        // Emptying the original must not reach the copy; shared storage would change the message
        // read below.
        request.reset();
        EXPECT_EQ(-1, request.selectionId());
        EXPECT_EQ(std::string(100, 'm'), std::string(copy.reportError().message));
    }
    EXPECT_EQ(before, target.numBlocksInUse());
}

TEST(ErrorReportTest, ResetRestoresDefaults)
{
    Context context;
    context.uuid   = 5;
    context.source = ErrorSource::e_SERVER;
    context.set(&context.applicationId, "app");
    context.bundles.emplace_back();
    context.reset();
    EXPECT_EQ(printed(context, 0, -1), printed(Context(), 0, -1));
}

TEST(ErrorReportTest, ErrorSourceEnumeration)
{
    ErrorSource::Value v = ErrorSource::e_CLIENT;
    EXPECT_STREQ("SERVER", ErrorSource::toString(ErrorSource::e_SERVER));
    EXPECT_EQ(0, ErrorSource::fromString(&v, "SERVER", 6));
    EXPECT_EQ(ErrorSource::e_SERVER, v);
    // The whole length counts: the seven characters of "CLIENTX" are refused although they begin
    // with a valid name.
    EXPECT_EQ(-1, ErrorSource::fromString(&v, "CLIENTX", 7));
    EXPECT_EQ(-1, ErrorSource::fromInt(&v, 3));
    // The last successful conversion gave e_SERVER, so finding e_CLIENT proves that fromInt wrote
    // the value.
    EXPECT_EQ(0, ErrorSource::fromInt(&v, 1));
    EXPECT_EQ(ErrorSource::e_CLIENT, v);
    EXPECT_EQ(kofber::CodecCategory::e_ENUMERATION,
              kofber::codecCategoryOf<ErrorSource::Value>);
    EXPECT_EQ(kofber::CodecCategory::e_CHOICE,
              kofber::codecCategoryOf<Request>);
}

}  // namespace
