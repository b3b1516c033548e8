// Browser sign-in end to end against the fake platform, with a fake browser: the program opens the
// provider page, the test finishes it at the fake provider and calls the loopback address back as
// a browser would, over a plain socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "diagnostics/report_client.hpp"
#include "platform/browser_callback.hpp"
#include "desktop/dispatch.hpp"
#include "platform/account_commands.hpp"
#include "platform/browser_sign_in.hpp"
#include "platform/email_codes.hpp"
#include "platform/local_backend.hpp"
#include "platform/sign_in_checks.hpp"
#include "known_secrets_watch.hpp"
#include "platform_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::platform::test {
namespace {

// The result pages on the site the fixture's configuration names.
const std::string kSignedInPage = "https://site.example.test/auth/signed-in";
const std::string kSignInFailedPage = "https://site.example.test/auth/sign-in-failed";

// A plain TCP client on 127.0.0.1, the way a browser talks to the loopback listener.
class Connection {
 public:
  // A failed connect is not an error here; connected() reports it, which is how tests see that a
  // listener is gone.
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each receive, so a server that neither answers nor closes cannot hang the test for
    // good.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // The server may already have closed the connection, for example on an oversized request.
  // Without MSG_NOSIGNAL the write could then raise SIGPIPE and end the whole test program.
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the peer closes (or the 30-second guard passes).
  std::string read_to_end() {
    // Close, error and timeout all end the loop alike. An empty string therefore means that no
    // byte came, not why; a test that needs the difference has to measure the time.
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A listening socket on a free port, held by the test.
struct HeldPort {
  // The port is left at zero, so bind makes the kernel choose a free one and getsockname reads
  // back which it was, in network byte order.
  HeldPort() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd;
  std::uint16_t port = 0;
};

// Signing in has two halves: sign_in() returns once the provider page is open, and a login task
// then waits for the loopback callback and announces the end with an event. Tests play the user in
// between: provider_return() finishes the provider page, browser_get() delivers the callback, and
// wait_event() waits for the result.
class BrowserSignInTest : public PlatformTest {
 protected:
  BrowserSignInTest() {
    set_browser_opener_for_testing([this](const std::string& url) -> Status {
      std::lock_guard lock(browser_mutex_);
      if (refuse_browser_) return fail("no browser here");
      opened_.push_back(url);
      return {};
    });
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      std::lock_guard lock(browser_mutex_);
      events_.emplace_back(std::string(event), payload);
    });
  }
  ~BrowserSignInTest() override {
    // The task has to be stopped before the opener and ports are reset and the members go away,
    // since its events are recorded in this object.
    auto stop = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      co_await cancel_login_task(*store);
      co_return true;
    };
    (void)run(stop(store_));
    set_browser_opener_for_testing({});
    set_callback_ports_for_testing({});
  }

  // Success means that the page was opened and an attempt is pending, not that anybody is signed
  // in. The arguments are passed as parameters, which the coroutine keeps in its own frame while
  // it is suspended.
  Status sign_in(std::string provider) {
    auto body = [](desktop::App& app, std::shared_ptr<PlatformStore> store,
                   std::string provider) -> boost::asio::awaitable<Result<bool>> {
      auto done = co_await account_sign_in(app, store, std::move(provider));
      CO_TRY(std::move(done));
      co_return true;
    };
    auto done = run(body(app_, store_, std::move(provider)));
    if (!done) return fail(done.error());
    return {};
  }
  // The inner optional is empty when nothing is pending and otherwise holds the time at which the
  // attempt expires.
  Result<std::optional<std::uint64_t>> login_status() { return run(account_login_status(app_, store_)); }
  Status cancel() {
    auto body = [](desktop::App& app, std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      auto done = co_await account_cancel_login(app, store);
      CO_TRY(std::move(done));
      co_return true;
    };
    auto done = run(body(app_, store_));
    if (!done) return fail(done.error());
    return {};
  }

  std::string last_page() {
    std::lock_guard lock(browser_mutex_);
    return opened_.empty() ? std::string() : opened_.back();
  }
  std::optional<bj::value> event(const std::string& name) {
    // Returns the first event of that name, so a later one with the same name goes unseen.
    std::lock_guard lock(browser_mutex_);
    for (const auto& [event, payload] : events_)
      if (event == name) return payload;
    return std::nullopt;
  }
  bool wait_event(const std::string& name) {
    return eventually([&] { return event(name).has_value(); });
  }

  // The loopback address the provider sends the browser back to, and its port.
  std::pair<std::string, std::uint16_t> provider_return(const std::string& error = {}, const std::string& code = {}) {
    // Acts as the user at the provider, on the page opened last, and yields the address the
    // browser is sent back to. A non-empty error makes the provider refuse.
    const std::string back = fake_.finish_provider(last_page(), error, code);
    auto url = boost::urls::parse_uri(back);
    EXPECT_TRUE(url) << back;
    // EXPECT does not stop the function, so an unparsable address ends here with an empty target
    // and port 0.
    if (!url) return {};
    return {std::string(url->encoded_target()), static_cast<std::uint16_t>(url->port_number())};
  }
  std::string browser_get(std::uint16_t port, const std::string& target) {
    Connection browser(port);
    EXPECT_TRUE(browser.connected());
    browser.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fake\r\n\r\n");
    // Reading to the end works as a way to get the whole answer because the server closes the
    // connection after it.
    return browser.read_to_end();
  }

  // Guards the three members below, which the opener and the observer use from other threads.
  std::mutex browser_mutex_;
  bool refuse_browser_ = false;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, bj::value>> events_;
};

TEST_F(BrowserSignInTest, SignsInThroughTheLoopbackCallback) {
  KnownSecretsWatch secrets;
  fake_.set_provider_account("google", {kAccountA, "someone@example.test"});
  {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << started.error();
  }
  const std::string page = last_page();
  EXPECT_TRUE(page.starts_with("https://accounts.google.com/")) << page;

  // While the browser is away, the attempt is kept as a credential. Its owner is null because
  // nobody was signed in when it began, and its redirect is the tolvek address even though the
  // callback arrives at a loopback port.
  auto stored = credential(std::string(kLoginAttemptEntry));
  ASSERT_TRUE(stored);
  auto attempt = records::login_attempt_parse(*stored);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->provider, "google");
  EXPECT_EQ(attempt->owner, std::nullopt);
  EXPECT_EQ(attempt->redirect, "tolvek://auth/callback");
  // Pins the stored text itself, including the order of the fields and the explicit null; the
  // verifier after it differs from attempt to attempt.
  EXPECT_TRUE(stored->starts_with("{\"provider\":\"google\",\"owner\":null,\"verifier\":\"")) << *stored;
  auto pending = login_status();
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, attempt->expires_at);

  // A copy of the request list, which keeps the reference on the next line valid.
  auto authorize = fake_.requests();
  const auto& asked = authorize.back();
  EXPECT_TRUE(asked.target.starts_with("/auth/v1/authorize?provider=google&redirect_to=")) << asked.target;
  // The request announces a hashed challenge (PKCE), while the verifier it is made from stays in
  // the stored attempt until the code is exchanged.
  EXPECT_NE(asked.target.find("&code_challenge_method=s256"), std::string::npos);
  EXPECT_FALSE(asked.has_header("Authorization"));
  EXPECT_FALSE(asked.has_header("X-Tolvek-Platform"));

  auto [target, port] = provider_return();
  // Which of the ports it is depends on what is free on the machine, so membership is all that can
  // be checked.
  EXPECT_TRUE(std::find(kCallbackPorts.begin(), kCallbackPorts.end(), port) != kCallbackPorts.end()) << port;
  EXPECT_TRUE(target.starts_with("/auth/callback/")) << target;
  EXPECT_EQ(browser_get(port, target), browser_callback_response_text(kSignedInPage));

  // The final state below is read after this event, because the login task finishes on its own and
  // not inside a call of the test.
  ASSERT_TRUE(wait_event("account-changed"));
  EXPECT_EQ(*event("account-changed"), (bj::value{{"id", kAccountA}, {"email", "someone@example.test"}}));
  EXPECT_FALSE(event("account-error"));
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);
  // A finished attempt leaves no record behind; otherwise the next sign-in would find one pending.
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  auto session = cached();
  ASSERT_TRUE(session);
  EXPECT_TRUE(secrets.holds(session->access_token));
  EXPECT_TRUE(secrets.holds(session->refresh_token));
  EXPECT_EQ(stored_login_provider(app_, session->access_token), "google");
  EXPECT_EQ(fake_.count("POST", "/auth/v1/token"), 1u);
  auto status = login_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);

  // The stored session serves platform requests, and its refresh rotates the token.
  const std::string first = session->access_token;
  // Prepares the refresh below: tokens issued from now on have no lifetime, and the session
  // already cached is made to look expired.
  fake_.set_expires_in(0);
  {
    auto guard_body = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      // The earliest possible instant lies in the past by whatever clock reading, so the next
      // platform request has to refresh first. The lock is released when this coroutine ends,
      // before that request is made.
      auto session = co_await store->cached_session.lock();
      (*session)->expires_at = SessionInstant::min();
      co_return true;
    };
    ASSERT_TRUE(run(guard_body(store_)));
  }
  auto me = get("me");
  EXPECT_TRUE(me) << error_of(me);
  // One request costs one refresh, and no refresh token is presented a second time, as would
  // happen if the rotated token were not kept.
  EXPECT_EQ(fake_.refresh_count(), 1u);
  EXPECT_EQ(fake_.reused_refresh_tokens(), 0u);
  auto after = cached();
  ASSERT_TRUE(after);
  EXPECT_NE(after->access_token, first);
}

TEST_F(BrowserSignInTest, ProviderErrorsReachThePageAsAccountErrors) {
  ASSERT_TRUE(sign_in("azure"));
  EXPECT_TRUE(last_page().starts_with("https://login.microsoftonline.com/"));
  // A refusal by the user comes back through the same callback, with an error in place of a code.
  // It ends the attempt as LOGIN_CANCELLED without a token request.
  auto [target, port] = provider_return("access_denied");
  EXPECT_EQ(browser_get(port, target), browser_callback_response_text(kSignInFailedPage));
  ASSERT_TRUE(wait_event("account-error"));
  EXPECT_EQ(*event("account-error"), bj::value("LOGIN_CANCELLED"));
  EXPECT_FALSE(event("account-changed"));
  EXPECT_EQ(fake_.count("POST", "/auth/v1/token"), 0u);
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
}

TEST_F(BrowserSignInTest, ATokenExchangeFailureIsReportedAndNothingIsStored) {
  {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << started.error();
  }
  // Set after the page was opened, so the authorize step succeeds and the later exchange of a good
  // code is what fails.
  fake_.set_fault("POST", "/auth/v1/token", {.status = 503, .body = "{}"});
  auto [target, port] = provider_return();
  EXPECT_EQ(browser_get(port, target), browser_callback_response_text(kSignInFailedPage));
  ASSERT_TRUE(wait_event("account-error"));
  EXPECT_EQ(*event("account-error"), bj::value("AUTH_UNAVAILABLE"));
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
}

TEST_F(BrowserSignInTest, OneAttemptAtATimeAndCancelEndsIt) {
  // Provider names are matched exactly: "Google" fails on its capital, and the Microsoft provider
  // goes by "azure". Both are refused before a request is sent, as the count shows.
  EXPECT_EQ(sign_in("Google").error(), "INVALID_AUTH_PROVIDER");
  EXPECT_EQ(sign_in("microsoft").error(), "INVALID_AUTH_PROVIDER");
  EXPECT_EQ(fake_.count("GET", "/auth/v1/authorize"), 0u);
  {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << started.error();
  }
  // The name is valid, so it is the pending attempt that refuses this one, again without a second
  // authorize request.
  EXPECT_EQ(sign_in("apple").error(), "LOGIN_ALREADY_PENDING");
  EXPECT_EQ(fake_.count("GET", "/auth/v1/authorize"), 1u);
  ASSERT_TRUE(cancel());
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  auto status = login_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
  EXPECT_TRUE(cancel());  // nothing pending
  // The cancelled attempt's listener is gone: a new sign-in gets the first port again.
  ASSERT_TRUE(sign_in("apple"));
  EXPECT_TRUE(last_page().starts_with("https://appleid.apple.com/"));
}

// With one callback port, every attempt needs the port of the one before: a cancelled or finished
// attempt must have closed its listener, and the port answers nothing any more.
TEST_F(BrowserSignInTest, CancelAndEveryEndingCloseTheListener) {
  std::uint16_t port = 0;
  {
    // Finds a port that is free and gives it back at the end of the block, so that the sign-in can
    // listen on it.
    HeldPort probe;
    port = probe.port;
  }
  set_callback_ports_for_testing({port});
  // Makes a new connection on each call and closes it again straight away.
  auto refused = [&] { return !Connection(port).connected(); };
  // With a single port to choose from, a listener left over from one round would already make the
  // next sign-in fail.
  for (int round = 0; round < 4; ++round) {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << "round " << round << ": " << started.error();
    ASSERT_TRUE(cancel());
    // Checked without waiting: the listener has to be closed by the time the cancel returns.
    EXPECT_TRUE(refused()) << "round " << round << ": the cancelled attempt still listens";
  }
  // A sign-in that ends through its callback, with a code or with an error.
  for (const std::string error : {"", "access_denied"}) {
    ASSERT_TRUE(sign_in("google"));
    auto [target, back] = provider_return(error);
    ASSERT_EQ(back, port);
    EXPECT_FALSE(browser_get(port, target).empty());
    // The two passes wait for different events, so the one recorded in the first pass cannot
    // satisfy the second.
    ASSERT_TRUE(wait_event(error.empty() ? "account-changed" : "account-error"));
    // Here the task ends by itself after the event, so the port may stay open a moment longer and
    // is polled.
    EXPECT_TRUE(eventually(refused)) << error;
  }
}

// The inodes of this process's TCP sockets whose local port is `port` (listening or connected).
std::set<std::string> tcp_inodes_on(std::uint16_t port) {
  // The kernel's table covers IPv4 sockets of the whole network namespace, including those of
  // other processes; descriptors_on() narrows the result to descriptors this process holds.
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char local_port[8];
  // The table shows the local address as hexadecimal address and port, so port 55326 is looked for
  // as ":D81E". The colon and the four digits make the match cover the whole port number.
  std::snprintf(local_port, sizeof local_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.ends_with(local_port)) inodes.insert(inode);
  }
  return inodes;
}

// This process's descriptors of those sockets, each with whether a started program inherits it.
std::map<int, bool> descriptors_on(std::uint16_t port) {
  const auto inodes = tcp_inodes_on(port);
  std::map<int, bool> found;
  // With an error code given, a directory that cannot be opened yields no entries instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    // A descriptor can be closed between being listed and being read, as the one used for the
    // listing itself will be; such entries are skipped.
    std::error_code unreadable;
    const std::string link = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || !link.starts_with("socket:[")) continue;
    // A socket link reads like "socket:[12345]". Skipping the 8 characters in front and dropping
    // the closing bracket leaves 14 - 9 = 5 characters, the inode "12345".
    if (!inodes.contains(link.substr(8, link.size() - 9))) continue;
    // A descriptor without FD_CLOEXEC stays open in a program started with exec. The listener and
    // its connections must have the flag, or a started browser could keep the port occupied.
    const int flags = ::fcntl(fd, F_GETFD);
    found[fd] = flags >= 0 && !(flags & FD_CLOEXEC);
  }
  return found;
}

TEST_F(BrowserSignInTest, TheListenerAndItsConnectionsAreNotInherited) {
  ASSERT_TRUE(sign_in("google"));
  auto [target, port] = provider_return();
  // A browser that connects and says nothing yet: the listener and its accepted connection are open.
  // The browser's own end has the port on the far side, so only those two are found.
  Connection silent(port);
  ASSERT_TRUE(silent.connected());
  // Two descriptors are the listener and the accepted connection. The second appears once the
  // server has accepted it, hence the polling.
  ASSERT_TRUE(eventually([&] { return descriptors_on(port).size() >= 2; }));
  for (const auto& [fd, inherited] : descriptors_on(port)) EXPECT_FALSE(inherited) << "descriptor " << fd;
  ASSERT_TRUE(cancel());
}

TEST_F(BrowserSignInTest, AStaleAttemptWithoutItsTaskIsRemoved) {
  // A well-formed record with no login task behind it, such as a program that ended during a
  // sign-in would leave. The verifier has 43 characters, the shortest length PKCE allows.
  records::LoginAttempt attempt{"google", std::nullopt, std::string(43, 'v'), "tolvek://auth/callback", 4'000'000'000};
  set_credential(std::string(kLoginAttemptEntry), records::login_attempt_to_json(attempt));
  // Asking for the status does the cleaning up: it answers that nothing is pending and deletes the
  // record.
  auto status = login_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
}

TEST_F(BrowserSignInTest, FailuresBeforeTheBrowserOpens) {
  {
    // The opener reads the flag under the same mutex, possibly on another thread.
    std::lock_guard lock(browser_mutex_);
    refuse_browser_ = true;
  }
  EXPECT_EQ(sign_in("google").error(), "BROWSER_UNAVAILABLE");
  // The page could not be shown, so the attempt must not stay behind and block the next sign-in.
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  {
    std::lock_guard lock(browser_mutex_);
    refuse_browser_ = false;
  }
  struct Case {
    std::uint16_t status;
    const char* expected;
  };
  // The step needs a redirect that names the provider page. A plain 200 is a failed sign-in, and a
  // 302 without a target is an invalid answer; 429 and 503 keep codes of their own. Each fault is
  // used up by one request, so the cases do not mix.
  for (const Case& c : {Case{200, "AUTH_FAILED"}, Case{429, "RATE_LIMITED"}, Case{503, "AUTH_UNAVAILABLE"},
                        Case{302, "INVALID_AUTH_RESPONSE"}}) {
    fake_.set_fault("GET", "/auth/v1/authorize", {.status = c.status, .body = "", .times = 1});
    EXPECT_EQ(sign_in("google").error(), c.expected) << c.status;
    EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  }
}

// The local development backend sends the browser to its own stand-in page on its own origin: a
// debug build pointed at that backend opens it, while a release build, or a debug build on the
// hosted platform, still takes only the provider's own host.
TEST_F(BrowserSignInTest, TheLocalBackendsSignInPagePassesOnlyWhereADebugBuildUsesIt) {
  const std::string local_page = fake_.supabase_url() + "local-identity/authorize";
  fake_.set_provider_page(local_page);
  const LocalBackendHandoff handoff{fake_.supabase_url(), tolvek::test::FakePlatform::kPublishableKey, fake_.ca_file()};
  struct Case {
    const char* name;
    bool local_backend;
    bool debug_build;
    const char* expected;
  };
  // Both conditions are needed: the local backend has to be configured and the build has to be a
  // debug build. With either one missing, the same page is refused as an invalid answer.
  for (const Case& c : {Case{"debug build on the local backend", true, true, ""},
                        Case{"release build", true, false, "INVALID_AUTH_RESPONSE"},
                        Case{"debug build on the hosted platform", false, true, "INVALID_AUTH_RESPONSE"}}) {
    store_->local_backend = c.local_backend ? std::optional(handoff) : std::nullopt;
    set_debug_commands_available_for_testing(c.debug_build);
    const std::size_t opened_before = opened_.size();
    auto started = sign_in("google");
    // The override is process-wide and is lifted before the checks.
    set_debug_commands_available_for_testing(std::nullopt);
    EXPECT_EQ(started ? std::string() : started.error(), c.expected) << c.name;
    if (!started) {
      // A refused page must not have reached the browser.
      EXPECT_EQ(opened_.size(), opened_before) << c.name;
      EXPECT_FALSE(credential(std::string(kLoginAttemptEntry))) << c.name;
      continue;
    }
    EXPECT_TRUE(last_page().starts_with(local_page + "?provider=google&")) << last_page();
    // Ends the accepted attempt, since the next case would otherwise stop at
    // LOGIN_ALREADY_PENDING.
    ASSERT_TRUE(cancel());
  }
  store_->local_backend.reset();
}

// With the desktop's own opener and no application for https links anywhere GIO looks, the sign-in
// says so with a code of its own, and nothing is left pending.
TEST_F(BrowserSignInTest, ADesktopWithoutAnHttpsHandlerIsToldApart) {
  // GIO looks for handlers in the XDG data and configuration directories. Pointing all four
  // variables at an empty directory leaves it with no application for https.
  const tolvek::test::TempDir empty("no-browser");
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    ::setenv(name, empty.path().c_str(), 1);
  // An empty function takes away the fake opener that the fixture installed, so the real one is
  // used.
  set_browser_opener_for_testing({});
  EXPECT_EQ(sign_in("google").error(), "NO_DEFAULT_BROWSER");
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  auto status = login_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
}

TEST_F(BrowserSignInTest, LoopbackHygiene) {
  {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << started.error();
  }
  // The target is kept for the end of the test: after all the disturbances in between, the genuine
  // callback still has to work.
  auto [target, port] = provider_return();

  // A request that is not the callback gets the failure page, and the wait goes on.
  EXPECT_EQ(browser_get(port, "/favicon.ico"), browser_callback_response_text(kSignInFailedPage));
  // An oversized head is dropped without an answer.
  {
    Connection big(port);
    // The request line alone runs past the accepted size and has no line end, so the server has to
    // give up while still reading.
    big.send("GET /" + std::string(9000, 'a'));
    EXPECT_EQ(big.read_to_end(), "");
  }
  // Sixteen silent connections hold every handler; a seventeenth is closed at once, unanswered.
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<Connection>(port));
  // A connection dropped for silence also gets an empty answer, but after five seconds. The limit
  // of three seconds tells the immediate close apart from that. It is retried because the sixteen
  // may not all be accepted yet, and the extra connection can then get a handler itself.
  ASSERT_TRUE(eventually([&] {
    Connection extra(port);
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = extra.read_to_end();
    return answer.empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(3);
  }));
  // The silent ones are dropped after their five seconds without a byte written.
  for (auto& connection : silent) EXPECT_EQ(connection->read_to_end(), "");

  // A request that arrives a byte at a time is assembled.
  Connection browser(port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (char c : request) browser.send(std::string_view(&c, 1));
  EXPECT_EQ(browser.read_to_end(), browser_callback_response_text(kSignedInPage));
  ASSERT_TRUE(wait_event("account-changed"));
}

TEST_F(BrowserSignInTest, CommandsAnswerThroughTheDispatcher) {
  const desktop::CommandTable table(account_commands());
  auto call = [&](std::string name, bj::value args) {
    // The reply comes from a worker thread. The promise is shared because a promise cannot be
    // copied, and it must live as long as the reply function that holds it.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    desktop::CommandCall command;
    command.name = std::move(name);
    command.payload = std::move(args);
    command.app = &app_;
    command.reply = desktop::CommandReply(desktop::CommandReply::JsonSink(
        [answer](bool ok, std::string body) { answer->set_value({ok, std::move(body)}); }));
    EXPECT_TRUE(desktop::dispatch_ipc_command(table, app_.workers(), std::move(command)));
    // Blocks until the command has replied.
    return answer->get_future().get();
  };
  // A command without a result answers with the JSON text null, and an error arrives as a quoted
  // JSON string.
  EXPECT_EQ(call("account_login_status", bj::object{}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("account_sign_in", bj::object{{"provider", "Google"}}),
            std::make_pair(false, std::string("\"INVALID_AUTH_PROVIDER\"")));
  EXPECT_EQ(call("account_session", bj::object{}), std::make_pair(false, std::string("\"AUTH_REQUIRED\"")));
  EXPECT_EQ(call("account_cached", bj::object{}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("account_local_history_owner", bj::object{}), std::make_pair(true, std::string("null")));
  // The required arguments are missing. Only the refusal is checked, not its wording.
  EXPECT_FALSE(call("account_send_otp", bj::object{}).first);
  // Cancelling and logging out succeed when there is nothing to cancel and nobody is signed in.
  EXPECT_EQ(call("account_cancel_login", bj::object{}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("account_logout", bj::object{}), std::make_pair(true, std::string("null")));
}

TEST(CallbackPorts, FallBackAndReportWhenAllAreTaken) {
  EXPECT_EQ(kCallbackPorts, (std::array<std::uint16_t, 4>{55326, 47326, 44326, 41326}));
  boost::asio::io_context io;
  records::PlatformConfig config;
  config.auth_redirect_uri = boost::urls::url("tolvek://auth/callback");
  // Stays open to the end of the test, so the first port in both lists below is always busy.
  HeldPort taken;
  std::uint16_t free_port = 0;
  {
    HeldPort probe;
    free_port = probe.port;
  }
  // The ports are tried in order: the first is held by the test, so the server has to end up on
  // the second.
  set_callback_ports_for_testing({taken.port, free_port});
  auto server = run_browser_callback_server(io.get_executor(), config, "site.example.test");
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->redirect_uri.port_number(), free_port);
  EXPECT_EQ(server->redirect_uri.host(), "127.0.0.1");
  const std::string path(server->redirect_uri.path());
  // The fixed part has 15 characters and the hyphenated UUID 36, 51 in all. The UUID makes the
  // path different for each server, so a request has to know it to count as the callback.
  ASSERT_EQ(path.size(), std::string("/auth/callback/").size() + 36) << path;
  EXPECT_TRUE(base::parse_uuid_hyphenated(path.substr(15)));
  EXPECT_EQ(server->listener->local_endpoint().address().to_string(), "127.0.0.1");

  HeldPort other;
  set_callback_ports_for_testing({taken.port, other.port});
  // Bound before the failing call so that its report is queued here, where the test can take it
  // out.
  diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  auto refused = run_browser_callback_server(io.get_executor(), config, "site.example.test");
  EXPECT_EQ(refused ? std::string() : refused.error(), "CALLBACK_PORT_UNAVAILABLE");
  auto reports = diagnostics::take_queued_reports();
  // Unbound before the checks, so that a failed ASSERT does not leave the client bound for later
  // tests.
  diagnostics::unbind_report_client();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "No loopback callback port is available");
  // One error number for each port tried, in the order of the list.
  EXPECT_EQ(reports[0].contexts.at("operation").at("os_errors"), (bj::array{EADDRINUSE, EADDRINUSE}));
  set_callback_ports_for_testing({});
}

// Built on the browser fixture because a code can be verified while a browser attempt is pending,
// and the two then affect each other.
class EmailCodeTest : public BrowserSignInTest {
 protected:
  Status send(std::string email, std::optional<std::string> locale) {
    auto body = [](desktop::App& app, std::shared_ptr<PlatformStore> store, std::string email,
                   std::optional<std::string> locale) -> boost::asio::awaitable<Result<bool>> {
      auto done = co_await account_send_otp(app, store, std::move(email), std::move(locale));
      CO_TRY(std::move(done));
      co_return true;
    };
    auto done = run(body(app_, store_, std::move(email), std::move(locale)));
    if (!done) return fail(done.error());
    return {};
  }
  bj::value last_body(const std::string& route) {
    // Goes back from the newest request and gives null when none matches.
    auto all = fake_.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->target.starts_with(route)) return bj::parse(it->body);
    return nullptr;
  }
};

TEST_F(EmailCodeTest, SendChecksLanguageAndAddressBeforeAnyRequest) {
  // White space around the address is removed, the no-break space included, and a missing locale
  // is sent as "en".
  ASSERT_TRUE(send("  new@example.test \u00a0", std::nullopt));
  EXPECT_EQ(last_body("/auth/v1/otp"),
            (bj::value{{"email", "new@example.test"}, {"create_user", true}, {"data", {{"email_locale", "en"}}}}));
  ASSERT_TRUE(send("new@example.test", "ja"));
  EXPECT_EQ(last_body("/auth/v1/otp").at("data").at("email_locale"), "ja");
  // Taken before the refused calls and compared after them, which shows that they were turned down
  // without a request.
  const std::size_t sent = fake_.count("POST", "/auth/v1/otp");
  // Locales have to match a supported one exactly, so neither the capitals of "EN" nor the region
  // in "en-GB" is accepted.
  for (auto locale : {"EN", "en-GB", "xx", ""}) EXPECT_EQ(send("a@b", locale).error(), "INVALID_PROFILE") << locale;
  // Refused are white space inside the address (a no-break space counts), an address that is empty
  // once trimmed, and one of 321 characters.
  for (std::string address : {std::string("a b@c"), std::string("a\u00a0b@c"), std::string("   "), std::string(),
                              std::string(321, 'a')})
    EXPECT_EQ(send(address, std::nullopt).error(), "INVALID_EMAIL") << address;
  EXPECT_EQ(fake_.count("POST", "/auth/v1/otp"), sent);
  // 320 characters is the longest accepted length. This address has no @ sign either, so its form
  // is left for the platform to judge.
  EXPECT_TRUE(send(std::string(320, 'a'), std::nullopt));
}

TEST_F(EmailCodeTest, VerifySignsInAndEndsAPendingBrowserAttempt) {
  {
    auto started = sign_in("google");
    ASSERT_TRUE(started) << started.error();
  }
  // Set before the send, so that the code the platform issues is known to the test.
  fake_.set_next_otp_code("424242");
  ASSERT_TRUE(send("code@example.test", "de"));
  // A wrong code is refused without an account event, and the right one can still be used
  // afterwards.
  auto refused = run(account_verify_otp(app_, store_, "code@example.test", "111111"));
  EXPECT_EQ(refused ? std::string() : refused.error(), "AUTH_FAILED");
  EXPECT_FALSE(event("account-changed"));

  // The address and the code are both trimmed; the request body checked below carries them without
  // the spaces.
  auto user = run(account_verify_otp(app_, store_, " code@example.test ", " 424242 "));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "code@example.test");
  EXPECT_EQ(last_body("/auth/v1/verify"), (bj::value{{"email", "code@example.test"}, {"token", "424242"}, {"type", "email"}}));
  ASSERT_TRUE(event("account-changed"));
  EXPECT_EQ(*event("account-changed"), records::account_user_response(*user));
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), user->id);
  // The sign-in by code also ends the browser attempt started above, so a late callback cannot
  // change the account again.
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  auto status = login_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
  EXPECT_TRUE(cached());

  // A rate limit and a server error get codes of their own, so they are not mistaken for a wrong
  // code, which gives AUTH_FAILED.
  for (auto [code, expected] : {std::pair{429, "RATE_LIMITED"}, std::pair{502, "AUTH_UNAVAILABLE"}}) {
    fake_.set_fault("POST", "/auth/v1/verify", {.status = static_cast<std::uint16_t>(code), .body = "{}", .times = 1});
    auto failed = run(account_verify_otp(app_, store_, "code@example.test", "1"));
    EXPECT_EQ(failed ? std::string() : failed.error(), expected);
  }
}

}  // namespace
}  // namespace tolvek::platform::test
