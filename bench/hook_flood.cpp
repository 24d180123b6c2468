// How long an agent's POST /hook waits while clients without the token flood the hook server.
//
//   hook-flood --port P --token T [--seconds S] [--attack A] [--flooders N] [--chunk BYTES]
//              [--idle N]
//
// The attack A, all from one thread:
//   pipeline     N flooders (default 700) each pipeline `GET / HTTP/1.1` in writes of BYTES
//                (default 64 KiB), read every answer at once and connect again as soon as the
//                server closes them.
//   churn        N connections (default 400) in flight, each connects, sends `GET /`, reads the
//                whole answer, closes and connects again at once.
//   churn-reset  the same, closing with a reset instead of a FIN.
//   burst        every 100 ms, N connection attempts (default 400) at once that send nothing; the
//                previous burst is closed then.
// Beside it, --idle N more connections that send nothing and connect again when closed.
//
// Meanwhile an agent opens a new connection every 250 ms and posts an event with the token, head
// and body together or the body 50 ms behind, in turn. Prints the agent's latencies, how many of
// its posts were answered, what the flood got and the system's listen-queue overflows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kFloodRequest = "GET / HTTP/1.1\r\n\r\n";
constexpr auto kAgentInterval = 250ms;
constexpr auto kSplitDelay = 50ms;
constexpr auto kBurstInterval = 100ms;
// An agent's post that gets no answer in this time counts as not answered.
constexpr auto kAgentLimit = 10s;
constexpr auto kPromptly = 1s;
constexpr auto kLate = 2s;

enum class Attack { pipeline, churn, churn_reset, burst };

struct Options {
  std::uint16_t port = 0;
  std::string token;
  int seconds = 20;
  Attack attack = Attack::pipeline;
  int flooders = -1;  // the attack's own default until given
  std::size_t chunk = 64 * 1024;
  int idle = 0;
};

std::optional<Attack> attack_named(std::string_view name) {
  if (name == "pipeline") return Attack::pipeline;
  if (name == "churn") return Attack::churn;
  if (name == "churn-reset") return Attack::churn_reset;
  if (name == "burst") return Attack::burst;
  return std::nullopt;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (name == "--token") {
      options.token = value;
    } else if (name == "--seconds") {
      options.seconds = std::atoi(value);
    } else if (name == "--attack") {
      const auto attack = attack_named(value);
      if (!attack) return std::nullopt;
      options.attack = *attack;
    } else if (name == "--flooders") {
      options.flooders = std::atoi(value);
    } else if (name == "--chunk") {
      options.chunk = static_cast<std::size_t>(std::atoll(value));
    } else if (name == "--idle") {
      options.idle = std::atoi(value);
    } else {
      return std::nullopt;
    }
  }
  if (options.flooders == -1) options.flooders = options.attack == Attack::pipeline ? 700 : 400;
  if (argc % 2 != 1 || options.port == 0 || options.seconds <= 0 || options.flooders < 0 ||
      options.idle < 0 || options.chunk < kFloodRequest.size())
    return std::nullopt;
  return options;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The length of the whole answer at the start of `bytes` once its head has arrived, or nothing
// before that. An answer without a Content-Length ends with its head.
std::optional<std::size_t> answer_length(std::string_view bytes) {
  const auto end_of_head = bytes.find("\r\n\r\n");
  if (end_of_head == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, end_of_head);
  constexpr std::string_view kLength = "Content-Length: ";
  const auto at = head.find(kLength);
  if (at == std::string_view::npos) return end_of_head + 4;
  return end_of_head + 4 + std::strtoul(head.data() + at + kLength.size(), nullptr, 10);
}

// The flood, on the calling thread until `stop`.
struct FloodFigures {
  std::uint64_t bytes_received = 0;
  std::uint64_t connections = 0;   // opened, the first ones included
  std::uint64_t answers_read = 0;  // churn: answers read in full
  // Sockets the system would not make (out of descriptors): the flood is that much weaker.
  std::uint64_t sockets_refused = 0;
  double cpu_seconds = 0;
};

class Flood {
 public:
  explicit Flood(const Options& options)
      : m_options(options),
        m_address(loopback(options.port)),
        m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
        m_sink(256 * 1024) {
    while (m_chunk.size() + kFloodRequest.size() <= options.chunk) m_chunk += kFloodRequest;
  }
  ~Flood() {
    for (const Slot& slot : m_slots) ::close(slot.fd);
    for (const int fd : m_burst) ::close(fd);
    ::close(m_epoll);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  FloodFigures run(const std::atomic<bool>& stop) {
    const Role role = m_options.attack == Attack::pipeline ? Role::pipeliner : Role::churner;
    if (m_options.attack != Attack::burst) {
      for (int i = 0; i < m_options.flooders; ++i) add(role);
    }
    for (int i = 0; i < m_options.idle; ++i) add(Role::idle);
    std::vector<epoll_event> ready(m_slots.size() + 1);
    auto next_burst = Clock::now();
    while (!stop.load()) {
      if (m_options.attack == Attack::burst && Clock::now() >= next_burst) {
        burst();
        next_burst += kBurstInterval;
      }
      const int count = ::epoll_wait(m_epoll, ready.data(), static_cast<int>(ready.size()), 10);
      for (int i = 0; i < count; ++i) serve(ready[i].data.u64, ready[i].events);
    }
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    m_figures.cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return m_figures;
  }

 private:
  enum class Role : std::uint8_t { pipeliner, churner, idle };
  struct Slot {
    Role role;
    int fd = -1;
    std::size_t sent = 0;  // pipeliner: offset into the pipelined chunk; churner: of its request
    std::string answer;    // churner: its answer so far
  };

  void add(Role role) {
    m_slots.push_back(Slot{.role = role, .fd = -1, .sent = 0, .answer = {}});
    open(m_slots.size() - 1);
  }

  int connect_new() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++m_figures.sockets_refused;
      return fd;
    }
    ::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
    ++m_figures.connections;
    return fd;
  }

  void open(std::size_t index) {
    Slot& slot = m_slots[index];
    slot.fd = connect_new();
    slot.sent = 0;
    slot.answer.clear();
    epoll_event event{};
    switch (slot.role) {
      // A pipeliner writes and reads until the socket would block, each time it may.
      case Role::pipeliner:
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        break;
      // A churner writes once, when connected, then only reads.
      case Role::churner:
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        break;
      case Role::idle:
        event.events = EPOLLIN | EPOLLRDHUP;
        break;
    }
    event.data.u64 = index;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, slot.fd, &event);
  }

  void reopen(std::size_t index, bool reset) {
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(m_slots[index].fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(m_slots[index].fd);
    open(index);
  }

  // Reads what has arrived; false once the server has closed the connection.
  bool read_all(Slot& slot) {
    for (;;) {
      const auto n = ::recv(slot.fd, m_sink.data(), m_sink.size(), MSG_DONTWAIT);
      if (n > 0) {
        m_figures.bytes_received += static_cast<std::uint64_t>(n);
        if (slot.role == Role::churner)
          slot.answer.append(m_sink.data(), static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
  }

  // Writes what the socket takes of `bytes` from `slot.sent` on, wrapping around when `wrap`;
  // false when the connection has failed.
  bool write_all(Slot& slot, std::string_view bytes, bool wrap) {
    while (slot.sent < bytes.size()) {
      const auto n = ::send(slot.fd, bytes.data() + slot.sent, bytes.size() - slot.sent,
                            MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      slot.sent += static_cast<std::size_t>(n);
      if (wrap) slot.sent %= bytes.size();
    }
    return true;
  }

  void serve(std::size_t index, std::uint32_t events) {
    Slot& slot = m_slots[index];
    bool alive = (events & (EPOLLERR | EPOLLHUP)) == 0;
    if (alive && (events & EPOLLIN) != 0) alive = read_all(slot);
    if (alive && (events & EPOLLOUT) != 0) {
      if (slot.role == Role::pipeliner) alive = write_all(slot, m_chunk, true);
      if (slot.role == Role::churner) alive = write_all(slot, kFloodRequest, false);
    }
    // A churner is done with its connection once its answer is in, whether or not the server
    // closed it behind the answer.
    if (slot.role == Role::churner) {
      const auto length = answer_length(slot.answer);
      if (length && slot.answer.size() >= *length) {
        ++m_figures.answers_read;
        reopen(index, m_options.attack == Attack::churn_reset);
        return;
      }
    }
    if (!alive) reopen(index, false);
  }

  // Closes the last burst and starts the next.
  void burst() {
    for (const int fd : m_burst) ::close(fd);
    m_burst.clear();
    for (int i = 0; i < m_options.flooders; ++i) m_burst.push_back(connect_new());
  }

  const Options& m_options;
  const sockaddr_in m_address;
  const int m_epoll;
  std::string m_chunk;
  std::vector<char> m_sink;
  std::vector<Slot> m_slots;
  std::vector<int> m_burst;
  FloodFigures m_figures;
};

// Waits until `fd` is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= 0ms) return false;
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(left.count())) > 0;
}

// One agent's post on a new connection: the time until its whole answer with status 200, or
// nothing when it fails or takes longer than kAgentLimit.
std::optional<Clock::duration> agent_post(const Options& options, bool split) {
  const std::string body = R"({"source":"bench","event":"state_change","state":"WORKING"})";
  const std::string head =
      "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer " +
      options.token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const auto start = Clock::now();
  const auto deadline = start + kAgentLimit;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(options.port);
  timeval limit{static_cast<time_t>(kAgentLimit / 1s), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::optional<Clock::duration> taken;
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    bool sent = true;
    if (split) {
      sent =
          ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      std::this_thread::sleep_for(kSplitDelay);
      sent = sent && ::send(fd, body.data(), body.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(body.size());
    } else {
      const std::string whole = head + body;
      sent = ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(whole.size());
    }
    char buffer[4096];
    while (sent && wait_readable(fd, deadline)) {
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      const auto length = answer_length(answer);
      if (!length || answer.size() < *length) continue;
      if (answer.starts_with("HTTP/1.1 200 ")) taken = Clock::now() - start;
      break;
    }
  }
  ::close(fd);
  return taken;
}

// The system's count of connections its listeners dropped because their queue was full, or
// nothing when it cannot be read. The counter's name and value sit at the same place on a pair of
// lines; the lines are read whole, however long the kernel makes them.
std::optional<std::uint64_t> listen_overflows() {
  std::ifstream file("/proc/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream name_words(names);
    std::istringstream value_words(values);
    std::string name;
    std::string value;
    while (name_words >> name && value_words >> value) {
      if (name == "ListenOverflows") return std::strtoull(value.c_str(), nullptr, 10);
    }
  }
  return std::nullopt;
}

std::string overflows_between(std::optional<std::uint64_t> before,
                              std::optional<std::uint64_t> after) {
  if (!before || !after) return "unknown";
  return std::to_string(*after - *before);
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: hook-flood --port P --token T [--seconds S] "
        "[--attack pipeline|churn|churn-reset|burst] [--flooders N] [--chunk BYTES] [--idle N]\n",
        stderr);
    return 2;
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  const auto overflows_at_start = listen_overflows();
  std::atomic<bool> stop{false};
  auto flooding = std::async(std::launch::async, [&] { return Flood(*options).run(stop); });
  // Let the flood reach its steady state before the agent starts.
  std::this_thread::sleep_for(1s);

  const auto overflows_before_agent = listen_overflows();
  std::vector<std::future<std::optional<Clock::duration>>> posts;
  const auto end = Clock::now() + std::chrono::seconds(options->seconds);
  auto next = Clock::now();
  for (bool split = false; Clock::now() < end; split = !split) {
    posts.push_back(std::async(std::launch::async, agent_post, std::cref(*options), split));
    next += kAgentInterval;
    std::this_thread::sleep_until(next);
  }
  // Latencies of the answered posts, whole and split apart: a split post waits 50 ms by itself.
  std::vector<double> answered[2];
  std::size_t longest_streak = 0;
  std::size_t streak = 0;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const auto taken = posts[i].get();
    const bool prompt = taken && *taken <= kPromptly;
    if (taken) answered[i % 2].push_back(milliseconds(*taken));
    streak = prompt ? 0 : streak + 1;
    longest_streak = std::max(longest_streak, streak);
  }
  const auto overflows_after_agent = listen_overflows();
  stop = true;
  const FloodFigures flooded = flooding.get();
  const auto overflows_at_end = listen_overflows();

  const char* const kinds[2] = {"whole", "split"};
  for (int kind = 0; kind < 2; ++kind) {
    auto& latencies = answered[kind];
    std::ranges::sort(latencies);
    const auto at = [&](double share) {
      if (latencies.empty()) return 0.0;
      return latencies[std::min(
          latencies.size() - 1,
          static_cast<std::size_t>(share * static_cast<double>(latencies.size())))];
    };
    const auto within = [&](Clock::duration limit) {
      return static_cast<long>(
          std::ranges::count_if(latencies, [&](double ms) { return ms <= milliseconds(limit); }));
    };
    const std::size_t sent = (posts.size() + 1 - static_cast<std::size_t>(kind)) / 2;
    std::printf(
        "agent, %s posts: %zu sent, %zu answered 200, %ld within 1 s, %ld within 2 s; "
        "ms: median %.1f  p90 %.1f  max %.1f\n",
        kinds[kind], sent, latencies.size(), within(kPromptly), within(kLate), at(0.5), at(0.9),
        latencies.empty() ? 0.0 : latencies.back());
  }
  std::printf("longest run of posts not answered within 1 s: %zu (%.2f s of posting)\n",
              longest_streak, static_cast<double>(longest_streak) * 0.25);
  std::printf(
      "flood: %.1f MiB of answers, %lu connections opened, %lu answers read in full, "
      "%lu sockets refused by the system, %.1f CPU s\n",
      static_cast<double>(flooded.bytes_received) / (1024.0 * 1024.0),
      static_cast<unsigned long>(flooded.connections),
      static_cast<unsigned long>(flooded.answers_read),
      static_cast<unsigned long>(flooded.sockets_refused), flooded.cpu_seconds);
  std::printf("listen queue overflows, system-wide: %s while the agent posted, %s in all\n",
              overflows_between(overflows_before_agent, overflows_after_agent).c_str(),
              overflows_between(overflows_at_start, overflows_at_end).c_str());
  return 0;
}
