// Fuzzed request URLs selected against a manager with domain, URL and
// fallback registrations and local names.  Checks what the selection
// promises: codes 0, 1 or 4; a handler exactly on success; a rewritten URL
// inside the caller's buffer, no longer than the URL, and equal to the URL
// with one stretch taken out.

#include <wybr_urlhandlermanager.h>

#include <wybi_simplewybhandler.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz_handler_selection {

namespace {

struct Handler : wybi::SimpleWybHandler {
    explicit Handler(const char *name)
    : wybi::SimpleWybHandler([](wybip::WybHandler *, kuwb::Blob *) { return 0; },
                             name)
    {
    }
};

struct World {
    Handler                 grid{"grid"}, svc{"svc"}, upper{"upper"},
                            fallback{"fallback"};
    std::unique_ptr<wybr::UrlHandlerManager> manager;

    World()
    {
        wybr::UrlHandlerManager_Configuration config;
        config.localHostName = "myhost";
        config.localAliases  = {"alias", "MyHost2"};
        manager.reset(new wybr::UrlHandlerManager(config));
        add(&grid, "grid", false);
        add(&grid, "com", false);
        add(&svc, "hv://svc", true);
        add(&svc, "hv://svc.grid:80/", true);
        add(&upper, "Example", false);
        add(&upper, "HV://Svc", true);
        manager->setFallbackHandler(&fallback);
    }

    void add(wybip::WybHandler *h, const char *text, bool isUrl)
    {
        wybr::UrlHandlerManager_Registration r;
        r.handler      = h;
        r.registration = text;
        r.isUrl        = isUrl;
        FUZZ_CHECK(0 == manager->registerHandler(r));
    }
};

// The rewritten text is `url` with one stretch removed.
bool isUrlLessOneStretch(std::string_view url, std::string_view out)
{
    std::size_t head = 0;
    while (head < out.size() && out[head] == url[head]) {
        ++head;
    }
    const std::size_t tail = out.size() - head;
    return url.substr(url.size() - tail) == out.substr(head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    static World world;
    FuzzInput    in(data, size);
    const bool   fromFallback = in.takeBool();
    const std::string url     = in.takeRest();
    std::unique_ptr<char[]> buffer(new char[url.size() + 1]);

    wybr::UrlHandlerManager_Selection selection;
    selection.url    = url;
    selection.buffer = buffer.get();
    selection.source = fromFallback ? &world.fallback : nullptr;
    const int rc     = world.manager->selectHandler(&selection);

    FUZZ_CHECK(0 == rc || 1 == rc || 4 == rc);
    FUZZ_CHECK((0 == rc) == (nullptr != selection.handler));
    FUZZ_CHECK(!(fromFallback && selection.handler == &world.fallback));
    if (!fromFallback) {
        FUZZ_CHECK(4 != rc);  // the fallback takes everything else
    }
    if (selection.rewrittenUrl.data()) {
        FUZZ_CHECK(0 == rc);
        FUZZ_CHECK(selection.rewrittenUrl.data() == buffer.get());
        FUZZ_CHECK(selection.rewrittenUrl.size() < url.size());
        FUZZ_CHECK(isUrlLessOneStretch(url, selection.rewrittenUrl));
    }
    return 0;
}

}  // namespace fuzz_handler_selection
