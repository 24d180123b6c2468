// How long an agent's POST /hook waits while clients without the token flood the hook server with
// pipelined requests they read as fast as the answers come.
//
//   hook-flood --port P --token T [--seconds S] [--flooders N] [--chunk BYTES]
//
// N flooders (default 700) each pipeline `GET / HTTP/1.1` in writes of BYTES (default 64 KiB),
// read every answer at once and connect again as soon as the server closes them, all from one
// thread. Meanwhile an agent opens a new connection every 250 ms and posts an event with the token,
// head and body together or the body 50 ms behind, in turn. Prints the agent's latencies, how
// many of its posts were answered, and what the flooders got.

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
#include <future>
#include <optional>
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
// An agent's post that gets no answer in this time counts as not answered.
constexpr auto kAgentLimit = 10s;
constexpr auto kPromptly = 2s;

struct Options {
  std::uint16_t port = 0;
  std::string token;
  int seconds = 20;
  int flooders = 700;
  std::size_t chunk = 64 * 1024;
};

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
    } else if (name == "--flooders") {
      options.flooders = std::atoi(value);
    } else if (name == "--chunk") {
      options.chunk = static_cast<std::size_t>(std::atoll(value));
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 != 1 || options.port == 0 || options.seconds <= 0 || options.flooders < 0 ||
      options.chunk < kFloodRequest.size())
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

// The flooders, on the calling thread until `stop`.
struct FloodFigures {
  std::uint64_t bytes_received = 0;
  std::uint64_t reconnects = 0;
  double cpu_seconds = 0;
};

FloodFigures flood(const Options& options, const std::atomic<bool>& stop) {
  struct Flooder {
    int fd = -1;
    std::size_t offset = 0;  // into the pipelined chunk
  };
  std::string chunk;
  while (chunk.size() + kFloodRequest.size() <= options.chunk) chunk += kFloodRequest;
  const sockaddr_in address = loopback(options.port);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Flooder> flooders(static_cast<std::size_t>(options.flooders));
  FloodFigures figures;

  const auto open = [&](std::size_t index) {
    Flooder& flooder = flooders[index];
    flooder.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    flooder.offset = 0;
    ::connect(flooder.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u64 = index;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, flooder.fd, &event);
  };
  const auto reopen = [&](std::size_t index) {
    ::close(flooders[index].fd);
    ++figures.reconnects;
    open(index);
  };

  for (std::size_t i = 0; i < flooders.size(); ++i) open(i);
  std::vector<epoll_event> ready(flooders.size() + 1);
  std::vector<char> sink(256 * 1024);
  while (!stop.load()) {
    const int count = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 10);
    for (int i = 0; i < count; ++i) {
      const std::size_t index = ready[i].data.u64;
      Flooder& flooder = flooders[index];
      bool closed = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
      if (!closed && (ready[i].events & EPOLLIN) != 0) {
        for (;;) {
          const auto n = ::recv(flooder.fd, sink.data(), sink.size(), MSG_DONTWAIT);
          if (n > 0) {
            figures.bytes_received += static_cast<std::uint64_t>(n);
            continue;
          }
          closed = n == 0 || (errno != EAGAIN && errno != EINTR);
          break;
        }
      }
      while (!closed && (ready[i].events & EPOLLOUT) != 0) {
        const auto n = ::send(flooder.fd, chunk.data() + flooder.offset,
                              chunk.size() - flooder.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
          closed = errno != EAGAIN && errno != EINTR;
          break;
        }
        flooder.offset = (flooder.offset + static_cast<std::size_t>(n)) % chunk.size();
      }
      if (closed) reopen(index);
    }
  }
  for (const Flooder& flooder : flooders) ::close(flooder.fd);
  ::close(epoll);
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  figures.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return figures;
}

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
      const auto end_of_head = answer.find("\r\n\r\n");
      if (end_of_head == std::string::npos) continue;
      const auto length_at = answer.find("Content-Length: ");
      if (length_at == std::string::npos || length_at > end_of_head) break;
      const auto length = std::strtoul(answer.c_str() + length_at + 16, nullptr, 10);
      if (answer.size() < end_of_head + 4 + length) continue;
      if (answer.starts_with("HTTP/1.1 200 ")) taken = Clock::now() - start;
      break;
    }
  }
  ::close(fd);
  return taken;
}

std::uint64_t listen_overflows() {
  FILE* file = std::fopen("/proc/net/netstat", "r");
  if (file == nullptr) return 0;
  char names[4096];
  char values[4096];
  std::uint64_t overflows = 0;
  while (std::fgets(names, sizeof names, file) != nullptr &&
         std::fgets(values, sizeof values, file) != nullptr) {
    if (std::strncmp(names, "TcpExt:", 7) != 0) continue;
    char* name_state = nullptr;
    char* value_state = nullptr;
    char* name = strtok_r(names, " \n", &name_state);
    char* value = strtok_r(values, " \n", &value_state);
    while (name != nullptr && value != nullptr) {
      if (std::strcmp(name, "ListenOverflows") == 0) overflows = std::strtoull(value, nullptr, 10);
      name = strtok_r(nullptr, " \n", &name_state);
      value = strtok_r(nullptr, " \n", &value_state);
    }
  }
  std::fclose(file);
  return overflows;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: hook-flood --port P --token T [--seconds S] [--flooders N] [--chunk BYTES]\n",
        stderr);
    return 2;
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  const std::uint64_t overflows_before = listen_overflows();
  std::atomic<bool> stop{false};
  auto flooding = std::async(std::launch::async, [&] { return flood(*options, stop); });
  // Let the flood reach its steady state before the agent starts.
  std::this_thread::sleep_for(1s);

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
  stop = true;
  const FloodFigures flooded = flooding.get();
  const std::uint64_t overflows = listen_overflows() - overflows_before;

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
    const auto prompt =
        std::ranges::count_if(latencies, [](double ms) { return ms <= milliseconds(kPromptly); });
    const std::size_t sent = (posts.size() + 1 - static_cast<std::size_t>(kind)) / 2;
    std::printf(
        "agent, %s posts: %zu sent, %zu answered 200, %ld within 2 s; ms: median %.1f  p90 %.1f  "
        "max %.1f\n",
        kinds[kind], sent, latencies.size(), static_cast<long>(prompt), at(0.5), at(0.9),
        latencies.empty() ? 0.0 : latencies.back());
  }
  std::printf("longest run of posts not answered within 2 s: %zu (%.2f s of posting)\n",
              longest_streak, static_cast<double>(longest_streak) * 0.25);
  std::printf("flooders: %d, %.1f MiB of answers, %lu reconnects, %.1f CPU s\n", options->flooders,
              static_cast<double>(flooded.bytes_received) / (1024.0 * 1024.0),
              static_cast<unsigned long>(flooded.reconnects), flooded.cpu_seconds);
  std::printf("listen queue overflows: %lu\n", static_cast<unsigned long>(overflows));
  return 0;
}
