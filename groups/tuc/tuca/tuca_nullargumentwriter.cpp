/*
 * An argument writer that discards what it is given. One static instance serves every caller and
 * every level of nesting: beginObject and beginArray hand out that same instance again, and the
 * write methods return *this, so chained calls work as with a real writer. No method reads its
 * arguments.
 */
#include <tuca_nullargumentwriter.h>

namespace tuca {

// Created on the first call; C++ makes that initialisation happen once even when several threads
// arrive together.
NullArgumentWriter &NullArgumentWriter::instance()
{
    static NullArgumentWriter s_instance;
    return s_instance;
}

// Gives the shared instance in the handle type that the interface asks for. The object is static,
// so no handle may destroy it; hence neither a cookie nor a deleter is passed.
kyrma::ManagedPtr<tucp::ArgumentWriter> NullArgumentWriter::handle()
{
    return kyrma::ManagedPtr<tucp::ArgumentWriter>(&instance(), nullptr,
                                                   nullptr);
}

NullArgumentWriter::~NullArgumentWriter() = default;

// The name is ignored, so null is accepted, and nesting to any depth creates no new writer.
kyrma::ManagedPtr<tucp::ArgumentWriter> NullArgumentWriter::beginObject(
                                                                 const char *)
{
    return handle();
}

kyrma::ManagedPtr<tucp::ArgumentWriter> NullArgumentWriter::beginArray(
                                                                 const char *)
{
    return handle();
}

tucp::ArgumentWriter &NullArgumentWriter::writeBool(const char *, bool)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeInt(const char *, int)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeInt64(const char *,
                                                     std::int64_t)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeDouble(const char *, double)
{
    return *this;
}

// The text is not looked at or copied.
tucp::ArgumentWriter &NullArgumentWriter::writeString(const char *,
                                                      std::string_view)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeDate(const char *,
                                                    const kemt::Date &)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeTime(const char *,
                                                    const kemt::Time &)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeDatetime(const char *,
                                                        const kemt::Datetime &)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeDatetimeInterval(
                                               const char *,
                                               const kemt::DatetimeInterval &)
{
    return *this;
}

tucp::ArgumentWriter &NullArgumentWriter::writeDatum(const char *,
                                                     const kemd::Datum &)
{
    return *this;
}

}  // namespace tuca
