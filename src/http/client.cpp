/*
 * Runs HTTP requests on libcurl's multi interface, with Asio supplying the event loop.
 * Client::send builds a Transfer, posts it to the client's strand and waits for the final head;
 * curl's socket and timer callbacks start Asio waits, whose handlers call back into curl and then
 * collect finished transfers. Body chunks queue in the Transfer, where Response::next_chunk takes
 * them under its mutex, and a full queue pauses the transfer until the reader catches up. Dropping
 * a Response or a waiting task cancels an unfinished transfer.
 */
#include "http/client.hpp"
#include "base/secure_wipe.hpp"
#include "base/text.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "http/trust_store.hpp"
#include "runtime/notify.hpp"

namespace tolvek::http {

namespace {

// Body bytes buffered for a slow reader before the transfer is paused.
constexpr std::size_t kPauseAbove = 1 << 20;
// Well below kPauseAbove (262,144 against 1,048,576 bytes), so a reader near the limit does not
// pause and resume the transfer at every chunk.
constexpr std::size_t kResumeBelow = 1 << 18;

// Connect covers failures before a request could be exchanged: name lookup, connection, TLS and an
// unusable URL. A timeout while connecting is a timeout, since curl reports it under that code,
// and unlisted codes count as read errors.
ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::connect;
    default:
      return ErrorKind::read;
  }
}

// The methods that may be repeated without changing the outcome.
bool is_idempotent(std::string_view method) {
  // The comparison is case-sensitive, as HTTP methods are; POST and PATCH are not listed and so
  // get a connection of their own in make_transfer.
  for (std::string_view safe : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (method == safe) return true;
  return false;
}

}  // namespace

void prepare_tls() {
  static std::once_flag once;
  // Clients on different strands may get here at once; call_once lets one do the global setup
  // while the others wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Request json_request(std::string method, std::string url, std::string json_text) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(json_text);
  return request;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (base::ascii_iequals(key, name)) return value;
  return std::nullopt;
}

namespace detail {

using Strand = boost::asio::strand<runtime::Executor>;

// One request in flight. Curl's callbacks run on the client's strand; readers run anywhere, so
// everything they share sits under `mutex`.
struct Transfer {
  // Owned here and also the key in ClientCore::active. It must leave the multi handle before this
  // object goes.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  // Curl reads the request body from here without a copy of its own, so it must not change while
  // the handle exists.
  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool follow_redirects = true;
  std::optional<Milliseconds> idle_timeout;
  std::unique_ptr<boost::asio::steady_timer> idle_timer;  // strand only
  std::chrono::steady_clock::time_point last_activity;    // strand only

  std::mutex mutex;
  ResponseHead head;           // being filled by the header callback
  bool head_complete = false;  // final response's headers are in
  std::deque<std::string> chunks;
  // The sum of the sizes in `chunks`; both change together under the mutex.
  std::size_t buffered = 0;
  bool paused = false;
  bool done = false;
  std::optional<Error> error;  // when done abnormally
  runtime::Notify changed;     // one reader at a time

  // The header lines and the body may carry a credential (a bearer token, a key, a refresh token):
  // overwritten before their memory goes back to the allocator.
  ~Transfer() {
    // The handle goes first, since it still points at the lists, the body and the error buffer.
    if (easy) curl_easy_cleanup(easy);
    for (curl_slist* line = header_list; line; line = line->next)
      if (line->data) base::secure_wipe(line->data, std::strlen(line->data));
    base::secure_wipe(body);
    if (header_list) curl_slist_free_all(header_list);
    if (resolve_list) curl_slist_free_all(resolve_list);
  }
};

// Wraps a descriptor that curl owns, so it is given up with release() and not closed here. Pending
// waits hold the Socket, which is why `removed` can tell a late handler that curl has dropped it.
struct Socket {
  explicit Socket(Strand& strand, int fd) : descriptor(strand, fd) {}
  boost::asio::posix::stream_descriptor descriptor;
  int want = 0;  // CURL_POLL_IN / OUT / INOUT
  // At most one wait per direction is pending; arm() skips a direction whose flag is set.
  bool reading = false, writing = false;
  bool removed = false;
};

struct ClientCore : std::enable_shared_from_this<ClientCore> {
  ClientCore(runtime::Executor executor, ClientOptions opts)
      : options(std::move(opts)), strand(boost::asio::make_strand(executor)), timer(strand) {}
  // Transfers leave the multi handle before it is cleaned up, and the descriptors are released so
  // that curl, not Asio, closes them. Pending socket and timer handlers hold weak pointers to the
  // core and do nothing once it is gone.
  ~ClientCore() {
    for (auto& [easy, transfer] : active) curl_multi_remove_handle(multi, easy);
    for (auto& [fd, socket] : sockets) {
      socket->removed = true;
      socket->descriptor.release();
    }
    if (multi) curl_multi_cleanup(multi);
  }

  // Made with the first transfer, not with the client: the program makes its clients while it
  // starts, and libcurl is loaded only once it has started (deferred_libraries/loading.hpp).
  // Strand only.
  CURLM* multi_handle() {
    if (multi) return multi;
    prepare_tls();
    multi = curl_multi_init();
    // start() passes a null on to curl_multi_add_handle, which refuses it, so the failure reaches
    // the caller as an ordinary error.
    if (!multi) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return multi;
  }

  ClientOptions options;
  Strand strand;
  boost::asio::steady_timer timer;
  CURLM* multi = nullptr;                              // strand only, from the first transfer on
  std::map<CURL*, std::shared_ptr<Transfer>> active;  // strand only
  std::map<int, std::shared_ptr<Socket>> sockets;     // strand only

  // --- curl multi callbacks (called from inside curl_multi_* on the strand) ---
  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<ClientCore*>(userp);
    if (what == CURL_POLL_REMOVE) {
      // release() ends the pending waits without closing the descriptor. Erasing the entry matters
      // because the system may reuse the number, and the new connection then needs a fresh Socket.
      if (auto it = self->sockets.find(fd); it != self->sockets.end()) {
        it->second->removed = true;
        it->second->descriptor.release();
        self->sockets.erase(it);
      }
      return 0;
    }
    auto& socket = self->sockets[fd];
    if (!socket) socket = std::make_shared<Socket>(self->strand, fd);
    socket->want = what;
    self->arm(socket);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<ClientCore*>(userp);
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, so one timeout is pending at a time. A
    // timeout of 0 also goes through the timer, because curl must not be called again from inside
    // its own callback.
    self->timer.expires_after(Milliseconds(timeout_ms));
    self->timer.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto core = weak.lock()) {
        int running = 0;
        curl_multi_socket_action(core->multi, CURL_SOCKET_TIMEOUT, 0, &running);
        core->collect_done();
      }
    });
    return 0;
  }

  // An Asio wait fires once, so act() calls this again after each event. The handler keeps the
  // Socket alive but holds the core weakly, and it clears its flag first so that the direction can
  // be armed again.
  void arm(const std::shared_ptr<Socket>& socket) {
    using boost::asio::posix::stream_descriptor;
    if ((socket->want & CURL_POLL_IN) && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(stream_descriptor::wait_read, [weak = weak_from_this(), socket](auto ec) {
        socket->reading = false;
        auto core = weak.lock();
        if (ec || !core || socket->removed) return;
        core->act(socket, CURL_CSELECT_IN);
      });
    }
    if ((socket->want & CURL_POLL_OUT) && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(stream_descriptor::wait_write, [weak = weak_from_this(), socket](auto ec) {
        socket->writing = false;
        auto core = weak.lock();
        if (ec || !core || socket->removed) return;
        core->act(socket, CURL_CSELECT_OUT);
      });
    }
  }

  void act(const std::shared_ptr<Socket>& socket, int event) {
    int running = 0;
    curl_multi_socket_action(multi, socket->descriptor.native_handle(), event, &running);
    collect_done();
    if (!socket->removed) arm(socket);
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The fields are copied out because the message is no longer valid once finish() removes the
      // handle.
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      // A copy of the pointer: finish() erases the map entry, and a reference into it would
      // dangle.
      auto transfer = it->second;
      std::optional<Error> error;
      if (code != CURLE_OK) {
        // The buffer, when filled, says more than the code's fixed text, so both are joined as
        // "text: detail".
        std::string detail = transfer->error_buffer;
        std::string text = curl_easy_strerror(code);
        if (!detail.empty()) text += ": " + detail;
        error = Error{classify(code), std::move(text)};
      }
      finish(transfer, std::move(error));
    }
  }

  // Detaches a transfer from the multi handle and wakes its reader. Strand only.
  void finish(const std::shared_ptr<Transfer>& transfer, std::optional<Error> error) {
    // Only the first call for a transfer has an effect, so an abort that arrives after completion
    // does not overwrite the result.
    if (active.erase(transfer->easy) == 0) return;
    curl_multi_remove_handle(multi, transfer->easy);
    if (transfer->idle_timer) transfer->idle_timer->cancel();
    {
      std::lock_guard lock(transfer->mutex);
      transfer->done = true;
      transfer->error = std::move(error);
      // A success without a final head would leave send() without a response, so it becomes an
      // error.
      if (!transfer->head_complete && !transfer->error)
        transfer->error = Error{ErrorKind::read, "the connection closed before a response arrived"};
    }
    transfer->changed.notify_one();
  }

  void restart_idle(const std::shared_ptr<Transfer>& transfer) {
    if (!transfer->idle_timer) return;
    transfer->last_activity = std::chrono::steady_clock::now();
    arm_idle(transfer, *transfer->idle_timeout);
  }

  // The timer checks the last activity when it fires instead of being re-armed for every chunk.
  void arm_idle(const std::shared_ptr<Transfer>& transfer, std::chrono::steady_clock::duration wait) {
    transfer->idle_timer->expires_after(wait);
    transfer->idle_timer->async_wait(
        [weak = weak_from_this(), weak_transfer = std::weak_ptr<Transfer>(transfer)](boost::system::error_code ec) {
          if (ec) return;
          auto core = weak.lock();
          auto transfer = weak_transfer.lock();
          if (!core || !transfer || !core->active.contains(transfer->easy)) return;
          {
            std::lock_guard lock(transfer->mutex);
            if (transfer->paused) return;  // our reader is slow, not the peer; resume() re-arms
          }
          // With a limit of 30 seconds and data last seen 10 seconds ago, the timer is set again
          // for the remaining 20.
          auto silent = std::chrono::steady_clock::now() - transfer->last_activity;
          if (silent < *transfer->idle_timeout) {
            core->arm_idle(transfer, *transfer->idle_timeout - silent);
            return;
          }
          core->finish(transfer, Error{ErrorKind::timeout, "no data received for too long"});
        });
  }

  // --- easy callbacks (strand) ---
  static size_t on_header(char* data, size_t size, size_t count, void* userp) {
    auto* transfer = static_cast<Transfer*>(userp);
    transfer->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    bool completed = false;
    {
      std::lock_guard lock(transfer->mutex);
      if (transfer->head_complete) return size * count;  // trailers
      // Each response in a redirect chain, and each interim one, starts with its own status line,
      // so the headers gathered before are thrown away.
      if (line.starts_with("HTTP/")) {
        transfer->head.headers.clear();
        auto space = line.find(' ');
        // Built from at most three characters: "404" goes through 4, 40 and 404. A character that
        // is no digit counts as 0.
        int status = 0;
        if (space != std::string_view::npos)
          for (char c : line.substr(space + 1, 3)) status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        transfer->head.status = static_cast<std::uint16_t>(status);
      } else if (line.empty()) {
        // An empty line ends a header block, but a 1xx answer or a redirect that curl will follow
        // is not the final one, and the reader must not be woken for it.
        std::uint16_t status = transfer->head.status;
        bool interim = status / 100 == 1;
        bool followed = transfer->follow_redirects &&
                        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                        transfer->head.header("Location").has_value();
        if (!interim && !followed) {
          transfer->head_complete = true;
          transfer->head.headers_at = std::chrono::steady_clock::now();
          completed = true;
        }
      } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        transfer->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
    if (completed) transfer->changed.notify_one();
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* userp) {
    auto* transfer = static_cast<Transfer*>(userp);
    transfer->last_activity = std::chrono::steady_clock::now();
    std::size_t n = size * count;
    {
      std::lock_guard lock(transfer->mutex);
      // The test looks at what is already stored, so the buffer can pass the limit by one chunk:
      // 1,048,000 bytes still accept 16,384 more, and the next call pauses. Curl keeps the refused
      // data and delivers it again after the resume.
      if (transfer->buffered >= kPauseAbove) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      // Body data means the headers are over, so send() may go on even if on_header has not marked
      // the end.
      transfer->head_complete = true;
      transfer->chunks.emplace_back(data, n);
      transfer->buffered += n;
    }
    transfer->changed.notify_one();
    return n;
  }

  static int on_ssl_context(CURL*, void* ssl_ctx, void* userp) {
    return install_shared_trust(ssl_ctx, static_cast<ClientCore*>(userp)->options.extra_ca_file);
  }

  static curl_socket_t on_open_socket(void* clientp, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<ClientCore*>(clientp);
    // Called with the resolved address whenever curl opens a connection, so new connections made
    // for redirects pass the filter as well. CURL_SOCKET_BAD makes curl give up that attempt.
    if (self->options.connect_filter && !self->options.connect_filter(&address->addr, address->addrlen))
      return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  void apply_connection_rules(CURL* easy, Transfer& transfer) {
    if (options.no_proxy) {
      // An empty proxy string also overrides the proxy variables of the environment.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    if (!options.protocols.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
    }
    // The list stays in the Transfer because curl does not copy it.
    for (const auto& pin : options.resolve) transfer.resolve_list = curl_slist_append(transfer.resolve_list, pin.c_str());
    if (transfer.resolve_list) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve_list);
    // Always ours, filtered or not: curl's own socket() leaves the descriptor inheritable.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &ClientCore::on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  }

  // Runs on the caller's thread. It fills a new Transfer from the request and the options, and
  // leaves the multi handle and the maps to start().
  std::shared_ptr<Transfer> make_transfer(Request& request) {
    auto transfer = std::make_shared<Transfer>();
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    transfer->follow_redirects = options.follow_redirects;
    transfer->body = std::move(request.body);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Null means that no Accept-Encoding header is sent and that curl passes bodies on undecoded.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ClientCore::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ClientCore::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    apply_connection_rules(easy, *transfer);
    if (options.follow_redirects) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    }
    if (options.connect_timeout)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    if (auto total = request.timeout ? request.timeout : options.total_timeout)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    // The trusted authorities come from the process's shared store (trust_store.hpp), never from
    // the library's own reading of the bundle: that would parse it again for every new connection
    // (its cache lives in one multi handle, and is dropped for a client with an extra file).
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ClientCore::on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    const std::string& method = request.method;
    // On a kept-alive connection that the peer closes before answering, the library sends the
    // request again by itself. That is harmless for a GET, but a POST may have been acted on already
    // (a started action, a sent code): such requests go out on a connection of their own, where no
    // silent second attempt happens and the caller learns that the answer was lost.
    if (!is_idempotent(method)) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POST mode makes curl send the body, while the custom name is what goes on the request
        // line.
        if (!transfer->body.empty()) curl_easy_setopt(easy, CURLOPT_POST, 1L);
      }
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    }
    for (const auto& [name, value] : request.headers) {
      // Curl reads "Name:" as an order to leave the header out; "Name;" sends it with an empty
      // value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
      base::secure_wipe(line);
    }
    // No "Expect: 100-continue" round trip, and no body-type header that the caller did not set.
    transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
    // For a request with a body curl would add a form type by itself, so an empty "Content-Type:"
    // takes it out.
    bool has_type = std::any_of(request.headers.begin(), request.headers.end(),
                                [](const Header& h) { return base::ascii_iequals(h.first, "Content-Type"); });
    if (!has_type && method != "GET" && method != "HEAD")
      transfer->header_list = curl_slist_append(transfer->header_list, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    if (options.idle_timeout) {
      transfer->idle_timeout = options.idle_timeout;
      transfer->idle_timer = std::make_unique<boost::asio::steady_timer>(strand);
    }
    return transfer;
  }

  // Strand only.
  void start(const std::shared_ptr<Transfer>& transfer) {
    // The map keeps the Transfer alive while curl uses its handle, so the entry is made first and
    // taken back if curl refuses.
    active.emplace(transfer->easy, transfer);
    if (CURLMcode code = curl_multi_add_handle(multi_handle(), transfer->easy); code != CURLM_OK) {
      active.erase(transfer->easy);
      {
        std::lock_guard lock(transfer->mutex);
        transfer->done = true;
        transfer->error = Error{ErrorKind::other, curl_multi_strerror(code)};
      }
      transfer->changed.notify_one();
      return;
    }
    restart_idle(transfer);
  }

  void abort(std::shared_ptr<Transfer> transfer) {
    // The handler holds the core, so it is still there when the abort runs.
    boost::asio::dispatch(strand, [self = shared_from_this(), transfer = std::move(transfer)] {
      self->finish(transfer, Error{ErrorKind::cancelled, "the request was cancelled"});
    });
  }

  void resume(std::shared_ptr<Transfer> transfer) {
    // Must be post and not dispatch: next_chunk calls this with the transfer's mutex held, and
    // running at once on the strand would lock it twice.
    boost::asio::post(strand, [self = shared_from_this(), transfer = std::move(transfer)] {
      if (!self->active.contains(transfer->easy)) return;
      {
        std::lock_guard lock(transfer->mutex);
        if (!transfer->paused) return;
        transfer->paused = false;
      }
      // Time spent paused is not the peer's silence, so the idle count starts afresh.
      self->restart_idle(transfer);
      // Called without the lock and after the flag is cleared, since curl may deliver the held
      // data through on_body right here, which locks the mutex and may pause again.
      curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
      self->collect_done();
    });
  }
};

}  // namespace detail

namespace {
// Aborts the transfer unless released (the awaiting task was cancelled or the response dropped).
struct AbortGuard {
  std::shared_ptr<detail::ClientCore> core;
  std::shared_ptr<detail::Transfer> transfer;
  ~AbortGuard() {
    if (transfer) core->abort(std::move(transfer));
  }
};
}  // namespace

Client::Client(runtime::Executor executor, ClientOptions options)
    : core_(std::make_shared<detail::ClientCore>(std::move(executor), std::move(options))) {}

const ClientOptions& Client::options() const { return core_->options; }

boost::asio::awaitable<HttpResult<Response>> Client::send(Request request) {
  // A line break would end the header line and start another one of the value's making; a NUL
  // would cut it short. Neither goes out.
  constexpr std::string_view line_breaking("\r\n\0", 3);
  for (const auto& [name, value] : request.headers)
    if (name.find_first_of(line_breaking) != std::string::npos || value.find_first_of(line_breaking) != std::string::npos)
      co_return std::unexpected(Error{ErrorKind::other, "a request header holds a line break or a NUL"});
  auto transfer = core_->make_transfer(request);
  // The transfer has its own copies now (the header lines, the body): this one's go.
  for (auto& [name, value] : request.headers) base::secure_wipe(value);
  base::secure_wipe(request.body);
  AbortGuard guard{core_, transfer};
  boost::asio::post(core_->strand, [core = core_, transfer] { core->start(transfer); });
  for (;;) {
    {
      std::lock_guard lock(transfer->mutex);
      // Checked before `done`, so a head that arrived before a failure is still returned;
      // next_chunk then reports the error.
      if (transfer->head_complete) break;
      if (transfer->done) {
        guard.transfer.reset();
        co_return std::unexpected(transfer->error.value_or(Error{ErrorKind::read, "no response"}));
      }
    }
    co_await transfer->changed.notified();
  }
  ResponseHead head;
  {
    std::lock_guard lock(transfer->mutex);
    head = transfer->head;
  }
  guard.transfer.reset();
  co_return Response(core_, std::move(transfer), std::move(head));
}

Response::Response(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<detail::Transfer> transfer,
                   ResponseHead head)
    : core_(std::move(core)), transfer_(std::move(transfer)), head_(std::move(head)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    abort();
    core_ = std::move(other.core_);
    transfer_ = std::move(other.transfer_);
    head_ = std::move(other.head_);
  }
  return *this;
}
Response::~Response() { abort(); }

void Response::abort() {
  if (!transfer_) return;
  bool done;
  {
    std::lock_guard lock(transfer_->mutex);
    done = transfer_->done;
  }
  // Outside the lock: on the strand the abort runs at once, and finish() takes the same mutex.
  if (!done) core_->abort(transfer_);
  transfer_.reset();
}

boost::asio::awaitable<HttpResult<std::optional<std::string>>> Response::next_chunk() {
  if (!transfer_) co_return std::optional<std::string>{};
  // A copy keeps the Transfer alive across the wait, even if the Response lets go of it.
  auto transfer = transfer_;
  for (;;) {
    bool resume = false;
    {
      std::lock_guard lock(transfer->mutex);
      // Stored chunks come before the end or an error, so data that arrived ahead of a failure is
      // still handed out.
      if (!transfer->chunks.empty()) {
        std::string chunk = std::move(transfer->chunks.front());
        transfer->chunks.pop_front();
        transfer->buffered -= chunk.size();
        // Taking 16,384 bytes from 270,000 leaves 253,616, which is below kResumeBelow, so a
        // paused transfer goes on.
        resume = transfer->paused && transfer->buffered < kResumeBelow;
        if (resume) core_->resume(transfer);
        co_return std::optional<std::string>(std::move(chunk));
      }
      if (transfer->done) {
        if (transfer->error) co_return std::unexpected(*transfer->error);
        co_return std::optional<std::string>{};
      }
      // Nothing is left to read, so waiting on a transfer that stays paused would not end.
      if (transfer->paused) core_->resume(transfer);
    }
    AbortGuard guard{core_, transfer};  // a cancelled reader closes the transfer
    co_await transfer->changed.notified();
    guard.transfer.reset();
  }
}

boost::asio::awaitable<HttpResult<std::string>> Response::read_all(std::optional<std::size_t> cap) {
  std::string body;
  for (;;) {
    auto next = co_await next_chunk();
    auto chunk = CO_TRY(std::move(next));
    if (!chunk) co_return body;
    // Tested before appending: with a cap of 10, a body of exactly 10 bytes passes, while 8 plus 3
    // fails. Without a cap the size is not limited here.
    if (cap && body.size() + chunk->size() > *cap) {
      abort();
      co_return std::unexpected(Error{ErrorKind::too_large, fmt::format("the body is larger than {} bytes", *cap)});
    }
    body += *chunk;
  }
}

}  // namespace tolvek::http
