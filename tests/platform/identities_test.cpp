// Linked identities through the real dispatcher against the fake platform: the identity status and
// its errors, and an identity link from the provider page to the browser's return.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include "account_fixture.hpp"
#include "platform/browser_callback.hpp"
#include "records/account_records.hpp"

namespace tolvek::platform::test {
namespace {

using Fault = tolvek::test::FakePlatform::Fault;

// Sends one request line to the loopback listener as a browser would, and reads the answer.
std::string browser_get(const std::string& callback_url) {
  // An address that cannot be parsed gives an empty answer, as a refused connection does, so the
  // caller's comparison with the expected page fails.
  auto url = boost::urls::parse_uri(callback_url);
  if (!url) return {};
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the port is taken from the URL; the connection goes to the loopback address whatever host
  // the URL names.
  address.sin_port = htons(url->port_number());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener that sends nothing for 30 seconds makes recv fail, which ends the read loop instead
  // of hanging the test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The resource is the path with its query, still percent-encoded as the provider's return
    // wrote it. The blank line ends the request, which has no body. MSG_NOSIGNAL turns a closed
    // connection into an error rather than a SIGPIPE that would kill the test.
    const std::string request = "GET " + std::string(url->encoded_resource()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // The answer has no length check: it is complete when the listener closes the connection and
    // recv returns 0.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A port nobody listens on right now, for the loopback listener of this test alone.
std::uint16_t free_port() {
  // The port in the address stays 0, so bind lets the kernel choose a free one and getsockname
  // reads it back. The socket is closed before the return, because the listener has to bind that
  // port itself.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is held in network byte order and must be converted before it goes into a URL or a
  // list of ports.
  return ntohs(address.sin_port);
}

class IdentitiesTest : public AccountTest {
 protected:
  // The listener gets two ports of its own for each test. They are set outside the fixture's
  // members, so the destructor has to clear them or they would outlast the test.
  IdentitiesTest() { set_callback_ports_for_testing({free_port(), free_port()}); }
  ~IdentitiesTest() override { set_callback_ports_for_testing({}); }
  bj::object owner(const char* account = kAccountA) { return bj::object{{"owner", account}}; }
  bj::object link(const char* provider, const char* account = kAccountA) {
    return bj::object{{"owner", account}, {"provider", provider}};
  }
};

TEST_F(IdentitiesTest, StatusReportsAddressesAndSortedProvidersOfTheOwner) {
  sign_in();
  EXPECT_EQ(result("account_identity_status", owner()),
            (bj::value{{"email", "someone@example.test"}, {"pending_email", nullptr}, {"providers", {"email"}}}));
  // The record lists google twice and out of order; the status must report each provider once and
  // sorted, so google, email, google becomes email, google.
  fake_.set_user_record(kAccountA, {"someone@example.test", "next@example.test", {"google", "email", "google"}});
  EXPECT_EQ(result("account_identity_status", owner()),
            (bj::value{{"email", "someone@example.test"},
                       {"pending_email", "next@example.test"},
                       {"providers", {"email", "google"}}}));
  // The last request is the one the status command just sent, so it must be read before another
  // command runs.
  const auto request = fake_.requests().back();
  EXPECT_EQ(request.target, "/auth/v1/user");
  EXPECT_TRUE(request.header("Authorization").starts_with("Bearer "));
  EXPECT_EQ(request.header("apikey"), tolvek::test::FakePlatform::kPublishableKey);
  // The account side gets the bearer token and the key, but not this header.
  EXPECT_FALSE(request.has_header("X-Tolvek-Platform"));
}

TEST_F(IdentitiesTest, StatusErrors) {
  // Asked before sign_in on purpose: without a session the command ends here, whoever the owner
  // is.
  EXPECT_EQ(error("account_identity_status", owner()), "AUTH_REQUIRED");
  sign_in();
  EXPECT_EQ(error("account_identity_status", owner(kAccountB)), "ACCOUNT_CHANGED");
  // rfind from position 0 tests for a prefix, so the rest of the message may vary. A malformed
  // owner is an argument error, not a changed account.
  EXPECT_EQ(error("account_identity_status", bj::object{{"owner", "not-a-uuid"}}).rfind("invalid args", 0), 0u);
  // A valid user record, but of account B: only its id can cause the refusal.
  const std::string other = bj::serialize(bj::object{{"id", kAccountB}, {"email", "b@example.test"}});
  // The last three answers all have status 200 and differ by depth: a body that is no JSON, JSON
  // whose id is unusable, and a usable id of the wrong account.
  const std::vector<std::pair<Fault, std::string>> cases = {
      {{.status = 401, .body = "{}"}, "AUTH_FAILED"},
      {{.status = 422, .body = "{}"}, "AUTH_FAILED"},
      {{.status = 429, .body = "{}"}, "RATE_LIMITED"},
      {{.status = 503, .body = "{}"}, "AUTH_UNAVAILABLE"},
      {{.status = 200, .body = ""}, "INVALID_PLATFORM_RESPONSE"},
      {{.status = 200, .body = R"({"id":"abc"})"}, "INVALID_AUTH_RESPONSE"},
      {{.status = 200, .body = other}, "ACCOUNT_CHANGED"},
  };
  for (auto [fault, expected] : cases) {
    // The loop works on a copy, so the constant table stays as it is. Each fault answers once; a
    // command that tried again would get the fake's normal answer and miss the expected error.
    fault.times = 1;
    fake_.set_fault("GET", "/auth/v1/user", fault);
    EXPECT_EQ(error("account_identity_status", owner()), expected) << fault.status << " " << fault.body;
  }
}

TEST_F(IdentitiesTest, ALinkOpensTheProviderPageAndTheReturnAddsTheProvider) {
  sign_in();
  ASSERT_EQ(error("account_link_identity", link("google")), "<success>");
  ASSERT_EQ(opened().size(), 1u);
  const std::string page = opened().front();
  EXPECT_TRUE(page.starts_with("https://accounts.google.com/")) << page;
  // The authorize request carries the account's token and asks for the page as JSON.
  for (const auto& r : fake_.requests())
    if (r.target.starts_with("/auth/v1/user/identities/authorize?")) {
      EXPECT_TRUE(r.header("Authorization").starts_with("Bearer "));
      EXPECT_NE(r.target.find("provider=google&redirect_to=http"), std::string::npos) << r.target;
      EXPECT_NE(r.target.find("&code_challenge_method=s256&skip_http_redirect=true"), std::string::npos) << r.target;
    }
  // The attempt is kept in the credential store while the browser is away, and it must be gone
  // once the link is finished.
  auto stored = credential(std::string(kLoginAttemptEntry));
  ASSERT_TRUE(stored);
  auto attempt = records::login_attempt_parse(*stored);
  ASSERT_TRUE(attempt);
  // An empty provider together with an owner is what a stored link attempt looks like.
  EXPECT_EQ(attempt->provider, std::nullopt);
  EXPECT_EQ(attempt->owner, base::parse_uuid(kAccountA).value());
  // The raw text is checked as well, because parsing would hide the order of the keys and whether
  // the null is written out.
  EXPECT_TRUE(stored->starts_with(R"({"provider":null,"owner":")")) << *stored;
  // One attempt waits at a time, even if the second asks for another provider.
  EXPECT_EQ(error("account_link_identity", link("apple")), "LOGIN_ALREADY_PENDING");

  // finish_link plays the user's consent on the provider's page and returns the callback address,
  // which browser_get then calls.
  const std::string back = fake_.finish_link(page);
  ASSERT_FALSE(back.empty());
  const std::string answer = browser_get(back);
  // The whole response is compared, status line and headers included.
  EXPECT_EQ(answer, browser_callback_response_text(result_page("site.example.test", kSignedInPath))) << answer;
  // The event may come after the browser has its answer, so it is waited for. The checks below
  // rely on the link being finished by then.
  ASSERT_TRUE(eventually([&] { return event_count("account-changed") == 1; }));
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  // A link records no sign-in provider.
  EXPECT_FALSE(stdfs::exists(data_ / "login-provider.json"));
  EXPECT_EQ(result("account_identity_status", owner()).at("providers"), (bj::array{"email", "google"}));
}

TEST_F(IdentitiesTest, ALinkIsRefusedBeforeAnythingIsStored) {
  // Provider names must match exactly, in lower case. Nobody is signed in yet, so getting this
  // error and not AUTH_REQUIRED shows that the name is checked before the session.
  for (const char* provider : {"Google", "GOOGLE", "github", ""})
    EXPECT_EQ(error("account_link_identity", link(provider)), "INVALID_AUTH_PROVIDER") << provider;
  EXPECT_EQ(error("account_link_identity", link("google")), "AUTH_REQUIRED");
  sign_in();
  EXPECT_EQ(error("account_link_identity", link("google", kAccountB)), "ACCOUNT_CHANGED");
  // In order: no url, a url that is no string, plain http, and Apple's page for a link to Google.
  // The last body is not JSON at all and gets a different error.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"{}", "INVALID_AUTH_RESPONSE"},
      {R"({"url":7})", "INVALID_AUTH_RESPONSE"},
      {R"({"url":"http://accounts.google.com/o"})", "INVALID_AUTH_RESPONSE"},
      {R"({"url":"https://appleid.apple.com/auth"})", "INVALID_AUTH_RESPONSE"},
      {"not json", "INVALID_PLATFORM_RESPONSE"},
  };
  for (const auto& [body, expected] : pages) {
    fake_.set_fault("GET", "/auth/v1/user/identities/authorize", {.status = 200, .body = body, .times = 1});
    EXPECT_EQ(error("account_link_identity", link("google")), expected) << body;
  }
  fake_.set_fault("GET", "/auth/v1/user/identities/authorize", {.status = 401, .body = "{}", .times = 1});
  EXPECT_EQ(error("account_link_identity", link("google")), "AUTH_FAILED");
  // After all these refusals no attempt is stored and no page has been opened.
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  EXPECT_TRUE(opened().empty());

  // No browser: the attempt goes again and the listener is closed, so a next link can bind.
  {
    // The lock covers only this write; the inner block releases it before the command runs.
    std::lock_guard lock(mutex_);
    refuse_browser_ = true;
  }
  EXPECT_EQ(error("account_link_identity", link("azure")), "BROWSER_UNAVAILABLE");
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  {
    std::lock_guard lock(mutex_);
    refuse_browser_ = false;
  }
  EXPECT_EQ(error("account_link_identity", link("azure")), "<success>");
  // This is the first page recorded in the whole test, so the refused opening above left none
  // behind.
  EXPECT_TRUE(opened().front().starts_with("https://login.microsoftonline.com/"));
}

TEST_F(IdentitiesTest, AnIdentityOfAnotherAccountEndsTheLinkWithAnAccountError) {
  sign_in();
  ASSERT_EQ(error("account_link_identity", link("apple")), "<success>");
  // The provider's refusal comes back as an error and an error code in the callback address; the
  // code is what selects the payload checked below.
  const std::string back = fake_.finish_link(opened().front(), "access_denied", "identity_already_exists");
  EXPECT_EQ(browser_get(back), browser_callback_response_text(result_page("site.example.test", kSignInFailedPath)));
  ASSERT_TRUE(eventually([&] { return event_count("account-error") == 1; }));
  // Taken only after the wait has ended, so that the event can still arrive; the list of events is
  // read under this lock.
  std::lock_guard lock(mutex_);
  for (const auto& [event, payload] : events_)
    if (event == "account-error") {
      EXPECT_EQ(payload, "IDENTITY_ALREADY_LINKED");
    }
}

TEST_F(IdentitiesTest, AnotherAccountSignedInMeanwhileEndsTheLinkUnsaved) {
  sign_in();
  ASSERT_EQ(error("account_link_identity", link("google")), "<success>");
  // Account B signs in on this device before the browser comes back.
  sign_in(kAccountB);
  // Without the cached session of account A, the return has to go by what is stored, which now
  // belongs to account B.
  forget_cached_session();
  EXPECT_EQ(browser_get(fake_.finish_link(opened().front())),
            browser_callback_response_text(result_page("site.example.test", kSignInFailedPath)));
  ASSERT_TRUE(eventually([&] { return event_count("account-error") == 1; }));
  EXPECT_EQ(event_count("account-changed"), 0u);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountB);
  // The code from the browser is never exchanged: the change of account is noticed before any
  // token request.
  for (const auto& r : fake_.requests()) EXPECT_NE(r.target, "/auth/v1/token?grant_type=pkce");
  std::lock_guard lock(mutex_);
  for (const auto& [event, payload] : events_)
    if (event == "account-error") {
      // The payload is the bare error name, the same one a command with the wrong owner gets.
      EXPECT_EQ(payload, "ACCOUNT_CHANGED");
    }
}

}  // namespace
}  // namespace tolvek::platform::test
