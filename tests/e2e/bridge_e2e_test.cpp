// The real program under Xvfb: its page comes from the embedded table under the security policy,
// calls reach the core and events come back, and calls that do not come from our own page are refused.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/serve.hpp"
#include "support/desktop_driver/desktop_driver.hpp"

namespace {

using tolvek::test::DesktopSession;
namespace json = boost::json;

// A raw bridge call from the page: answers {status, body} as the page saw them.
constexpr const char* raw_call = R"JS(
  const [name, args, mode, key, done] = arguments;
  const headers = { "Content-Type": "application/json" };
  if (mode === "injected") headers["Tolvek-Invoke-Key"] = window.__TOLVEK_IPC__.key;
  if (mode === "given") headers["Tolvek-Invoke-Key"] = key;
  fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST", headers, body: JSON.stringify(args) })
    .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
)JS";

// Collects events in the page: through the installed bridge client when the page has one, otherwise
// through a receiver of the test's own.
constexpr const char* collect_events = R"JS(
  window.__e2eEvents = [];
  const receiver = window.__TOLVEK_BRIDGE__;
  if (receiver && receiver.bridge) {
    receiver.bridge.listen(arguments[0], (e) => window.__e2eEvents.push(e));
  } else if (!receiver) {
    window.__TOLVEK_BRIDGE__ = { event: (e) => window.__e2eEvents.push(e), channel: () => {} };
  }
  return true;
)JS";

std::unique_ptr<DesktopSession> start_program() {
  auto session = DesktopSession::start();
  if (!session) ADD_FAILURE() << session.error();
  return session ? std::move(*session) : nullptr;
}

json::object call(DesktopSession& s, const std::string& name, json::value args, json::value key = {}) {
  json::array arguments{json::value(name), std::move(args), json::value(key.is_null() ? "injected" : "given"), key};
  auto answer = s.execute_async(raw_call, std::move(arguments));
  EXPECT_TRUE(answer) << answer.error();
  return answer && answer->is_object() ? answer->as_object() : json::object{};
}

json::object call_without_key(DesktopSession& s, const std::string& name) {
  auto answer = s.execute_async(raw_call, json::array{json::value(name), json::object{}, json::value("none"), nullptr});
  EXPECT_TRUE(answer) << answer.error();
  return answer && answer->is_object() ? answer->as_object() : json::object{};
}

// The style nonces are fresh for every load: the test reads the ones the page was given.
std::string expected_policy(const std::vector<std::string>& style_nonces) {
  auto context = tolvek::config::build_generated_context(tolvek::config::embedded_assets());
  auto policy = context.config.security.csp;
  std::string scripts = "'self'";
  for (const auto& hash : tolvek::config::page_csp_hashes(context.assets, "/index.html")) {
    scripts += ' ';
    scripts.append(hash.source);
  }
  policy["script-src"] = scripts;
  for (const auto& nonce : style_nonces) policy["style-src"] += " 'nonce-" + nonce + "'";
  return tolvek::desktop::csp_text(policy);
}

TEST(DesktopBridge, PageIsServedFromTheTableUnderThePolicyAndTalksToTheCore) {
  auto s = start_program();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_IPC__;",
                            std::chrono::seconds(60)));
  EXPECT_EQ(s->current_url().value_or(""), "tolvek-app://localhost/index.html");
  EXPECT_EQ(s->title().value_or(""), "Tolvek");

  // The policy header is in force: an inline script added by the page does not run, and the
  // violation report carries the policy exactly as served (the page has no policy of its own).
  auto violation = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    document.addEventListener("securitypolicyviolation",
        (e) => done({ policy: e.originalPolicy, directive: e.effectiveDirective, ran: window.__inlineRan === true }),
        { once: true });
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.head.appendChild(script);
  )JS");
  ASSERT_TRUE(violation) << violation.error();
  const auto& report = violation->as_object();
  auto nonces = s->execute("return [...document.querySelectorAll('style')].map((e) => e.nonce).filter(Boolean);");
  ASSERT_TRUE(nonces) << nonces.error();
  std::vector<std::string> style_nonces;
  for (const auto& n : nonces->as_array()) style_nonces.emplace_back(n.as_string());
  EXPECT_EQ(std::string(report.at("policy").as_string()), expected_policy(style_nonces));
  EXPECT_EQ(report.at("directive").as_string(), "script-src-elem");
  EXPECT_EQ(report.at("ran"), json::value(false));
  auto meta = s->execute("return document.querySelectorAll('meta[http-equiv]').length;");
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, json::value(0));

  // A framework command answers; an unknown name is refused with the framework's text.
  auto version = call(*s, "plugin:app|version", json::object{});
  EXPECT_EQ(version["status"], json::value(200)) << json::serialize(version);
  EXPECT_EQ(version["body"], json::value("\"0.3.17\""));
  auto unknown = call(*s, "no_such_command", json::object{});
  EXPECT_EQ(unknown["status"], json::value(400));
  EXPECT_EQ(unknown["body"], json::value("\"Command no_such_command not found\""));
  auto bad_args = call(*s, "plugin:event|emit", json::object{{"payload", 1}});
  EXPECT_EQ(bad_args["body"],
            json::value("\"invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing "
                        "required key event\""));

  // An event emitted by the page comes back to it, with the window as its source.
  ASSERT_TRUE(s->execute(collect_events, json::array{json::value("e2e-ping")}));
  auto emitted = call(*s, "plugin:event|emit", json::object{{"event", "e2e-ping"}, {"payload", {{"n", 7}}}});
  EXPECT_EQ(emitted["status"], json::value(200)) << json::serialize(emitted);
  ASSERT_TRUE(s->wait_until("return window.__e2eEvents.length > 0;", std::chrono::seconds(30)));
  auto events = s->execute("return window.__e2eEvents;");
  ASSERT_TRUE(events);
  const auto& event = events->as_array().at(0).as_object();
  EXPECT_EQ(event.at("event"), json::value("e2e-ping"));
  EXPECT_EQ(event.at("source"), json::value("main"));
  EXPECT_EQ(event.at("payload"), (json::value{{"n", 7}}));

  // Window operations reach the window of the page.
  auto title = call(*s, "plugin:window|title", json::object{});
  EXPECT_EQ(title["body"], json::value("\"Tolvek\""));
}

TEST(DesktopBridge, CallsWithoutTheKeyOrFromForeignFramesAndNavigationAwayAreRefused) {
  auto s = start_program();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_IPC__;",
                            std::chrono::seconds(60)));

  auto without_key = call_without_key(*s, "plugin:app|version");
  EXPECT_EQ(without_key["status"], json::value(403)) << json::serialize(without_key);
  EXPECT_EQ(without_key["body"], json::value("\"IPC call refused: the call carries no valid key\""));
  auto wrong_key = call(*s, "plugin:app|version", json::object{}, json::value(std::string(64, '0')));
  EXPECT_EQ(wrong_key["status"], json::value(403));

  // A sandboxed sub-frame has an origin of its own: even with the key, its calls are refused.
  auto key = s->execute("return window.__TOLVEK_IPC__.key;");
  ASSERT_TRUE(key);
  ASSERT_TRUE(s->execute(R"JS(
    const frame = document.createElement("iframe");
    frame.id = "foreign";
    frame.setAttribute("sandbox", "allow-scripts");
    frame.srcdoc = "<p>foreign</p>";
    document.body.appendChild(frame);
    return true;
  )JS"));
  ASSERT_TRUE(s->wait_until("const f = document.getElementById('foreign'); return !!f && !!f.contentWindow;",
                            std::chrono::seconds(30)));
  auto frame = s->execute("return document.getElementById('foreign');");
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(s->command("POST", "/frame", json::object{{"id", *frame}})) << "could not enter the frame";
  auto in_frame = s->execute("return typeof window.__TOLVEK_IPC__;");
  ASSERT_TRUE(in_frame) << in_frame.error();
  EXPECT_EQ(*in_frame, json::value("undefined"));
  auto from_frame = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    fetch("ipc://localhost/plugin%3Aapp%7Cversion", { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": arguments[0] }, body: "{}" })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
  )JS", json::array{*key});
  ASSERT_TRUE(from_frame) << from_frame.error();
  // The core answers 403 without granting the frame's origin, so the frame cannot even read the answer.
  EXPECT_FALSE(from_frame->as_object().contains("body")) << json::serialize(*from_frame);
  ASSERT_TRUE(s->command("POST", "/frame/parent", json::object{}));

  // Navigation away from our pages is refused: the page stays where it is.
  // The refused load never finishes: do not wait the driver's whole page-load time for it.
  ASSERT_TRUE(s->command("POST", "/timeouts", json::object{{"pageLoad", 3000}}));
  (void)s->navigate("https://example.invalid/");
  EXPECT_EQ(s->current_url().value_or(""), "tolvek-app://localhost/index.html");
  ASSERT_TRUE(s->execute("location.href = 'data:text/html,<p>elsewhere</p>'; return true;"));
  auto still = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    setTimeout(() => done(location.href), 500);
  )JS");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, json::value("tolvek-app://localhost/index.html"));
}

}  // namespace
