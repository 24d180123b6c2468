/*
 * Drives the two update commands through the real dispatcher against local HTTPS servers. The
 * fixture points all sources at one scripted stub, plugs the commands with those settings and
 * waits for the answer the page would get. The first group of tests covers the latest release
 * record, where one valid source among four is enough; the second covers the download address,
 * which must lie in the repository and is then tried on one candidate after the other. What the
 * stubs counted shows which requests were really sent, and the last test looks at the built-in
 * defaults.
 */
#include "commands/release_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatch.hpp"
#include "support/https_stub.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::test_support {
// Failures show the answer's text.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "resolved " : "rejected ") << answer.json;
}
}  // namespace halvex_lib::test_support

namespace halvex_lib::commands {
namespace {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::AnswerBox;
using test_support::HttpsStub;
using test_support::StubAnswer;
using test_support::TestAuthority;
using test_support::TestCertificate;

// Prepares the whole process once, before the first test runs. The proxy variables must be in
// place before any request is made.
class ClientSetUp : public ::testing::Environment {
 public:
  void SetUp() override {
    init_release_check_globals();
    // Loopback must never be sent to a proxy the machine may have configured.
    setenv("NO_PROXY", "*", 1);
    // Set in both spellings, because programs differ in which one they read.
    setenv("no_proxy", "*", 1);
  }
};
// The constant exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kClientSetUp = ::testing::AddGlobalTestEnvironment(new ClientSetUp);

constexpr std::string_view kApiPath = "/repos/halvex/halvex/releases/latest";
// Long enough never to end a request in these tests; a request that should have been dropped
// would then outlast the wait for the answer.
constexpr auto kPatient = 120'000ms;
// For the answers that never end: each such source fails by the time-out.
constexpr auto kShort = 500ms;

// The page gets this same text whatever made the sources fail, so the tests compare the whole
// answer.
constexpr std::string_view kCheckFailed =
    R"({"code":"UPDATE_CHECK_FAILED","message":"所有更新源暂时不可用，请稍后重试"})";
constexpr std::string_view kForeignDownload =
    R"({"code":"BAD_REQUEST","message":"更新下载地址不属于 Halvex 官方仓库"})";

// The smallest record the check accepts: a text as tag_name and an array as assets. The invalid
// answers below each break one of these or the transfer around them.
std::string record(std::string_view tag) {
  return nlohmann::json{{"tag_name", tag}, {"assets", nlohmann::json::array()}}.dump();
}

// A valid record padded with spaces to exactly `size` bytes.
std::string padded_record(std::string_view tag, std::size_t size) {
  std::string body = record(tag);
  // The spaces go in before the closing brace, so the body stays valid JSON. For "v4.0.0" the
  // record has 33 bytes, and a size of 4,194,304 adds 4,194,271 spaces. `size` must not be below
  // the record's own length, or the unsigned subtraction wraps.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

// The answer the page gets for a record with only these two keys.
std::string record_answer(std::string_view tag) {
  // The library keeps object keys sorted, so the dump has one fixed order that can be compared as
  // text: _asset_suffix, assets, tag_name.
  return nlohmann::json{
      {"_asset_suffix", "amd64.AppImage"}, {"assets", nlohmann::json::array()}, {"tag_name", tag}}
      .dump();
}

// Answers of the stub, by what they do.
StubAnswer status(int code, std::string body = {}) {
  StubAnswer answer;
  answer.status = code;
  answer.body = std::move(body);
  return answer;
}
StubAnswer ok(std::string body) {
  return status(200, std::move(body));
}
StubAnswer redirect(std::string location) {
  StubAnswer answer = status(302);
  answer.location = std::move(location);
  return answer;
}
// Sends a valid body slowly or in chunks. With `chunked` the client learns no length in advance,
// so a size limit has to be kept while the bytes arrive.
StubAnswer in_pieces(std::string body, std::size_t size, std::chrono::milliseconds pause,
                     bool chunked) {
  StubAnswer answer = ok(std::move(body));
  answer.piece_size = size;
  answer.piece_pause = pause;
  answer.chunked = chunked;
  return answer;
}
StubAnswer unfinished(std::string body, std::size_t missing_bytes) {
  StubAnswer answer = ok(std::move(body));
  answer.missing_bytes = missing_bytes;
  return answer;
}
StubAnswer silent() {
  StubAnswer answer;
  answer.silent = true;
  return answer;
}

// Gives each test its own app, certificate authority and stub. A test takes settings(), scripts
// the stub with answer_sources() or directly, and then uses call() or resolve(), which block until
// the command has answered.
class ReleaseCheck : public ::testing::Test {
 protected:
  // The members declared at the end of the class are ready before this body runs, so the app's
  // home and the authority can be used here.
  ReleaseCheck() { test_support::write_file(ca_file(), m_authority.certificate_pem()); }

  std::filesystem::path ca_file() const { return m_app.home.root() / "ca.pem"; }

  // Every address on the main stub; the repository (for the download checks) on "localhost",
  // so that a host of another letter case can be tried.
  commands::ReleaseCheckSettings settings(std::chrono::milliseconds timeout = kPatient) const {
    ReleaseCheckSettings settings;
    settings.release_api_address = m_stub.origin() + std::string(kApiPath);
    for (int i = 0; i < 3; ++i) {
      // A mirror address is the prefix with the complete original address behind it, which is why
      // the prefix ends in a slash. Index 0 is mirror 1, served under "/m1/".
      settings.mirror_prefixes[i] = m_stub.origin() + "/m" + std::to_string(i + 1) + "/";
    }
    settings.repository_address = repository();
    settings.request_timeout = timeout;
    // The test authority is unknown to the system, so without this file the stub's certificate
    // would be refused.
    settings.ca_file = ca_file();
    return settings;
  }

  std::string repository() const {
    return "https://localhost:" + std::to_string(m_stub.port()) + "/halvex/halvex";
  }

  // The request target of source 0 (direct) to 3 (mirror 3) on the stub that serves it.
  static std::string source_target(const ReleaseCheckSettings& settings, int source) {
    // Source 0 is asked for the bare API path. Source 2 is asked for "/m2/" followed by the whole
    // API address, scheme and host included.
    if (source == 0) return std::string(kApiPath);
    return "/m" + std::to_string(source) + "/" + settings.release_api_address;
  }

  // Scripts the four sources: the given answers, 404 for the others.
  void answer_sources(const ReleaseCheckSettings& settings,
                      const std::map<int, StubAnswer>& answers) {
    // Goes over all four sources, also those without a given answer, so that nothing scripted by
    // an earlier case of the same test stays behind.
    for (int source = 0; source < 4; ++source) {
      const auto it = answers.find(source);
      m_stub.answer(source_target(settings, source),
                    it == answers.end() ? status(404) : it->second);
    }
  }

  // Takes the path of a real call: the commands are plugged into a table, and the dispatcher finds
  // the body by name and parses the arguments. The expectation fails if the name is not known
  // there.
  Answer call(const ReleaseCheckSettings& settings, std::string_view name,
              std::string_view args = "{}") {
    CommandBodies bodies;
    plug_release_check(bodies, settings);
    AnswerBox box;
    EXPECT_TRUE(dispatch_command(bodies, m_app.handle, name, args, box.reply()));
    return box.wait();
  }

  // Building the arguments as JSON escapes tabs, line breaks and backslashes, so these reach the
  // command as they are and not as a broken argument text.
  Answer resolve(const ReleaseCheckSettings& settings, std::string_view address) {
    return call(settings, "resolve_update_download_url",
                nlohmann::json{{"downloadUrl", address}}.dump());
  }

  test_support::TestApp m_app;
  TestAuthority m_authority;
  // Must stay below m_authority: members are initialised in the order of declaration, and this one
  // needs the authority to issue its certificate.
  HttpsStub m_stub{m_authority.issue("IP:127.0.0.1,DNS:localhost")};
};

// Four 404 answers give one common error, and no source is tried a second time.
TEST_F(ReleaseCheck, AllSourcesMissingFailTheCheckAfterOneGetEach) {
  const auto s = settings();
  answer_sources(s, {});
  EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{false, std::string(kCheckFailed)}));
  const auto requests = m_stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (int source = 0; source < 4; ++source) {
    EXPECT_EQ(m_stub.request_count(source_target(s, source)), 1u) << source;
  }
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.user_agent, "Halvex update checker");
  }
}

// Sources 1 and 3 answer 404 and source 0 stays silent, yet mirror 2 decides the result. The check
// must therefore neither wait for the direct source nor give up at the first failure.
TEST_F(ReleaseCheck, AMirrorWinsWhileTheDirectSourceHangsAndTheDirectRequestIsDropped) {
  const auto s = settings(kPatient);
  answer_sources(s, {{0, silent()}, {2, ok(record("v2.0.0"))}});
  EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{true, record_answer("v2.0.0")}));
  // The time-out is far beyond the wait: only a dropped transfer closes the direct connection.
  EXPECT_TRUE(m_stub.wait_for_abandoned(1));
  EXPECT_EQ(m_stub.request_count(source_target(s, 0)), 1u);
}

// Puts one bad answer on one source while the others give 404, so the call can succeed only if
// that answer is wrongly accepted. Nearly all bad answers carry the tag v9.9.9, which would then
// show up in the result.
TEST_F(ReleaseCheck, EachInvalidAnswerFailsItsSource) {
  // This certificate fits the address, but its authority is not the one in the CA file. The next
  // one is the reverse: the right authority, and a name that does not fit the address.
  TestAuthority stranger("Someone Else's CA");
  HttpsStub untrusted(stranger.issue("IP:127.0.0.1"));
  HttpsStub misnamed(m_authority.issue("DNS:example.invalid"));
  // No certificate makes this a plain HTTP server. It holds a valid record, so a redirect that was
  // followed to it would turn the check into a success.
  HttpsStub plain(std::nullopt);
  plain.answer("/release", ok(record("v9.9.9")));

  enum class Server { Main, Untrusted, Misnamed };
  enum class Redirect { None, ToItself, ToPlainHttp };
  std::string deep = R"({"tag_name":"v9.9.9","assets":[],"deep":)";
  // The brackets are balanced and the record is otherwise valid, so nothing but the depth of
  // 100,000 arrays can fail it.
  deep += std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // One byte over the limit; the same padding at exactly 4 MiB is accepted in a later test.
  const std::string over_cap = padded_record("v9.9.9", 4 * 1024 * 1024 + 1);
  struct Case {
    const char* name;
    int source;
    StubAnswer answer;
    std::chrono::milliseconds timeout = kPatient;
    Server server = Server::Main;
    Redirect redirect = Redirect::None;
  };
  // The dribbled record has 33 bytes and sends one every 100 ms, so it needs more than 3 seconds
  // against a time-out of 500 ms. No single pause reaches the time-out, so it has to cover the
  // whole transfer and not just the gaps.
  const Case cases[] = {
      {"status 500 with a record", 0, status(500, record("v9.9.9"))},
      {"status 302 without a place", 1, status(302, record("v9.9.9"))},
      {"not JSON", 2, ok("<html>v9.9.9</html>")},
      {"tag_name a number", 3, ok(R"({"tag_name":9,"assets":[]})")},
      {"no assets", 0, ok(R"({"tag_name":"v9.9.9"})")},
      {"assets an object", 1, ok(R"({"tag_name":"v9.9.9","assets":{}})")},
      {"an array of records", 2, ok("[" + record("v9.9.9") + "]")},
      {"deep JSON", 3, ok(deep)},
      {"over 4 MiB with a length", 0, ok(over_cap)},
      {"over 4 MiB chunked", 1, in_pieces(over_cap, 65536, 0ms, true)},
      {"dribbled slower than the time-out", 2, in_pieces(record("v9.9.9"), 1, 100ms, false),
       kShort},
      {"a body that never ends", 3, unfinished(record("v9.9.9"), 10), kShort},
      {"no answer at all", 0, silent(), kShort},
      {"a redirect loop", 1, status(302), kPatient, Server::Main, Redirect::ToItself},
      {"a redirect to http", 2, status(302), kPatient, Server::Main, Redirect::ToPlainHttp},
      {"a certificate of an unknown authority", 3, ok(record("v9.9.9")), kPatient,
       Server::Untrusted},
      {"a certificate for another name", 1, ok(record("v9.9.9")), kPatient, Server::Misnamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings(c.timeout);
    HttpsStub* server = &m_stub;
    if (c.server != Server::Main) {
      server = c.server == Server::Untrusted ? &untrusted : &misnamed;
      // Only a mirror can be moved to another server this way: source 0 would index before the
      // array. The two cases that use it have sources 3 and 1.
      s.mirror_prefixes[c.source - 1] = server->origin() + "/m" + std::to_string(c.source) + "/";
    }
    const std::string target = source_target(s, c.source);
    StubAnswer answer = c.answer;
    // The location is filled in here because the stub's address is known only at run time. The
    // case "status 302 without a place" keeps it empty on purpose.
    if (c.redirect == Redirect::ToItself) answer.location = server->origin() + target;
    if (c.redirect == Redirect::ToPlainHttp) answer.location = plain.origin() + "/release";
    // Has to come before the answer under test, since on the main stub it sets a 404 for that
    // target too and would overwrite it.
    answer_sources(s, {});
    server->answer(target, answer);
    // The stub lives through all cases and its counts add up, so the request is measured against
    // the count before the call.
    const std::size_t before = server->request_count(target);
    EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{false, std::string(kCheckFailed)}));
    // The source was asked; with a short time-out a loaded machine may end the call before
    // the stub has counted the request, so only the patient cases check it.
    if (c.server == Server::Main && c.timeout == kPatient) {
      // At least one and not exactly one, because the redirect loop asks for the same target again
      // and again.
      EXPECT_GE(server->request_count(target), before + 1);
    }
  }
  // The redirect to http must be refused before a connection is used, not after the answer has
  // been read.
  EXPECT_EQ(plain.request_count(), 0u);
}

// Three failures arrive before the good answer. They must not settle the check while a source is
// still open.
TEST_F(ReleaseCheck, AValidSourceStillWinsBesideInvalidOnes) {
  const auto s = settings();
  StubAnswer later = ok(record("v3.1.4"));
  later.delay = 200ms;  // lets the invalid answers arrive first
  answer_sources(s, {{0, status(500, record("v9.9.9"))},
                     {1, ok("not json")},
                     {2, ok("[" + record("v9.9.9") + "]")},
                     {3, later}});
  EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{true, record_answer("v3.1.4")}));
}

// The limit is inclusive: exactly 4,194,304 bytes pass, both with a length and chunked. Together
// with the cases one byte larger this pins the border from both sides.
TEST_F(ReleaseCheck, BodiesUpToFourMebibytesCount) {
  const std::string at_cap = padded_record("v4.0.0", 4 * 1024 * 1024);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    const auto s = settings();
    answer_sources(s, {{1, in_pieces(at_cap, 65536, 0ms, chunked)}});
    EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{true, record_answer("v4.0.0")}));
  }
}

// Unknown members such as "zeta" survive, keys are sorted at every depth, and html_url is kept
// only if it is a release page of the own repository. Another text there is replaced by the latest
// release page; a number or a missing member is left as it is.
TEST_F(ReleaseCheck, RecordComesBackWhole_SortedWithTheSuffixAndOnlyAnOwnReleasePage) {
  const std::string repo = repository();
  struct Case {
    const char* name;
    std::string html_url;  // JSON text of the member as sent; empty: not sent
    std::string expected;  // JSON text of the member as answered; empty: absent
  };
  const std::string own = nlohmann::json(repo + "/releases/tag/v1.2.3").dump();
  const std::string latest = nlohmann::json(repo + "/releases/latest").dump();
  // In the http case substr(5) drops "https" from the repository address, so that it differs from
  // the own release page in nothing but the scheme.
  const Case cases[] = {
      {"own release page kept", own, own},
      {"another host replaced", R"("https://evil.example/halvex/halvex/releases/tag/v1.2.3")",
       latest},
      {"another repository replaced", nlohmann::json(repo + "-fork/releases/tag/v1.2.3").dump(),
       latest},
      {"dot segments replaced", nlohmann::json(repo + "/releases/../../../evil").dump(), latest},
      {"http replaced", nlohmann::json("http" + repo.substr(5) + "/releases/tag/v1.2.3").dump(),
       latest},
      {"not a text left alone", "5", "5"},
      {"absent stays absent", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = settings();
    // The keys are out of order on purpose, and the record brings its own _asset_suffix. The
    // answer must show "amd64.AppImage" and not the "x86.exe" sent here.
    std::string body =
        R"({"tag_name":"v1.2.3","_asset_suffix":"x86.exe","body":"notes","zeta":{"b":1,"a":)"
        R"({"d":[{"y":1,"x":2}],"c":null}},"assets":[{"size":7,"name":"halvex-amd64.AppImage",)"
        R"("browser_download_url":"u"}])";
    if (!c.html_url.empty()) body += R"(,"html_url":)" + c.html_url;
    body += "}";
    answer_sources(s, {{3, ok(body)}});
    std::string expected =
        R"({"_asset_suffix":"amd64.AppImage","assets":[{"browser_download_url":"u",)"
        R"("name":"halvex-amd64.AppImage","size":7}],"body":"notes")";
    // Goes in at this point because html_url sorts after body and before tag_name.
    if (!c.expected.empty()) expected += R"(,"html_url":)" + c.expected;
    expected += R"(,"tag_name":"v1.2.3","zeta":{"a":{"c":null,"d":[{"x":2,"y":1}]},"b":1}})";
    EXPECT_EQ(call(s, "fetch_latest_release"), (Answer{true, expected}));
  }
}

// The address has to start with the repository's download prefix, letter for letter. Upper case in
// scheme or host is refused too, although a URL means the same with it. Behind the prefix, dot
// segments, encoded dots or slashes, backslashes, white space and a query are refused, while
// "a..b" passes because there the dots are part of a name.
TEST_F(ReleaseCheck, DownloadAddressesOutsideTheRepositoryAreRefusedWithoutARequest) {
  const std::string repo = repository();
  const std::string port = std::to_string(m_stub.port());
  const std::string download = repo + "/releases/download/";
  struct Case {
    const char* name;
    std::string address;
    bool accepted;
  };
  const Case cases[] = {
      {"an asset", download + "v1.2.3/halvex-1.2.3-amd64.AppImage", true},
      {"the bare download prefix", download, true},
      {"dots inside a name", download + "v1/a..b", true},
      {"another repository", "https://localhost:" + port + "/halvex/other/releases/download/v1/a",
       false},
      {"another host", "https://evil.example/halvex/halvex/releases/download/v1/a", false},
      {"http", "http://localhost:" + port + "/halvex/halvex/releases/download/v1/a", false},
      {"user info", "https://me@localhost:" + port + "/halvex/halvex/releases/download/v1/a",
       false},
      {"another port", "https://localhost:1/halvex/halvex/releases/download/v1/a", false},
      {"upper-case scheme", "HTTPS://localhost:" + port + "/halvex/halvex/releases/download/v1/a",
       false},
      {"upper-case host", "https://LOCALHOST:" + port + "/halvex/halvex/releases/download/v1/a",
       false},
      {"upper-case owner", "https://localhost:" + port + "/Halvex/halvex/releases/download/v1/a",
       false},
      {"upper-case releases", repo + "/Releases/download/v1/a", false},
      {"prefix without its slash", repo + "/releases/download", false},
      {"dot-dot segments", download + "../../../evil/repo/releases/download/v1/a", false},
      {"a dot-dot at the end", download + "v1/..", false},
      {"a dot segment", download + "./v1/a", false},
      {"encoded dots", download + "%2e%2e/%2E%2e/evil", false},
      {"an encoded slash", download + "v1%2F..%2Fa", false},
      {"an encoded backslash", download + "v1%5c..%5Ca", false},
      {"a backslash", download + "..\\..\\evil", false},
      {"a space", download + "v1/a b", false},
      {"a tab", download + "v1/a\tb", false},
      {"a line break", download + "v1/a\nb", false},
      {"a query", download + "v1/a?redirect=https://evil.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = settings();
    // Mirror 1 would serve the refused addresses as well, so a refusal cannot come from a missing
    // answer.
    m_stub.answer("/m1/" + c.address, ok("asset"));
    const std::size_t before = m_stub.request_count();
    const Answer answer = resolve(s, c.address);
    if (c.accepted) {
      // The answer is a JSON string with the mirror's prefix before the unchanged address.
      EXPECT_EQ(answer, (Answer{true, nlohmann::json(s.mirror_prefixes[0] + c.address).dump()}));
      // Mirror 1 answered, so no other candidate is asked. The assertion also guards back(), which
      // needs at least one request.
      ASSERT_EQ(m_stub.request_count(), before + 1);
      const auto request = m_stub.requests().back();
      EXPECT_EQ(request.method, "HEAD");
      EXPECT_EQ(request.user_agent, "Halvex update downloader");
    } else {
      EXPECT_EQ(answer, (Answer{false, std::string(kForeignDownload)}));
      // A refused address must not reach the network at all, not even as a HEAD.
      EXPECT_EQ(m_stub.request_count(), before);
    }
  }
}

// The page gets the address that was asked for, prefix of mirror 2 included, and not the "/final"
// the redirect led to. The three requests are mirror 1, mirror 2 and "/final"; mirror 3 and the
// direct address are not tried.
TEST_F(ReleaseCheck, ALaterMirrorsRequestedAddressIsTheAnswerEvenAfterARedirect) {
  const auto s = settings();
  const std::string address = repository() + "/releases/download/v2/halvex-amd64.AppImage";
  m_stub.answer("/m1/" + address, status(404));
  m_stub.answer("/m2/" + address, redirect(m_stub.origin() + "/final"));
  m_stub.answer("/final", ok("asset"));
  EXPECT_EQ(resolve(s, address),
            (Answer{true, nlohmann::json(s.mirror_prefixes[1] + address).dump()}));
  EXPECT_EQ(m_stub.request_count(), 3u);
  EXPECT_EQ(m_stub.request_count("/final"), 1u);
}

// The http server would answer with 200, so its count of zero shows that the redirect was refused.
// The search then goes on with mirror 2.
TEST_F(ReleaseCheck, ARedirectToHttpFailsItsCandidate) {
  HttpsStub plain(std::nullopt);
  plain.answer("/final", ok("asset"));
  const auto s = settings();
  const std::string address = repository() + "/releases/download/v2/halvex-amd64.AppImage";
  m_stub.answer("/m1/" + address, redirect(plain.origin() + "/final"));
  m_stub.answer("/m2/" + address, ok("asset"));
  EXPECT_EQ(resolve(s, address),
            (Answer{true, nlohmann::json(s.mirror_prefixes[1] + address).dump()}));
  EXPECT_EQ(plain.request_count(), 0u);
}

// Each of the four candidates fails in its own way: 404, silence up to the time-out, an endless
// redirect, and 500 from the direct address. The command still resolves, with a page the user can
// open instead of the asset.
TEST_F(ReleaseCheck, NothingAnsweringGivesTheLatestReleasePage) {
  const auto s = settings(kShort);
  const std::string path = "/halvex/halvex/releases/download/v2/halvex-amd64.AppImage";
  // The repository's host is the stub itself, so the direct candidate arrives there under the bare
  // path.
  const std::string address = "https://localhost:" + std::to_string(m_stub.port()) + path;
  m_stub.answer("/m1/" + address, status(404));
  m_stub.answer("/m2/" + address, silent());
  m_stub.answer("/m3/" + address, redirect(s.mirror_prefixes[2] + address));
  m_stub.answer(path, status(500));
  EXPECT_EQ(resolve(s, address),
            (Answer{true, nlohmann::json(repository() + "/releases/latest").dump()}));
  EXPECT_EQ(m_stub.request_count("/m1/" + address), 1u);
  EXPECT_EQ(m_stub.request_count("/m2/" + address), 1u);
  EXPECT_EQ(m_stub.request_count("/m3/" + address), 11u);  // the first and ten redirects
  EXPECT_EQ(m_stub.request_count(path), 1u);
}

// Sends no request; it checks the table the program uses and the shape of the default addresses.
TEST(ReleaseCheckRows, TheProgramsTablePlugsBothCommandsWithHttpsDefaults) {
  const test_support::TestApp app;
  const CommandBodies bodies = program_command_bodies(app.device);
  EXPECT_NE(bodies.async_body("fetch_latest_release"), nullptr);
  EXPECT_NE(bodies.async_body("resolve_update_download_url"), nullptr);
  const auto defaults = default_release_check_settings();
  EXPECT_TRUE(defaults.release_api_address.starts_with("https://"));
  EXPECT_TRUE(defaults.repository_address.starts_with("https://"));
  // Paths such as "/releases/latest" are appended with their own slash, so one at the end here
  // would double it. The mirror prefixes are the opposite: the address follows them directly, and
  // they must bring the slash.
  EXPECT_FALSE(defaults.repository_address.ends_with("/"));
  for (const auto& prefix : defaults.mirror_prefixes) {
    EXPECT_TRUE(prefix.starts_with("https://") && prefix.ends_with("/")) << prefix;
  }
  EXPECT_EQ(defaults.request_timeout, 5s);
  EXPECT_TRUE(defaults.ca_file.empty());
}

}  // namespace
}  // namespace halvex_lib::commands
