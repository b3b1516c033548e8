// The fake platform's sign-in side, as the browser sign-in and the one-time codes will use it: PKCE
// codes are single use and bound to their challenge, one-time codes are single use, and the tokens
// it issues carry the claims the client reads.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "http/program_clients.hpp"
#include "platform/session.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {
namespace {

namespace bj = boost::json;

// A negative status is no HTTP status: -1 means that the request got no response, -2 that the
// coroutine itself failed. In both cases body holds the error message.
struct Reply {
  int status = 0;
  // Empty when the response has no Location header.
  std::string location;
  std::string body;
};

class FakePlatformSignIn : public testing::Test {
 protected:
  // Sends one request and blocks until its answer is read. The path comes without a leading slash,
  // because it is appended to a base URL that ends with one. An empty bearer sends no
  // Authorization header.
  Reply send(std::string method, std::string path, std::string body = {}, std::string bearer = {}) {
    auto exchange = [](http::Client client, std::string method, std::string url, std::string body,
                       std::string bearer) -> boost::asio::awaitable<Reply> {
      // Named values only: g++ 12 mishandles temporaries inside co_await expressions.
      http::Request request;
      // method and url are copied here and not moved, since the two lines below still need them.
      // Without a body the request stays a plain one.
      if (!body.empty()) request = http::json_request(method, url, std::move(body));
      request.method = std::move(method);
      request.url = std::move(url);
      request.headers.emplace_back("apikey", FakePlatform::kPublishableKey);
      if (!bearer.empty()) request.headers.emplace_back("Authorization", "Bearer " + bearer);
      auto sent = co_await client.send(std::move(request));
      Reply reply;
      if (!sent) {
        reply.status = -1;
        reply.body = sent.error().message;
        co_return reply;
      }
      reply.status = sent->status();
      reply.location = sent->head().header("Location").value_or("");
      // If reading the body fails, the status is kept and the text is empty.
      auto text = co_await sent->read_all();
      reply.body = text.value_or("");
      co_return reply;
    };
    auto reply = runtime::block_on(rt_, exchange(client_, std::move(method), fake_.supabase_url() + path, std::move(body),
                                               std::move(bearer)));
    if (!reply) return Reply{-2, {}, reply.error()};
    return *reply;
  }

  // The order of these members matters: the client is built from the runtime's executor and the
  // fake's CA file, so both must exist before it and are destroyed after it.
  FakePlatform fake_;
  runtime::Runtime rt_{runtime::RuntimeOptions{2, 1}};
  http::Client client_ = http::build_platform_client(rt_.worker_executor(), fake_.ca_file());
};

TEST_F(FakePlatformSignIn, ABrowserSignInCodeIsBoundToItsChallengeAndUsedOnce) {
  const std::string verifier(43, 'v');
  // The challenge sent at the start is the hash of the verifier; the verifier itself is shown only
  // when the code is exchanged.
  const std::string challenge = base::base64url_encode(base::sha256(verifier));
  fake_.set_provider_account("google", {"0f8fad5b-d9cb-469f-a165-70867728950e", "g@example.test"});
  const std::string redirect = "http://127.0.0.1:55326/auth/callback/nonce";
  // Each call opens a new authorization with the same challenge, which gives the test a fresh code
  // when the first is spent.
  auto authorize = [&] {
    return send("GET", "auth/v1/authorize?provider=google&redirect_to=" + redirect +
                           "&code_challenge=" + challenge + "&code_challenge_method=s256");
  };
  // The client does not follow the redirect, so the provider's page can be read from the Location
  // header.
  Reply page = authorize();
  ASSERT_EQ(page.status, 302) << page.body;
  EXPECT_TRUE(page.location.starts_with("https://accounts.google.com/")) << page.location;
  EXPECT_EQ(send("GET", "auth/v1/authorize?provider=github&redirect_to=x&code_challenge=" + challenge +
                            "&code_challenge_method=s256").status, 400);

  // finish_provider plays the user's part on the provider's page and returns the address to which
  // the browser would be sent back.
  const std::string back = fake_.finish_provider(page.location);
  ASSERT_TRUE(back.starts_with(redirect + "?code=")) << back;
  // The assertion above guarantees the code parameter, so the iterator from find can be
  // dereferenced.
  const std::string code((*boost::urls::parse_uri(back)->params().find("code")).value);
  auto exchange = [&](const std::string& with) {
    return send("POST", "auth/v1/token?grant_type=pkce",
                bj::serialize(bj::object{{"auth_code", code}, {"code_verifier", with}}));
  };
  // This verifier has the right length but hashes to another challenge.
  EXPECT_EQ(exchange(std::string(43, 'w')).status, 400);
  EXPECT_EQ(exchange(verifier).status, 400);  // the failed try spent the code

  const std::string second = fake_.finish_provider(authorize().location);
  const std::string code2((*boost::urls::parse_uri(second)->params().find("code")).value);
  Reply tokens = send("POST", "auth/v1/token?grant_type=pkce",
                      bj::serialize(bj::object{{"auth_code", code2}, {"code_verifier", verifier}}));
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  auto answer = bj::parse(tokens.body);
  EXPECT_EQ(answer.at_pointer("/user/id"), "0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string access(answer.at("access_token").as_string());
  // The claims are read with the client's own parser, so the fake's tokens must have the form that
  // the client expects. A UUID in text form has 36 characters.
  EXPECT_EQ(platform::jwt_claim(access, "sub"), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(platform::jwt_claim(access, "session_id").value_or("").size(), 36u);

  // The identity link answers the provider page as JSON, to a signed-in account only.
  const std::string link = "auth/v1/user/identities/authorize?provider=apple&redirect_to=" + redirect +
                           "&code_challenge=" + challenge + "&code_challenge_method=s256&skip_http_redirect=true";
  EXPECT_EQ(send("GET", link).status, 401);
  // With skip_http_redirect the page comes with status 200 in the "url" field, where the browser
  // sign-in above got a 302.
  Reply linked = send("GET", link, {}, access);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_TRUE(bj::parse(linked.body).at("url").as_string().starts_with("https://appleid.apple.com/"));

  // A refusal at the provider returns to the same redirect address, with the error and its code in
  // the query and no sign-in code.
  const std::string refused = fake_.finish_provider(authorize().location, "access_denied", "user_cancelled_login");
  EXPECT_EQ(refused, redirect + "?error=access_denied&error_code=user_cancelled_login");
}

TEST_F(FakePlatformSignIn, AOneTimeCodeSignsInOnce) {
  fake_.set_next_otp_code("424242");
  // The address has no account yet and the request forbids creating one, so no code is issued. The
  // code set above is still there for the next request.
  EXPECT_EQ(send("POST", "auth/v1/otp", R"({"email":"n@example.test","create_user":false})").status, 400);
  ASSERT_EQ(send("POST", "auth/v1/otp", R"({"email":"n@example.test","create_user":true,"data":{}})").status, 200);
  const std::string wrong = R"({"email":"n@example.test","token":"000000","type":"email"})";
  const std::string right = R"({"email":"n@example.test","token":"424242","type":"email"})";
  // Unlike the PKCE code, a one-time code survives a wrong try: the right one is still accepted
  // after it.
  EXPECT_EQ(send("POST", "auth/v1/verify", wrong).status, 403);
  Reply tokens = send("POST", "auth/v1/verify", right);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(bj::parse(tokens.body).at_pointer("/user/email"), "n@example.test");
  // The same body that just signed in is refused, because success spent the code.
  EXPECT_EQ(send("POST", "auth/v1/verify", right).status, 403);
}

}  // namespace
}  // namespace tolvek::test
