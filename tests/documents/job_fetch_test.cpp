/*
 * Runs whole job imports against a fake server on the loopback, from the link to the extracted
 * description or an error code. The seam makes this possible: it replaces name resolution with a
 * fixed table and lets the loopback through on the server's port, while other addresses meet the
 * usual checks. Its settings are shared by the whole process, so they are set before a fetch and
 * reset afterwards. Each import runs as a coroutine on a runtime while the test blocks on it. The
 * last test drives the HTTP client directly, to check the connection options on their own.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include <chrono>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "documents/detail/job_fetch_seam.hpp"
#include "documents/job_import.hpp"
#include "http/client.hpp"
#include "runtime/task.hpp"
#include "support/fake_server/fake_server.hpp"

namespace tolvek::documents {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using test::FakeServer;
using test::ScriptedAnswer;
using test::text_answer;

// The values are given by position, so they must follow the field order of JobLabels. The first
// becomes the "Role: " prefix in the expected descriptions.
records::JobLabels labels() {
  return {"Role", "Company", "Responsibilities", "Qualifications", "Skills", "Experience", "Employment type",
          "Location type", "Benefits", "Education", "Salary", "Location", "Applicant location"};
}

// Holds no quotes, backslashes or line breaks, since posting_page puts it into JSON without
// escaping.
const std::string description =
    "We are building a payments platform and need a careful engineer to own its ledger service end to end.";

// The padding sits in an HTML comment, so it changes the size of the page but not the text
// extracted from it. It must not contain the end of a comment.
std::string posting_page(const std::string& padding = "") {
  return "<html><head><script type=\"application/ld+json\">{\"@type\":\"JobPosting\",\"title\":\"Engineer\","
         "\"description\":\"" + description + "\"}</script></head><body><!--" + padding + "--></body></html>";
}

// The target is sent as given, with no encoding or check, so tests can send relative, empty or
// malformed ones.
ScriptedAnswer redirect(std::uint16_t status, std::string location) {
  ScriptedAnswer answer = text_answer(status, "text/html", "");
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// Gives each test its own runtime and server. Both are members, so they exist before SetUp asks
// for the port, and TearDown runs before either is destroyed.
class JobFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    job_fetch_seam::Settings settings;
    settings.loopback_port = server.port();
    // Stands in for DNS. An empty list and a failure are different cases: the first ends as
    // JOB_INVALID_URL, the second as JOB_FETCH_FAILED.
    settings.resolver = [](const std::string& host) -> Result<std::vector<boost::asio::ip::address>> {
      if (host == "jobs.test") return std::vector{make_address("127.0.0.1")};
      if (host == "private.test") return std::vector{make_address("192.168.1.10")};
      // One address the seam allows and one private: a single bad address must refuse the whole
      // name.
      if (host == "mixed.test") return std::vector{make_address("127.0.0.1"), make_address("10.0.0.1")};
      if (host == "metadata.test") return std::vector{make_address("169.254.169.254")};
      if (host == "mapped.test") return std::vector{make_address("::ffff:127.0.0.1")};
      if (host == "nowhere.test") return std::vector<boost::asio::ip::address>{};
      if (host == "slow.test") {
        // A resolver that hangs: the import must not wait for it.
        std::unique_lock lock(slow_mutex);
        slow_released.wait_for(lock, 20s, [] { return slow_release; });
        return std::vector{make_address("127.0.0.1")};
      }
      return fail("unknown host");
    };
    job_fetch_seam::set(settings);
  }
  void TearDown() override {
    {
      // The flag is changed under the mutex and before the notification, so a waiting resolver
      // cannot miss it.
      std::lock_guard lock(slow_mutex);
      slow_release = true;
    }
    slow_released.notify_all();
    job_fetch_seam::reset();
  }
  static inline std::mutex slow_mutex;
  static inline std::condition_variable slow_released;
  static inline bool slow_release = false;

  // The port is always written out, because the loopback is let through only on the server's own
  // port.
  std::string url(const std::string& path) const { return "http://jobs.test:" + std::to_string(server.port()) + path; }

  // block_on and the import each report failure, so there are two results to unwrap. A failure of
  // the task itself gets its own prefix and cannot be mistaken for one of the import's error
  // codes.
  Result<JobImportResult> fetch(const std::string& link, std::chrono::steady_clock::duration limit = 15s) {
    JobFetchExecutors executors{rt.worker_executor(), rt.blocking_executor()};
    auto outcome = runtime::block_on(rt, import_job(executors, link, labels(), limit));
    if (!outcome) return fail("task failed: " + outcome.error());
    return *outcome;
  }

  // Reduces an outcome to one string, with "success" for a good import, so tables can list both
  // kinds in one column.
  std::string error_of(const std::string& link) {
    auto outcome = fetch(link);
    return outcome ? std::string("success") : outcome.error();
  }

  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 2}};
  FakeServer server;
};

TEST_F(JobFetch, PostingByNameWithoutBlanksOrFragment) {
  server.add_answer("GET", "/jobs/1", text_answer(200, "text/html; charset=utf-8", posting_page()));
  // The blanks and the fragment are dropped but the query stays, both in the request and in the
  // address reported back.
  auto outcome = fetch("  " + url("/jobs/1?ref=x#apply") + "\n");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->description, "Role: Engineer\n\n" + description);
  EXPECT_EQ(outcome->resolved_url, url("/jobs/1?ref=x"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/jobs/1?ref=x");
  EXPECT_EQ(requests[0].header("Accept"), "text/html,application/xhtml+xml");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tolvek/0.1 JobImport");
  EXPECT_FALSE(requests[0].has_header("Cookie"));
  EXPECT_EQ(job_import_result_json(*outcome),
            "{\"description\":\"Role: Engineer\\n\\n" + description + "\",\"resolvedUrl\":\"" + url("/jobs/1?ref=x") + "\"}");
}

TEST_F(JobFetch, ProxiesFromTheEnvironmentAreNotUsed) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  server.add_answer("GET", "/p", text_answer(200, "application/xhtml+xml", posting_page()));
  auto outcome = fetch(url("/p"));
  EXPECT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(server.count("GET", "/p"), 1u);
}

TEST_F(JobFetch, SelectorFallbackAndCharset) {
  // The page has no JSON-LD, so the text comes from the main element and carries no "Role: " line.
  // The byte 0xE9 is é in the declared charset and must come out as UTF-8.
  std::string text = std::string(170, 'a') + " caf\xe9";
  server.add_answer("GET", "/plain", text_answer(200, "text/html; charset=ISO-8859-1", "<main><p>" + text + "</p></main>"));
  auto outcome = fetch(url("/plain"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->description, std::string(170, 'a') + " café");
}

TEST_F(JobFetch, RedirectsAreFollowedOneByOne) {
  // The chain mixes forms of target: a full address, an absolute path, "../r3" seen from /dir/r2,
  // and "r4" seen from /r3. The statuses 300 and 304 are followed as well when they carry a
  // Location. Five redirects are the most that is allowed.
  server.add_answer("GET", "/r0", redirect(301, url("/r1")));
  server.add_answer("GET", "/r1", redirect(302, "/dir/r2"));
  server.add_answer("GET", "/dir/r2", redirect(303, "../r3#keep"));
  server.add_answer("GET", "/r3", redirect(300, "r4"));
  server.add_answer("GET", "/r4", redirect(304, "/r5"));
  server.add_answer("GET", "/r5", text_answer(200, "text/html", posting_page()));
  auto five = fetch(url("/r0"));
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->resolved_url, url("/r5"));

  server.add_answer("GET", "/s0", redirect(307, "/r0"));  // six redirects in all
  EXPECT_EQ(error_of(url("/s0")), "JOB_FETCH_FAILED");
  // An empty target resolves to the same page, so the fetch loops until the limit: the first
  // request plus five followed redirects make six.
  server.add_answer("GET", "/self", redirect(302, ""));
  EXPECT_EQ(error_of(url("/self")), "JOB_FETCH_FAILED");
  EXPECT_EQ(server.count("GET", "/self"), 6u);
  // A redirect status without a Location header has nowhere to go and fails.
  server.add_answer("GET", "/nowhere", text_answer(302, "text/html", ""));
  EXPECT_EQ(error_of(url("/nowhere")), "JOB_FETCH_FAILED");
}

TEST_F(JobFetch, RedirectTargetsAreCheckedAgain) {
  struct Case {
    const char* target;
    const char* error;
  };
  // A target that breaks the address or link rules gives the same code as a bad first link. Raw
  // non-ASCII bytes in the header are a failed fetch instead, because the answer itself is
  // malformed.
  std::vector<Case> cases{{"http://10.0.0.1/", "JOB_INVALID_URL"},
                          {"http://private.test/", "JOB_INVALID_URL"},
                          {"ftp://jobs.test/", "JOB_INVALID_URL"},
                          {"http://jobs.test:22/", "JOB_INVALID_URL"},
                          {"http://user@jobs.test/", "JOB_INVALID_URL"},
                          {"http://jobs.test/caf\xc3\xa9", "JOB_FETCH_FAILED"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string path = "/hop" + std::to_string(i);
    server.add_answer("GET", path, redirect(302, cases[i].target));
    EXPECT_EQ(error_of(url(path)), cases[i].error) << cases[i].target;
  }
  // Only the hops themselves reached the server.
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST_F(JobFetch, NonPublicAddressesAreRefusedBeforeAnyConnection) {
  const std::string port = std::to_string(server.port());
  for (std::string link : std::vector<std::string>{"http://private.test/", "http://mixed.test:" + port + "/", "http://metadata.test/",
                           "http://mapped.test:" + port + "/", "http://nowhere.test/", "http://127.0.0.1/",
                           "http://[::1]:" + port + "/", "http://169.254.169.254/"}) {
    EXPECT_EQ(error_of(link), "JOB_INVALID_URL") << link;
  }
  EXPECT_EQ(error_of("http://unknown.test/"), "JOB_FETCH_FAILED");
  EXPECT_EQ(server.requests().size(), 0u);
  // Stricter than the request count, since a connection opened and dropped without a request would
  // show up here.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(JobFetch, LinkRules) {
  std::string base = url("/");
  // Pads the path so that the whole link is exactly 4,096 characters, the longest accepted.
  std::string exact = base + std::string(4096 - base.size(), 'a');
  server.set_handler("GET", "/" + std::string(4096 - base.size(), 'a'),
                     [](const test::RecordedRequest&) { return text_answer(200, "text/html", posting_page()); });
  EXPECT_TRUE(fetch(exact));
  // The added blank would be trimmed away, yet the link is refused, so the length is checked
  // before trimming.
  EXPECT_EQ(error_of(exact + " "), "JOB_INVALID_URL");
  EXPECT_EQ(error_of("jobs.test/path"), "JOB_INVALID_URL");
  EXPECT_EQ(error_of("https://user:pw@jobs.test/"), "JOB_INVALID_URL");
  EXPECT_EQ(error_of("https://jobs.test:8080/"), "JOB_INVALID_URL");
}

TEST_F(JobFetch, ContentTypesAndStatus) {
  struct Case {
    std::string content_type;
    std::uint16_t status;
    std::string error;
  };
  // The type is compared with its case, so TEXT/HTML is not accepted, while parameters after it
  // are ignored. The status is judged before the type: text/plain with 500 is a failed fetch, not
  // an unsupported page.
  std::vector<Case> cases{{"text/html;charset=utf-8", 200, "success"},
                          {"application/xhtml+xml", 203, "success"},
                          {"TEXT/HTML", 200, "JOB_UNSUPPORTED_PAGE"},
                          {"text/plain", 200, "JOB_UNSUPPORTED_PAGE"},
                          {"application/json", 200, "JOB_UNSUPPORTED_PAGE"},
                          {"", 200, "JOB_UNSUPPORTED_PAGE"},
                          {"text/html", 404, "JOB_FETCH_FAILED"},
                          {"text/plain", 500, "JOB_FETCH_FAILED"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string path = "/t" + std::to_string(i);
    server.add_answer("GET", path, text_answer(c.status, c.content_type, posting_page()));
    EXPECT_EQ(error_of(url(path)), c.error) << c.content_type << " " << c.status;
  }
  // Not HTML and too long: the type decides.
  server.add_answer("GET", "/big", text_answer(200, "text/plain", std::string(2'097'153, 'x')));
  EXPECT_EQ(error_of(url("/big")), "JOB_UNSUPPORTED_PAGE");
}

TEST_F(JobFetch, BodyCap) {
  std::string exact = posting_page();
  // The page without padding is measured first and the difference to 2,097,152 bytes is filled
  // with blanks, so the result lands exactly on the cap.
  exact = posting_page(std::string(2'097'152 - exact.size(), ' '));
  ASSERT_EQ(exact.size(), 2'097'152u);
  server.add_answer("GET", "/exact", text_answer(200, "text/html", exact));
  EXPECT_EQ(error_of(url("/exact")), "success");
  // One byte over the cap.
  server.add_answer("GET", "/declared", text_answer(200, "text/html", exact + " "));
  EXPECT_EQ(error_of(url("/declared")), "JOB_TOO_LARGE");
  ScriptedAnswer chunked;
  chunked.headers.emplace_back("Content-Type", "text/html");
  // Thirty-two pieces of 65,536 bytes equal the cap exactly, so the thirty-third is the one that
  // goes over.
  for (int i = 0; i < 33; ++i) chunked.body.push_back({std::string(65536, ' '), {}});
  server.add_answer("GET", "/chunked", chunked);
  EXPECT_EQ(error_of(url("/chunked")), "JOB_TOO_LARGE");
  // An empty page is within the size limit but has no posting in it, which makes it unsupported
  // rather than a failed fetch.
  server.add_answer("GET", "/empty", text_answer(200, "text/html", ""));
  EXPECT_EQ(error_of(url("/empty")), "JOB_UNSUPPORTED_PAGE");
}

TEST_F(JobFetch, TheOverallLimitAbandonsTheFetch) {
  ScriptedAnswer stalled = text_answer(200, "text/html", posting_page());
  // The server accepts the request but holds back even the status line, so only the overall limit
  // can end the fetch.
  stalled.stall_before_head = true;
  server.add_answer("GET", "/slow", stalled);
  auto started = std::chrono::steady_clock::now();
  auto outcome = fetch(url("/slow"), 500ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "JOB_FETCH_FAILED");
  // The lower bound shows that the limit ended the fetch and not some earlier error with the same
  // code.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);

  // A blocking step that hangs (here name resolution) is abandoned as well; it ends on its own later.
  auto resolving = fetch("http://slow.test:" + std::to_string(server.port()) + "/", 300ms);
  ASSERT_FALSE(resolving);
  EXPECT_EQ(resolving.error(), "JOB_FETCH_FAILED");
}

// Checks trust in the authority and the match of the name separately, by changing one of them at a
// time.
TEST(JobFetchTls, CertificatesAreVerified) {
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1}};
  FakeServer server(FakeServer::Tls::on);
  server.add_answer("GET", "/p", text_answer(200, "text/html", posting_page()));
  job_fetch_seam::Settings settings;
  settings.loopback_port = server.port();
  // Sends each name to the loopback, so the two hosts differ only in whether the certificate
  // covers them.
  settings.resolver = [](const std::string&) -> Result<std::vector<boost::asio::ip::address>> {
    return std::vector{make_address("127.0.0.1")};
  };
  auto fetch = [&](const std::string& host) -> std::string {
    JobFetchExecutors executors{rt.worker_executor(), rt.blocking_executor()};
    auto link = "https://" + host + ":" + std::to_string(server.port()) + "/p";
    auto outcome = runtime::block_on(rt, import_job(executors, link, labels()));
    if (!outcome) return "task failed";
    return *outcome ? std::string("success") : outcome->error();
  };
  // Without the test authority the server's certificate is not trusted.
  job_fetch_seam::set(settings);
  EXPECT_EQ(fetch("localhost"), "JOB_FETCH_FAILED");
  // Adds the test authority; the same host that was refused a moment ago must now succeed.
  settings.extra_ca_file = server.ca_file();
  job_fetch_seam::set(settings);
  EXPECT_EQ(fetch("localhost"), "success");
  // A certificate for another name is refused even from a trusted authority.
  EXPECT_EQ(fetch("jobs.test"), "JOB_FETCH_FAILED");
  job_fetch_seam::reset();
  // Of three fetches one reached the server as a request: the other two ended in the handshake,
  // before anything was sent.
  EXPECT_EQ(server.count("GET", "/p"), 1u);
}

// An IPv6 literal is checked and connected like a name that resolves to the same address: here the
// loopback, which the test seam lets through on the test server's port.
TEST(JobFetchIpv6, ALiteralIsFetchedAsANameResolvingToItIs) {
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1}};
  // Held in an optional because construction throws where there is no IPv6 loopback; the test is
  // then skipped, not failed.
  std::optional<FakeServer> server;
  try {
    server.emplace(FakeServer::Options{.ipv6 = true});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  server->add_answer("GET", "/posting", text_answer(200, "text/html", posting_page()));
  job_fetch_seam::Settings settings;
  settings.loopback_port = server->port();
  // Needed besides the port, which on its own does not open ::1.
  settings.ipv6_loopback = true;
  settings.resolver = [](const std::string& host) -> Result<std::vector<boost::asio::ip::address>> {
    // The literal is looked up here too, as a host without its brackets, so it has to be in the
    // table beside the name.
    if (host == "jobs6.test" || host == "::1") return std::vector{make_address("::1")};
    return fail("unknown host");
  };
  job_fetch_seam::set(settings);
  const std::string port = std::to_string(server->port());
  for (const std::string& link : {"http://[::1]:" + port + "/posting", "http://jobs6.test:" + port + "/posting"}) {
    JobFetchExecutors executors{rt.worker_executor(), rt.blocking_executor()};
    auto outcome = runtime::block_on(rt, import_job(executors, link, labels()));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(*outcome) << link << ": " << outcome->error();
    // The reported address keeps the form of the link, brackets included.
    EXPECT_EQ((*outcome)->resolved_url, link);
  }
  job_fetch_seam::reset();
  EXPECT_EQ(server->count("GET", "/posting"), 2u);
}

// The connection rules of the HTTP client that the fetch relies on.
TEST(HttpConnectionRules, PinsFiltersAndProxies) {
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1}};
  FakeServer server;
  server.add_answer("GET", "/x", text_answer(200, "text/html", "ok"));
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  // Turns a request into one string: the status code, or "error: " and the message, so that each
  // rule below is a single comparison.
  auto status_of = [&](http::ClientOptions options, std::string url) -> std::string {
    // The client and the URL are taken by value, so the coroutine owns them for as long as it
    // runs. The lambda captures nothing, which matters because a coroutine does not keep its
    // lambda's captures alive.
    auto run = [](http::Client client, std::string url) -> boost::asio::awaitable<std::string> {
      http::Request request;
      request.url = std::move(url);
      auto response = co_await client.send(std::move(request));
      if (!response) co_return "error: " + response.error().message;
      co_return std::to_string(response->status());
    };
    auto outcome = runtime::block_on(rt, run(http::Client(rt.worker_executor(), std::move(options)), std::move(url)));
    return outcome ? *outcome : outcome.error();
  };
  const std::string port = std::to_string(server.port());
  http::ClientOptions pinned;
  // The environment names a proxy, which this option must override for the pinned request to
  // arrive.
  pinned.no_proxy = true;
  pinned.protocols = "http,https";
  // The entry reads host, port, address. Names under .invalid never resolve in DNS, so a 200
  // proves that the pin was used.
  pinned.resolve = {"pinned.invalid:" + port + ":127.0.0.1"};
  pinned.user_agent = "Agent/1";
  EXPECT_EQ(status_of(pinned, "http://pinned.invalid:" + port + "/x"), "200");
  EXPECT_EQ(server.requests().back().header("User-Agent"), "Agent/1");

  http::ClientOptions filtered = pinned;
  // Refuses every address, so the request must fail even though the pin supplies one.
  filtered.connect_filter = [](const sockaddr*, std::size_t) { return false; };
  EXPECT_TRUE(status_of(filtered, "http://pinned.invalid:" + port + "/x").starts_with("error: "));
  http::ClientOptions no_files = pinned;
  // The file scheme is not in the protocols list, so no local file is read.
  EXPECT_TRUE(status_of(no_files, "file:///etc/hostname").starts_with("error: "));
  // Only the first request arrived; the filtered one was stopped before it could be sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tolvek::documents
