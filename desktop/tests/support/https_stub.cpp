#include "support/https_stub.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/recording_ports.hpp"

namespace halvex_lib::test_support {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, std::string_view what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificate: {} failed", what));
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, "adding an extension");
}

// A certificate for `key` named `common_name`, not yet signed; `issuer` null makes it its own.
Certificate new_certificate(EVP_PKEY* key, std::string_view common_name, X509* issuer) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* cert = certificate.get();
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  std::uint64_t number = 0;
  for (const unsigned char byte : serial) number = (number << 8) | byte;
  check(X509_set_version(cert, 2) == 1, "version");
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), number) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr, "validity");
  check(X509_set_pubkey(cert, key) == 1, "public key");
  const std::string name(common_name);
  check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                   0) == 1,
        "subject");
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert)) == 1, "issuer");
  return certificate;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_pem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
  return bio_text(bio.get());
}

}  // namespace

struct TestAuthority::Keys {
  Key key;
  Certificate certificate;
  std::string pem;
};

TestAuthority::TestAuthority(std::string_view common_name) : m_keys(std::make_unique<Keys>()) {
  m_keys->key = new_key();
  m_keys->certificate = new_certificate(m_keys->key.get(), common_name, nullptr);
  X509* cert = m_keys->certificate.get();
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  add_extension(cert, context, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, context, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, context, NID_subject_key_identifier, "hash");
  add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, m_keys->key.get(), EVP_sha256()) > 0, "signing the authority");
  m_keys->pem = test_support::certificate_pem(cert);
}

TestAuthority::~TestAuthority() = default;

const std::string& TestAuthority::certificate_pem() const {
  return m_keys->pem;
}

TestCertificate TestAuthority::issue(std::string_view alt_names) const {
  const Key key = new_key();
  const Certificate certificate =
      new_certificate(key.get(), "Halvex test server", m_keys->certificate.get());
  X509* cert = certificate.get();
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, m_keys->certificate.get(), cert, nullptr, nullptr, 0);
  const std::string names(alt_names);
  add_extension(cert, context, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, context, NID_key_usage, "critical,digitalSignature");
  add_extension(cert, context, NID_ext_key_usage, "serverAuth");
  add_extension(cert, context, NID_subject_alt_name, names.c_str());
  add_extension(cert, context, NID_subject_key_identifier, "hash");
  add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, m_keys->key.get(), EVP_sha256()) > 0, "signing a server certificate");
  return {test_support::certificate_pem(cert), key_pem(key.get())};
}

struct HttpsStubState {
  // Declared before the io_context: sessions still suspended when it goes refer to it.
  std::optional<ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, StubAnswer, std::less<>> answers;
  std::vector<StubRequest> requests;
  std::size_t abandoned = 0;

  // Records the request and picks its answer.
  StubAnswer take(const http::request<http::string_body>& request) {
    std::lock_guard lock(mutex);
    std::string target(request.target());
    requests.push_back({std::string(request.method_string()), target,
                        std::string(request[http::field::user_agent])});
    const auto it = answers.find(target);
    if (it != answers.end()) return it->second;
    StubAnswer missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }

  void note_abandoned() {
    {
      std::lock_guard lock(mutex);
      ++abandoned;
    }
    changed.notify_all();
  }
};

namespace {

template <typename Stream>
asio::awaitable<void> wait_until_client_leaves(Stream& stream) {
  char sink[512];
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (error) co_return;
  }
}

template <typename Stream>
asio::awaitable<bool> send(Stream& stream, std::string_view bytes) {
  auto [error, n] = co_await asio::async_write(stream, asio::buffer(bytes), kUse);
  co_return !error;
}

// Writes the scripted answer; false when the client left before it was complete.
template <typename Stream>
asio::awaitable<bool> respond(Stream& stream, const StubAnswer& answer, bool head) {
  if (answer.silent) {
    co_await wait_until_client_leaves(stream);
    co_return false;
  }
  if (answer.delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, answer.delay);
    co_await timer.async_wait(kUse);
  }
  const auto status = static_cast<unsigned>(answer.status);
  std::string header = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\n", status,
                                   std::string(http::obsolete_reason(http::int_to_status(status))));
  if (!answer.location.empty()) header += fmt::format("Location: {}\r\n", answer.location);
  if (answer.chunked) {
    header += "Transfer-Encoding: chunked\r\n";
  } else {
    header += fmt::format("Content-Length: {}\r\n", answer.body.size() + answer.missing_bytes);
  }
  header += "\r\n";
  if (!co_await send(stream, header)) co_return false;
  if (!head) {
    const std::string_view body = answer.body;
    const std::size_t piece = answer.piece_size == 0 ? body.size() : answer.piece_size;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      if (at > 0 && answer.piece_pause.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, answer.piece_pause);
        co_await timer.async_wait(kUse);
      }
      const std::string_view part = body.substr(at, piece);
      const std::string bytes =
          answer.chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part) : std::string(part);
      if (!co_await send(stream, bytes)) co_return false;
    }
    if (answer.chunked && !co_await send(stream, "0\r\n\r\n")) co_return false;
  }
  if (answer.missing_bytes > 0) {
    co_await wait_until_client_leaves(stream);
    co_return false;
  }
  co_return true;
}

template <typename Stream>
asio::awaitable<void> serve(HttpsStubState& impl, Stream& stream) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [error, n] = co_await http::async_read(stream, buffer, request, kUse);
    if (error) co_return;
    const StubAnswer answer = impl.take(request);
    if (!co_await respond(stream, answer, request.method() == http::verb::head)) {
      impl.note_abandoned();
      co_return;
    }
  }
}

asio::awaitable<void> serve_tls(HttpsStubState& impl, tcp::socket socket) {
  ssl::stream<tcp::socket> stream(std::move(socket), *impl.tls);
  auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kUse);
  if (error) co_return;
  co_await serve(impl, stream);
}

asio::awaitable<void> serve_plain(HttpsStubState& impl, tcp::socket socket) {
  co_await serve(impl, socket);
}

asio::awaitable<void> accept_loop(HttpsStubState& impl) {
  for (;;) {
    auto [error, socket] = co_await impl.acceptor.async_accept(kUse);
    if (error) co_return;
    if (impl.tls) {
      asio::co_spawn(impl.io, serve_tls(impl, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(impl.io, serve_plain(impl, std::move(socket)), asio::detached);
    }
  }
}

}  // namespace

HttpsStub::HttpsStub(std::optional<TestCertificate> certificate)
    : m_impl(std::make_unique<HttpsStubState>()) {
  if (certificate) {
    auto& tls = m_impl->tls.emplace(ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(certificate->certificate_pem));
    tls.use_private_key(asio::buffer(certificate->key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  asio::co_spawn(m_impl->io, accept_loop(*m_impl), asio::detached);
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

HttpsStub::~HttpsStub() {
  m_impl->io.stop();
  m_impl->thread.join();
}

unsigned short HttpsStub::port() const {
  return m_impl->acceptor.local_endpoint().port();
}

std::string HttpsStub::origin() const {
  return fmt::format("{}://127.0.0.1:{}", m_impl->tls ? "https" : "http", port());
}

void HttpsStub::answer(std::string target, StubAnswer answer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->answers.insert_or_assign(std::move(target), std::move(answer));
}

std::vector<StubRequest> HttpsStub::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

std::size_t HttpsStub::request_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests.size();
}

std::size_t HttpsStub::request_count(std::string_view target) const {
  std::lock_guard lock(m_impl->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      m_impl->requests, [&](const StubRequest& request) { return request.target == target; }));
}

std::size_t HttpsStub::abandoned() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->abandoned;
}

bool HttpsStub::wait_for_abandoned(std::size_t count) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, kHangLimit, [&] { return m_impl->abandoned >= count; });
}

}  // namespace halvex_lib::test_support
