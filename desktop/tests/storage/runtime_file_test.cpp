#include "storage/runtime_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "os_text.hpp"
#include "storage/data_home.hpp"
#include "storage/runtime_token.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

std::string temp_name() {
  return "runtime.json." + std::to_string(::getpid()) + ".tmp";
}

TEST(RuntimeFile, IsWrittenInItsFixedLayout) {
  const TempHome temp;
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string token;
    std::uint64_t started_at;
    std::string token_line;
  };
  const Case cases[] = {
      {"a token", 25680, "AbC123", 1724040000000, R"(  "authToken": "AbC123",)"},
      {"empty token", 65535, "", 0, R"(  "authToken": "",)"},
      {"token that needs escaping", 1, "a\"b\\c", 18446744073709551615u,
       R"(  "authToken": "a\"b\\c",)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_runtime(temp.environment(), c.port, c.token, "0.5.6", c.started_at));
    const std::string expected =
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"transport\": {\n"
        "    \"type\": \"http\",\n"
        "    \"host\": \"127.0.0.1\",\n"
        "    \"port\": " +
        std::to_string(c.port) +
        "\n"
        "  },\n"
        "  \"pid\": " +
        std::to_string(::getpid()) + ",\n" + c.token_line +
        "\n"
        "  \"desktopVersion\": \"0.5.6\",\n"
        "  \"protocol\": {\n"
        "    \"min\": 1,\n"
        "    \"max\": 1\n"
        "  },\n"
        "  \"startedAt\": " +
        std::to_string(c.started_at) +
        "\n"
        "}";
    EXPECT_EQ(read_file(temp.data_home() / "runtime.json"), expected);
    EXPECT_EQ(mode_of(temp.data_home() / "runtime.json"), 0600u);
    EXPECT_EQ(mode_of(temp.data_home()), 0700u);
    EXPECT_FALSE(fs::exists(temp.data_home() / temp_name()));
  }
}

TEST(RuntimeFile, FailuresKeepThePreviousFile) {
  const TempHome temp;
  const auto env = temp.environment();
  ASSERT_TRUE(write_runtime(env, 25679, "old", "0.5.6", 1));
  const std::string old_text = read_file(temp.data_home() / "runtime.json");

  const auto not_utf8 = write_runtime(env, 25679, "\xff", "0.5.6", 2);
  ASSERT_FALSE(not_utf8);
  EXPECT_TRUE(not_utf8.error().display().starts_with("[json.exception.type_error.316]"))
      << not_utf8.error().display();
  EXPECT_EQ(read_file(temp.data_home() / "runtime.json"), old_text);

  // A directory where the temporary file belongs.
  fs::create_directories(temp.data_home() / temp_name() / "inner");
  const auto temp_taken = write_runtime(env, 25679, "new", "0.5.6", 3);
  ASSERT_FALSE(temp_taken);
  EXPECT_EQ(temp_taken.error().display(), os_text(EEXIST));
  EXPECT_EQ(read_file(temp.data_home() / "runtime.json"), old_text);
  fs::remove_all(temp.data_home() / temp_name());

  // A directory where runtime.json belongs: the rename fails, and the temporary file, which holds
  // the token, goes.
  TempHome other;
  fs::create_directories(other.data_home() / "runtime.json" / "inner");
  const auto target_taken = write_runtime(other.environment(), 25679, "new", "0.5.6", 4);
  ASSERT_FALSE(target_taken);
  EXPECT_EQ(target_taken.error().display(), os_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(other.data_home() / "runtime.json" / "inner"));
  EXPECT_FALSE(fs::exists(other.data_home() / temp_name()));

  // No data home.
  TempHome blocked;
  write_file(blocked.root() / "file", "x");
  blocked.set("HALVEX_HOME", (blocked.root() / "file").string());
  const auto no_home = write_runtime(blocked.environment(), 25679, "t", "0.5.6", 5);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().display(), os_text(EEXIST));
}

TEST(RuntimeFile, ALinkPlantedAsTheTemporaryFileIsNotWrittenThrough) {
  const TempHome temp;
  fs::create_directories(temp.data_home());
  write_file(temp.root() / "outside", "untouched");
  fs::create_symlink(temp.root() / "outside", temp.data_home() / temp_name());
  ASSERT_TRUE(write_runtime(temp.environment(), 25679, "t", "0.5.6", 1));
  EXPECT_EQ(read_file(temp.root() / "outside"), "untouched");
  EXPECT_TRUE(nlohmann::json::accept(read_file(temp.data_home() / "runtime.json")));
}

TEST(RuntimeFile, WritersAtOnceLeaveCompleteFiles) {
  const TempHome temp;
  const auto env = temp.environment();
  const fs::path file = temp.data_home() / "runtime.json";
  ASSERT_TRUE(write_runtime(env, 25679, std::string(10, 'a'), "0.5.6", 0));
  constexpr int kWrites = 200;
  std::atomic<int> writers_done{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Tokens of different lengths, so that a torn file cannot pass as a whole one.
      const std::string token(static_cast<std::size_t>(10 + 500 * w), w == 0 ? 'a' : 'b');
      for (int i = 0; i < kWrites; ++i) {
        if (!write_runtime(env, static_cast<std::uint16_t>(25679 + w), token, "0.5.6", i)) {
          ++failures;
        }
      }
      ++writers_done;
    });
  }
  int reads = 0;
  int torn = 0;
  while (writers_done.load() < 2 || reads == 0) {
    const auto doc = nlohmann::json::parse(read_file(file), nullptr, false);
    ++reads;
    if (doc.is_discarded() || doc["authToken"].get<std::string>().size() !=
                                  (doc["transport"]["port"] == 25679 ? 10u : 510u)) {
      ++torn;
    }
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(nlohmann::json::accept(read_file(file)));
}

TEST(RuntimeFile, RemoveDeletesItAndNeverFails) {
  const TempHome temp;
  ASSERT_TRUE(write_runtime(temp.environment(), 25679, "t", "0.5.6", 1));
  remove_runtime(temp.environment());
  EXPECT_FALSE(fs::exists(temp.data_home() / "runtime.json"));
  remove_runtime(temp.environment());  // no file

  TempHome fresh;
  remove_runtime(fresh.environment());
  EXPECT_FALSE(fs::exists(fresh.data_home()));           // creates nothing
  remove_runtime(Environment::fixed({}, std::nullopt));  // no home at all
}

// With every permission bit let through by the umask and every write cut short by the file-size
// limit, a file written first and restricted afterwards would be left readable by all. The
// private files must be restricted before their first byte.
class PrivateFromTheFirstByte : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old_mask = ::umask(0);
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &m_old_limit), 0);
  }
  void TearDown() override {
    lift_limit();
    std::signal(SIGXFSZ, m_old_handler);
    ::umask(m_old_mask);
  }
  void limit_file_size(rlim_t bytes) {
    rlimit limit = m_old_limit;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void lift_limit() { ::setrlimit(RLIMIT_FSIZE, &m_old_limit); }

  // Every regular file below `dir` that group or others could read.
  static std::vector<std::string> exposed(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && (mode_of(entry.path()) & 077) != 0) {
        out.push_back(entry.path().filename().string());
      }
    }
    return out;
  }

 private:
  mode_t m_old_mask = 022;
  void (*m_old_handler)(int) = SIG_DFL;
  rlimit m_old_limit{};
};

TEST_F(PrivateFromTheFirstByte, RuntimeFileAndConfigFile) {
  const TempHome temp;
  const auto env = temp.environment();
  ASSERT_TRUE(ensure_home(env));

  limit_file_size(8);
  const auto runtime = write_runtime(env, 25679, "secret-token", "0.5.6", 1);
  const auto config = write_private_file(temp.data_home() / "config.json",
                                         std::string_view("{\n  \"token\": \"secret-token\"\n}"));
  lift_limit();
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().display(), os_text(EFBIG));
  ASSERT_FALSE(config);
  EXPECT_EQ(exposed(temp.data_home()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(temp.data_home() / "runtime.json"));
  EXPECT_FALSE(fs::exists(temp.data_home() / "config.json"));

  // And when the writes go through, under the same open umask.
  ASSERT_TRUE(write_runtime(env, 25679, "secret-token", "0.5.6", 1));
  ASSERT_TRUE(write_private_file(temp.data_home() / "config.json", std::string_view("{}")));
  EXPECT_EQ(exposed(temp.data_home()), std::vector<std::string>{});
}

TEST(RuntimeToken, DrawsFromTheAlphabetByTheTopSixBitsAndRedrawsSixtyTwoAndUp) {
  // Six-bit indices as they come from the source: 62 and 63 are drawn again, the low 26 bits of
  // each word play no part.
  const std::vector<std::uint32_t> indices{62, 63, 0, 61, 26, 52, 25, 51, 63, 35, 62};
  std::size_t next = 0;
  const auto token = runtime_token([&] {
    const std::uint32_t index = indices[next % indices.size()];
    ++next;
    return (index << 26) | 0x03ffffffu;
  });
  ASSERT_EQ(token.size(), 48u);
  // Per round of eleven words: 62, 63, 63, 62 dropped; A 9 a 0 Z z j kept.
  EXPECT_EQ(token.substr(0, 14), "A9a0ZzjA9a0Zzj");
  // Six rounds give 42 characters; the seventh round's first eight words give the last six.
  EXPECT_EQ(next, 74u);

  const std::string a = runtime_token();
  const std::string b = runtime_token();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_NE(a, b);
  for (const char c : a + b) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
        << c;
  }
}

}  // namespace
}  // namespace halvex_lib::storage
