// The curl functions that take a variadic argument hand it on as the type that libcurl reads for its
// option or information number.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_server/fake_server.hpp"

namespace {

using tolvek::test::FakeServer;

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A long, a pointer, a function, a file offset and a list as options, and a long and an offset read
// back: one transfer that works only if each reached libcurl as it was given.
TEST(DeferredCalls, CurlGetsEveryKindOfArgumentAsGiven) {
  FakeServer server;
  server.add_answer("POST", "/echo", tolvek::test::text_answer(201, "text/plain", "made"));
  const std::string payload = "a=1&b=22&c=333";

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: forwarded");
  const std::string url = server.url("/echo");
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.data()), CURLE_OK);
  // One byte short: the offset decides how much of the payload is sent.
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size() - 1)), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);

  long status = 0;
  curl_off_t downloaded = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);

  EXPECT_EQ(status, 201);
  EXPECT_EQ(downloaded, 4);
  EXPECT_EQ(body, "made");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, payload.substr(0, payload.size() - 1));
  bool probe = false;
  for (const auto& [name, value] : requests[0].headers) probe = probe || (name == "X-Probe" && value == "forwarded");
  EXPECT_TRUE(probe);
}

}  // namespace
