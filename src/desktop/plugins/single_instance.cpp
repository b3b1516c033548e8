#include "desktop/plugins/single_instance.hpp"

#include "desktop/plugins/mime_handler.hpp"
#include "desktop/plugins/text_file.hpp"

#include <boost/json.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/app_paths.hpp"
#include "desktop/plugins/autostart.hpp"

namespace tolvek::desktop {
namespace {

constexpr std::size_t max_message = max_hand_over_bytes;
// How long one later start may take to send its whole message, and how many may be sending at once.
constexpr auto client_deadline = std::chrono::seconds(3);
constexpr std::size_t max_clients = 16;
// What the running instance answers once it has taken a later start's arguments.
constexpr std::string_view acknowledgement = "ok\n";
// How long a later start waits for a running instance that is leaving to let go of the lock.
constexpr auto hand_over_deadline = std::chrono::seconds(15);
constexpr std::string_view deep_link_prefix = "tolvek://auth/callback";

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return fail(fmt::format("socket path too long: {}", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Status private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("Could not create", dir));
  struct stat info{};
  if (::lstat(dir.c_str(), &info) != 0) return fail(errno_text("Could not inspect", dir));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return fail(fmt::format("{} is not a directory of this user", dir.string()));
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno_text("Could not protect", dir));
  return {};
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

std::string encode(const InstanceArgs& args) {
  boost::json::array list;
  for (const auto& arg : args.args) list.emplace_back(arg);
  return boost::json::serialize(boost::json::object{{"args", std::move(list)}, {"cwd", args.cwd}});
}

std::optional<InstanceArgs> decode(const std::string& text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  const auto* list = object.if_contains("args");
  const auto* cwd = object.if_contains("cwd");
  if (!list || !list->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
  InstanceArgs out;
  out.cwd = std::string(cwd->get_string());
  for (const auto& item : list->get_array()) {
    if (!item.is_string()) return std::nullopt;
    out.args.emplace_back(item.get_string());
  }
  return out;
}

Status send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("Could not hand over to the running instance: {}", std::strerror(errno)));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One attempt to hand `mine` to the running instance: true once it acknowledged them, false when it
// is not listening (yet, or any more) or closed without acknowledging.
Result<bool> hand_over(const sockaddr_un& address, const std::filesystem::path& socket_path, const InstanceArgs& mine) {
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return fail(errno_text("Could not create a socket for", socket_path));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EINTR || errno == EAGAIN) return false;
    return fail(errno_text("Could not reach the running instance at", socket_path));
  }
  if (!peer_is_same_user(client.fd)) return fail(fmt::format("{} belongs to another user", socket_path.string()));
  if (Status sent = send_all(client.fd, encode(mine)); !sent) return false;
  ::shutdown(client.fd, SHUT_WR);
  // The answer comes within the server's own limit per client.
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + client_deadline + std::chrono::seconds(1);
  char buffer[16];
  while (answer.size() < acknowledgement.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{client.fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.starts_with(acknowledgement);
}

}  // namespace

class InstanceServer {
 public:
  InstanceServer(Fd lock, Fd listener, std::filesystem::path socket_path, InstanceHandler handler)
      : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      wake_read_ = Fd(pipe_fds[0]);
      wake_write_ = Fd(pipe_fds[1]);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~InstanceServer() { stop(); }

  void stop() {
    if (wake_write_.fd >= 0) (void)!::write(wake_write_.fd, "x", 1);
    if (thread_.joinable()) thread_.join();
    if (listener_.fd < 0) return;
    listener_.reset();
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }

 private:
  // A later start that has connected and is sending its message.
  struct Client {
    Fd fd;
    std::string text;
    std::chrono::steady_clock::time_point deadline;
  };

  // Clients are served side by side, each within its own overall deadline, so that one that sends
  // slowly (or not at all) cannot hold up the hand-over of another start.
  void serve() {
    std::vector<Client> clients;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(clients, [&](const Client& c) { return c.deadline <= now; });
      std::vector<pollfd> fds{{listener_.fd, POLLIN, 0}, {wake_read_.fd, POLLIN, 0}};
      int timeout_ms = -1;
      for (const auto& c : clients) {
        fds.push_back({c.fd.fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
      }
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // Read what has arrived; a finished message is handled and its client dropped.
      std::vector<bool> done(clients.size(), false);
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        auto finished = read_available(clients[i]);
        if (!finished) continue;
        done[i] = true;
        if (*finished) {
          if (auto args = decode(clients[i].text)) {
            handler_(std::move(*args));
            // The later start may now end: its arguments are ours.
            (void)send_all(clients[i].fd.fd, acknowledgement);
          }
        }
      }
      for (std::size_t i = clients.size(); i-- > 0;)
        if (done[i]) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      if (fds[0].revents & POLLIN) accept_client(clients);
    }
  }

  void accept_client(std::vector<Client>& clients) {
    Fd peer(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.fd < 0) return;
    // Only our own user may hand us arguments.
    if (!peer_is_same_user(peer.fd)) return;
    // A flood of idle connections gives way to the newest start.
    if (clients.size() >= max_clients) clients.erase(clients.begin());
    clients.push_back({std::move(peer), {}, std::chrono::steady_clock::now() + client_deadline});
  }

  // Reads what the client has sent. Answers nothing while more is to come, true once the peer has
  // closed after a whole message, false when the client is to be dropped (error or oversize).
  static std::optional<bool> read_available(Client& client) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(client.fd.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
      if (n < 0) return false;
      if (n == 0) return true;
      client.text.append(buffer, static_cast<std::size_t>(n));
      if (client.text.size() > max_message) return false;
    }
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  InstanceHandler handler_;
  Fd wake_read_, wake_write_;
  std::thread thread_;
};

void stop_handing_over(InstanceServer& server) { server.stop(); }

Result<std::filesystem::path> instance_dir(std::string_view identifier) {
  auto runtime = TRY(base::xdg_runtime_dir());
  return runtime / identifier;
}

Result<InstanceRole> acquire_single_instance(const std::filesystem::path& dir, const InstanceArgs& mine,
                                             InstanceHandler handler) {
  TRY(private_dir(dir));
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  auto address = TRY(socket_address(socket_path));

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail(errno_text("Could not open", lock_path));
  // Another instance may run: hand it our arguments. It may still be setting up its socket, or be
  // leaving (then the lock soon becomes free and this start is the first).
  const auto deadline = std::chrono::steady_clock::now() + hand_over_deadline;
  const std::size_t message_size = encode(mine).size();
  while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(errno_text("Could not lock", lock_path));
    // The running instance would drop it unread, and trying again would not change that.
    if (message_size > max_message)
      return InstanceRole{.server = nullptr,
                          .refused = fmt::format("Tolvek is already running, and this start's arguments ({} bytes) "
                                                 "are more than the {} bytes it takes from a later start",
                                                 message_size, max_message)};
    auto handed = TRY(hand_over(address, socket_path, mine));
    if (handed) return InstanceRole{};
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("The running instance at {} neither took the hand-over nor ended", socket_path.string()));
    ::usleep(50 * 1000);
  }

  // We hold the lock: any socket left behind belongs to an instance that has gone.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return fail(errno_text("Could not create a socket for", socket_path));
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return fail(errno_text("Could not bind", socket_path));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.fd, 8) != 0) return fail(errno_text("Could not listen on", socket_path));
  return InstanceRole{std::make_shared<InstanceServer>(std::move(lock), std::move(listener), socket_path,
                                                       std::move(handler))};
}

bool is_expected_deep_link(std::string_view url) {
  if (url.size() > 4096 || !url.starts_with(deep_link_prefix)) return false;
  const std::string_view rest = url.substr(deep_link_prefix.size());
  if (!rest.empty() && rest.front() != '?') return false;
  for (unsigned char c : rest)
    if (c <= 0x20 || c >= 0x7f || c == '#') return false;
  return true;
}

std::vector<std::string> forwardable_deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_expected_deep_link(args[i])) links.push_back(args[i]);
  return links;
}

std::string deep_link_desktop_file_text(const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tolvek\nExec={} %u\nTerminal=false\nNoDisplay=true\n"
      "MimeType=x-scheme-handler/tolvek;\n",
      desktop_exec_argument(executable.string()));
}

Status install_deep_link_handler(std::string_view identifier, const std::filesystem::path& executable) {
  auto data = TRY(base::xdg_data_home());
  const auto file = data / "applications" / fmt::format("{}.desktop", identifier);
  TRY(replace_text_file(file, deep_link_desktop_file_text(executable)));
  return register_deep_link_default(identifier);
}

}  // namespace tolvek::desktop
