/*
 * Runs the server end of a TLS connection in memory: ciphertext from the client goes into one
 * memory BIO, and whatever OpenSSL wants to send gathers in a second one until the test takes it.
 * receive() feeds the input and lets progress() carry the handshake and then the decryption as far
 * as the bytes allow. send(), sendDamaged() and shutdown() only add to the output. Cached sessions
 * live in the context, so an engine can resume a session that another engine of the same context
 * set up.
 */
#include <nirssl_testtlsengine.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace nirssl {
namespace {

// OpenSSL resumes a session only under the session id context it was created with, and refuses
// resumption when client certificates are verified and none is set.
const unsigned char k_SESSION_CONTEXT[] = "nirssl-test";

}  // close unnamed namespace

TestTlsServerContext::TestTlsServerContext(const TestCertificates::KeyPair &identity,
                                           const std::string               &clientCa)
: d_context(SslUtil::adopt(SSL_CTX_new(TLS_server_method())))
{
    SslUtil::initialize();
    SSL_CTX *context = d_context.get();
    if (!context) {
        throw std::runtime_error("test server: SSL_CTX_new");
    }
    BioPtr certificateText = SslUtil::createMemoryBio(identity.certificate.data(),
                                                      int(identity.certificate.size()));
    BioPtr keyText = SslUtil::createMemoryBio(identity.key.data(), int(identity.key.size()));
    X509Ptr certificate = SslUtil::adopt(
        PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr));
    EvpPkeyPtr key = SslUtil::adopt(
        PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    // PEM text that does not parse leaves a null pointer, which these calls reject, so bad text
    // and a key that does not match the certificate both end in this exception.
    if (1 != SSL_CTX_use_certificate(context, certificate.get()) ||
        1 != SSL_CTX_use_PrivateKey(context, key.get())) {
        throw std::runtime_error("test server: identity");
    }
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    // Without tickets the session state stays in this context's cache and the client holds only an
    // id.
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(context, k_SESSION_CONTEXT, sizeof k_SESSION_CONTEXT - 1);
    if (!clientCa.empty()) {
        BioPtr caText = SslUtil::createMemoryBio(clientCa.data(), int(clientCa.size()));
        X509Ptr ca = SslUtil::adopt(PEM_read_bio_X509(caText.get(), nullptr, nullptr, nullptr));
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca.get());
        // The second flag makes a client without a certificate fail the handshake; SSL_VERIFY_PEER
        // alone would let it through.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
}

TestTlsEngine::TestTlsEngine(const TestTlsServerContext *context)
: d_connection(SslUtil::adopt(SSL_new(context->context())))
, d_in(BIO_new(BIO_s_mem()))
, d_out(BIO_new(BIO_s_mem()))
{
    // progress() relies on this: empty input shows up as SSL_ERROR_WANT_READ, not as an end of
    // file, which would set d_failed.
    BIO_set_mem_eof_return(d_in, -1);  // empty means "more later"
    SSL_set_bio(d_connection.get(), d_in, d_out);
    SSL_set_accept_state(d_connection.get());
}

void TestTlsEngine::receive(const std::string &ciphertext)
{
    BIO_write(d_in, ciphertext.data(), int(ciphertext.size()));
    progress();
}

void TestTlsEngine::progress()
{
    SSL *connection = d_connection.get();
    // SSL_get_error() also looks at the thread's error queue, so a stale entry could turn a plain
    // wait for input into a failure.
    ERR_clear_error();
    if (!d_done && !d_failed) {
        const int rc = SSL_do_handshake(connection);
        if (1 == rc) {
            d_done = true;
        }
        else if (SSL_ERROR_WANT_READ != SSL_get_error(connection, rc)) {
            d_failed = true;
        }
    }
    // Reads until OpenSSL wants more input, since one delivery may hold several records and a
    // record may exceed the buffer: 10000 bytes come out as 4096, 4096 and 1808. Data that arrived
    // along with the end of the handshake is picked up here too.
    while (d_done && !d_failed && !d_closedByPeer) {
        char      buffer[4096];
        const int rc = SSL_read(connection, buffer, sizeof buffer);
        if (rc > 0) {
            d_plain.append(buffer, rc);
            continue;
        }
        const int error = SSL_get_error(connection, rc);
        if (SSL_ERROR_ZERO_RETURN == error) {
            d_closedByPeer = true;
        }
        else if (SSL_ERROR_WANT_READ != error) {
            d_failed = true;
        }
        break;
    }
    ERR_clear_error();
}

std::string TestTlsEngine::takeOutput()
{
    const std::pmr::string text = SslUtil::memoryBioText(d_out);
    std::string            result(text.data(), text.size());
    (void)BIO_reset(d_out);
    return result;
}

std::string TestTlsEngine::takePlain()
{
    std::string result;
    result.swap(d_plain);
    return result;
}

void TestTlsEngine::send(const std::string &plaintext)
{
    SSL_write(d_connection.get(), plaintext.data(), int(plaintext.size()));
}

// Takes the waiting output aside first, so that the changed byte belongs to the new record, then
// puts both back in order. With 100 bytes waiting and a record of 50, only the last of the 150
// differs.
void TestTlsEngine::sendDamaged(const std::string &plaintext)
{
    const std::string before = takeOutput();
    send(plaintext);
    std::string record = takeOutput();
    if (!record.empty()) {
        record.back() ^= 0x5a;  // the tag or the padding: the check fails
    }
    BIO_write(d_out, before.data(), int(before.size()));
    BIO_write(d_out, record.data(), int(record.size()));
}

void TestTlsEngine::shutdown()
{
    SSL_shutdown(d_connection.get());
}

bool TestTlsEngine::sessionReused() const
{
    return 1 == SSL_session_reused(d_connection.get());
}

std::string TestTlsEngine::serverName() const
{
    const char *name = SSL_get_servername(d_connection.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

std::string TestTlsEngine::clientCommonName() const
{
    X509 *certificate = SSL_get0_peer_certificate(d_connection.get());
    if (!certificate) {
        return std::string();
    }
    // The zeroed buffer yields an empty string for a subject without a common name; names over 255
    // characters are cut.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    return name;
}

}  // namespace nirssl
