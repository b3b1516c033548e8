// Windows and their web views on GTK 3 + WebKitGTK, the two URI schemes of the bridge (the pages and
// ipc://localhost/<command>), the key script and the navigation policy.
#include <algorithm>
#include <boost/json/value.hpp>
#include <fmt/format.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/glib_ptr.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "desktop/app.hpp"
#include "desktop/early_answers.hpp"
#include "desktop/executors.hpp"
#include "desktop/ipc_request.hpp"
#include "desktop/json_pieces.hpp"
#include "desktop/serve.hpp"
#include "desktop/website_data.hpp"
#include "desktop/window.hpp"
#include "desktop/gtk/native_window.hpp"
#include "desktop/gtk/request_body.hpp"
#include "desktop/gtk/web_view_rendering.hpp"
#include "desktop/gtk/window_events.hpp"
#include "desktop/gtk/window_icon.hpp"
#include "diagnostics/log.hpp"
#include "json/writer.hpp"

// From gdk/gdkx.h, which cannot be included next to our headers: Xlib's macros (Status, None) clash.
extern "C" {
GType gdk_x11_window_get_type(void);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
}

namespace tolvek::desktop {

struct Window::Impl {
  App* app = nullptr;
  std::string label;
  config::WindowConfig config;
  GtkWidget* window = nullptr;  // main thread only; null once destroyed
  WebKitWebView* view = nullptr;
  bool transparent = false;
  // Cloaked: without a compositor the window stays mapped (a page on an unmapped window gets no
  // animation frames, so it could never finish painting), with `cover` drawn over its web view.
  bool cloaked = false;
  GtkWidget* cover = nullptr;
  base::glib::Object<GtkCssProvider> background;
  // Main thread only.
  std::optional<Size> min_size, max_size;
  // A frame change waiting for the window manager's answer to its resize (Window::set_frame):
  // the move and a minimum above the size the window had come once that answer is in.
  struct PendingFrame {
    Position position;
    std::optional<Size> min_size;
    Size from;
  };
  std::optional<PendingFrame> pending_frame;
  bool browser_keys_off = false;
  // The theme asked for this window; none follows the system. Main thread only.
  std::optional<Theme> theme;
  ReportedFrame reported;
  std::mutex handlers_mutex;
  std::function<bool()> close_handler;
  std::vector<std::function<void()>> destroyed_handlers;
  std::vector<std::function<void(bool, const std::string&)>> load_handlers;
  // Window::page(); advanced on the main thread only.
  std::atomic<std::uint64_t> page{1};
  // The page's calls whose bodies are still being read or parsed. Main thread only.
  IpcCallOrder calls;
};

namespace {

// Our web views and the windows they belong to; touched on the main thread only.
std::map<WebKitWebView*, std::weak_ptr<Window::Impl>>& views() {
  static auto* map = new std::map<WebKitWebView*, std::weak_ptr<Window::Impl>>;
  return *map;
}

// The window whose web view it is, while it is there.
std::shared_ptr<Window::Impl> owner_of(WebKitWebView* view) {
  auto it = views().find(view);
  return it == views().end() ? nullptr : it->second.lock();
}

// GTK has one dark-theme preference for the whole program, and WebKit answers every page's
// prefers-color-scheme from it: a window of its own theme (the workspace in Focus Mode) must not turn
// a window that follows the system dark. The preference is dark only while every window asks for
// dark, light while every one asks for light, and the desktop's own otherwise (as it was before any
// window asked). Each page draws the theme it was given itself; this keeps the media query true to
// the system for the pages that follow it. Main thread only.
struct SharedTheme {
  bool system_dark = false;
  bool known = false;
};
SharedTheme& shared_theme() {
  static SharedTheme theme;
  return theme;
}
void remember_system_theme() {
  auto& shared = shared_theme();
  if (shared.known) return;
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  shared.system_dark = dark != FALSE;
  shared.known = true;
}
void apply_shared_theme() {
  remember_system_theme();
  bool all_dark = true, all_light = true, any = false;
  for (const auto& [view, weak] : views()) {
    auto impl = weak.lock();
    if (!impl || !impl->window) continue;
    any = true;
    all_dark = all_dark && impl->theme == Theme::dark;
    all_light = all_light && impl->theme == Theme::light;
  }
  const bool dark = any && all_dark ? true : any && all_light ? false : shared_theme().system_dark;
  gboolean now = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) != dark)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The desktop's own theme: its dark preference as it was before any window asked for a theme, or a
// dark GTK theme (the two WebKit reads for prefers-color-scheme).
Theme system_theme_now() {
  remember_system_theme();
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  const bool dark_name = name && g_str_has_suffix(name, "-dark");
  g_free(name);
  return shared_theme().system_dark || dark_name ? Theme::dark : Theme::light;
}

// One web context per application object.
std::map<App*, WebKitWebContext*>& contexts() {
  static auto* map = new std::map<App*, WebKitWebContext*>;
  return *map;
}

template <typename F>
void on_main(F&& fn) {
  if (on_main_thread()) fn();
  else post_to_main(std::forward<F>(fn));
}

// The bytes own the body itself: an answer of tens of megabytes is not copied on its way to WebKit.
GBytes* bytes_taking(std::string body) {
  auto* owned = new std::string(std::move(body));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto size = static_cast<gint64>(body.size());
  base::glib::Object<GInputStream> stream(
      g_memory_input_stream_new_from_bytes(base::glib::Bytes(bytes_taking(std::move(body))).get()));
  base::glib::Object<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream.get(), size));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  // Pages read the answer's type from its headers (a file is handed over as raw bytes).
  soup_message_headers_replace(soup_headers, "Content-Type", std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// A nonce of a served page. Without a working system generator no page can be served safely.
std::uint64_t page_nonce() {
  auto nonce = base::random_u64();
  if (!nonce) std::abort();
  return *nonce;
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const auto path = app_request_path(webkit_uri_scheme_request_get_uri(request), raw_path ? raw_path : "");
  if (!path) {
    const base::glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto served = serve_app_request(app->context(), *path, page_nonce,
                                  [](std::string_view path, std::string_view next) {
                                    g_debug("asset %.*s not found, trying %.*s", static_cast<int>(path.size()),
                                            path.data(), static_cast<int>(next.size()), next.data());
                                  });
  if (!served) {
    const base::glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // A window's document: with the answers held for it, the first time.
  if (served->key == "/index.html")
    if (auto owner = owner_of(webkit_uri_scheme_request_get_web_view(request)))
      if (auto answers = take_early_answers(*app, owner->label))
        served->body = with_early_answers(std::move(served->body), *answers);
  std::vector<std::pair<std::string, std::string>> headers;
  if (served->csp) headers.emplace_back("Content-Security-Policy", *served->csp);
  finish_with(request, 200, served->mime_type, std::move(served->body), headers);
}

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(base::ascii_lower(name), value);
      },
      &out);
  return out;
}

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(app_origin)}};
}

// A call that passed the checks, while its body is read and parsed.
struct PendingCall {
  base::glib::Object<WebKitURISchemeRequest> request;
  std::weak_ptr<Window::Impl> owner;
  std::uint64_t place = 0;  // in the owner's call order
  CommandCall call;         // all but its payload and reply
};

// Larger JSON bodies are parsed on the worker pool. A small one is parsed at once: the hop would
// cost more than the parse, and a pool busy with long commands would hold up a page's quick calls.
constexpr std::size_t parse_on_main_below = 64 * 1024;

void answer_json(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_with(request, status, "application/json", json::serialize(boost::json::value(text)), cors_headers());
}

// The calling window, while it is still there. Its application object is then there too: the
// object goes only after its windows.
std::shared_ptr<Window::Impl> live_owner(const PendingCall& pending) {
  auto owner = pending.owner.lock();
  return owner && owner->window ? owner : nullptr;
}

// The page is gone with its window: nothing waits for the answer, and nothing may act for it.
void drop(const PendingCall& pending) {
  const base::glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window was closed"));
  webkit_uri_scheme_request_finish_error(pending.request.get(), error.get());
}

// Hands the call to its command, or answers the refusal of its body, once the calls before it are.
void deliver(const std::shared_ptr<PendingCall>& pending, Expected<Payload, IpcRefusal> payload) {
  auto owner = live_owner(*pending);
  if (!owner) return drop(*pending);
  owner->calls.ready(pending->place, [pending, payload = std::move(payload)]() mutable {
    if (!payload) return answer_json(pending->request.get(), payload.error().status, payload.error().message);
    CommandCall call = std::move(pending->call);
    call.payload = std::move(*payload);
    const std::string* held_header = call.header(kHeldPiecesHeader);
    // Exactly one of the two sinks is called, once: each finishes the request and lets go of it.
    WebKitURISchemeRequest* request = pending->request.release();
    call.reply = CommandReply(
        [request](bool ok, std::string body, ReplyForm form) {
          post_to_main([request, ok, form, body = std::move(body)]() mutable {
            const char* type = form == ReplyForm::bytes ? "application/octet-stream" : "application/json";
            finish_with(request, ok ? 200 : 400, type, std::move(body), cors_headers());
            g_object_unref(request);
          });
        },
        // A pieced answer leaves out the pieces the page says it holds; it is put together off the
        // main loop.
        [request, held = held_header ? *held_header : std::string()](JsonPieces answer) {
          std::string body = pieced_json_body(answer, held_json_pieces(held));
          post_to_main([request, body = std::move(body)]() mutable {
            finish_with(request, 200, kPiecedJsonType, std::move(body), cors_headers());
            g_object_unref(request);
          });
        });
    App* app = call.app;
    app->route_call(std::move(call));
  });
}

Expected<Payload, IpcRefusal> payload_of(const Headers& headers, std::string body) {
  auto payload = ipc_payload(headers, std::move(body));
  if (!payload) return std::unexpected(IpcRefusal{400, std::string(ipc_body_malformed_prefix) + payload.error()});
  return std::move(*payload);
}

void on_body_read(const std::shared_ptr<PendingCall>& pending, Result<std::string> body) {
  if (!body) {
    g_message("%s", body.error().c_str());
    // What was read of it is freed; hand the freed heap back to the system too.
    malloc_trim(0);
    const int status = body.error() == ipc_body_too_large_message ? 413 : 400;
    return deliver(pending, std::unexpected(IpcRefusal{status, std::move(body.error())}));
  }
  auto owner = live_owner(*pending);
  if (!owner) return drop(*pending);
  if (body->size() < parse_on_main_below) return deliver(pending, payload_of(pending->call.headers, std::move(*body)));
  owner->app->workers().spawn([pending, body = std::move(*body)]() mutable {
    auto payload = payload_of(pending->call.headers, std::move(body));
    // Moved on, so that the last reference (and the request's) is let go on the main thread.
    post_to_main([pending = std::move(pending), payload = std::move(payload)]() mutable {
      deliver(pending, std::move(payload));
    });
  });
}

void handle_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<Window::Impl> owner = owner_of(view);

  IpcRequest checked;
  checked.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  checked.method = method ? method : "GET";
  checked.headers = request_headers(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  checked.page_uri = page ? page : "";
  checked.from_window = owner && owner->app == app;

  if (checked.method == "OPTIONS") {
    auto headers = cors_headers();
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "*");
    finish_with(request, 204, "text/plain", {}, headers);
    return;
  }
  auto name = check_ipc_request(checked, app->ipc_key());
  if (!name) {
    g_message("%s", name.error().c_str());
    finish_with(request, 403, "application/json", json::serialize(boost::json::value(name.error())),
                cors_headers());
    return;
  }
  // The body is read and parsed while the loop goes on; the call is delivered in its page's order.
  auto pending = std::make_shared<PendingCall>();
  pending->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  pending->owner = owner;
  pending->place = owner->calls.arrive();
  pending->call.name = std::move(*name);
  pending->call.window = owner->label;
  pending->call.page = owner->page.load();
  pending->call.app = app;
  const std::size_t limit = ipc_body_read_limit(checked.headers);
  pending->call.headers = std::move(checked.headers);
  read_request_body(request, limit, [pending](Result<std::string> body) { on_body_read(pending, std::move(body)); });
}

bool openable_externally(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool ours = is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Away from our pages: refused; a link the user followed opens outside the program.
  webkit_policy_decision_ignore(decision);
  if ((link || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) && openable_externally(uri)) app->open_external(uri);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

#ifdef TOLVEK_TEST_AUTOMATION
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto main = app->window("main");
  if (!main) {
    auto labels = app->window_labels();
    if (!labels.empty()) main = app->window(labels.front());
  }
  return main ? main->impl()->view : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  const base::glib::Owned<WebKitApplicationInfo, webkit_application_info_unref> owned(webkit_application_info_new());
  WebKitApplicationInfo* info = owned.get();
  webkit_application_info_set_name(info, app->context().config.product_name.c_str());
  const auto& v = app->context().package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), app);
}
#endif

// A context whose storage lives in our own private folders, whatever the program was started as.
WebKitWebContext* new_web_context() {
  auto dirs = website_data_dirs();
  if (!dirs) {
    TOLVEK_LOG_DIAGNOSTIC("Could not find the web storage folders: {}", dirs.error());
    return webkit_web_context_new();
  }
  if (auto ready = prepare_website_data(*dirs); !ready)
    TOLVEK_LOG_DIAGNOSTIC("Could not make the web storage private: {}", ready.error());
  const base::glib::Object<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", dirs->data.c_str(), "base-cache-directory", dirs->cache.c_str(), nullptr));
  return webkit_web_context_new_with_website_data_manager(manager.get());
}

// A context made by a web-view check before any application object existed; the next one takes it.
WebKitWebContext*& spare_context() {
  static WebKitWebContext* spare = nullptr;
  return spare;
}

WebKitWebContext* context_for(App* app) {
  if (auto it = contexts().find(app); it != contexts().end()) return it->second;
  WebKitWebContext* context = std::exchange(spare_context(), nullptr);
  if (!context) context = new_web_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {app_scheme, ipc_scheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), serve_page_request, app, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(ipc_scheme).c_str(), handle_ipc_request, app, nullptr);
#ifdef TOLVEK_TEST_AUTOMATION
  if (app->options().automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), app);
  }
#endif
  contexts()[app] = context;
  return context;
}

WebKitWebView* new_web_view(App& app, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(&app),
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            app.options().automation ? TRUE : FALSE, nullptr));
  apply_web_view_rendering(view);
  return view;
}

// A web view made ahead of need, per application object, with its web process already started on
// an empty document of our origin: the next window takes it instead of waiting for a new process
// (a few hundred milliseconds of a window opened on request). It has no key script until a window
// takes it, so nothing it loads can call the core. Main thread only; each holds a reference.
struct SpareView {
  WebKitWebView* view = nullptr;
  bool ready = false;  // its empty document has loaded: nothing of it can reach a window later
  std::chrono::milliseconds unused_limit{0};
  guint expiry = 0;  // from its load on, the timer that drops it when no window has taken it by then
};

std::map<App*, SpareView>& spare_views() {
  static auto* map = new std::map<App*, SpareView>;
  return *map;
}

struct SpareExpiry {
  App* app;
};

// A spare that no window takes would hold its web process's memory for the rest of the run.
guint drop_spare_after(App& app, std::chrono::milliseconds limit) {
  return g_timeout_add_full(
      G_PRIORITY_LOW, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        App* owner = static_cast<SpareExpiry*>(data)->app;
        if (auto it = spare_views().find(owner); it != spare_views().end()) {
          it->second.expiry = 0;  // this source ends as the callback returns
          drop_spare_web_view(*owner);
        }
        return G_SOURCE_REMOVE;
      },
      new SpareExpiry{&app}, [](gpointer data) { delete static_cast<SpareExpiry*>(data); });
}

void on_spare_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_spare_loaded), nullptr);
  for (auto& [app, spare] : spare_views()) {
    if (spare.view != view) continue;
    spare.ready = true;
    spare.expiry = drop_spare_after(*app, spare.unused_limit);
  }
}

// Application objects whose spare is asked for and not yet made; dropped with the object.
std::map<App*, unsigned>& pending_spares() {
  static auto* map = new std::map<App*, unsigned>;
  return *map;
}

void make_spare_view(App& app, std::chrono::milliseconds unused_limit) {
  if (spare_views().contains(&app)) return;
  WebKitWebView* view =
      new_web_view(app, base::glib::Object<WebKitUserContentManager>(webkit_user_content_manager_new()).get());
  g_object_ref_sink(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_spare_loaded), nullptr);
  webkit_web_view_load_html(view, "", (std::string(app_origin) + "/").c_str());
  spare_views()[&app] = SpareView{view, false, unused_limit, 0};
}

// The spare view once it is ready, with the caller's reference; null when there is none (or it is
// still loading its empty document, whose late load events must not reach a window).
WebKitWebView* take_spare_view(App& app, bool even_unready = false) {
  auto it = spare_views().find(&app);
  if (it == spare_views().end() || (!it->second.ready && !even_unready)) return nullptr;
  const SpareView spare = it->second;
  spare_views().erase(it);
  if (spare.expiry != 0) g_source_remove(spare.expiry);
  if (!spare.ready)
    g_signal_handlers_disconnect_by_func(spare.view, reinterpret_cast<gpointer>(on_spare_loaded), nullptr);
  return spare.view;
}

// Publishes the key and the window label to our own top-level pages only.
std::string key_script(const App& app, const std::string& label) {
  boost::json::object info;
  info["key"] = app.ipc_key();
  info["label"] = label;
  return fmt::format(
      "(function () {{\n"
      "  if (window.top !== window || location.protocol !== \"{}:\" || location.host !== \"localhost\") return;\n"
      "  Object.defineProperty(window, \"__TOLVEK_IPC__\", {{ value: Object.freeze({}), enumerable: false }});\n"
      "}})();\n",
      app_scheme, json::serialize(info));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  // A new document is on its way (reload, navigation): the old one's listeners must not keep acting
  // for it, for example keeping the window from closing. Dropped again once the new document has
  // replaced the old one, in case the old page subscribed while the load was starting.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    impl->page.fetch_add(1);
    impl->app->drop_page_listeners(impl->label);
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  std::vector<std::function<void(bool, const std::string&)>> handlers;
  {
    std::lock_guard lock(impl->handlers_mutex);
    handlers = impl->load_handlers;
  }
  const char* uri = webkit_web_view_get_uri(view);
  for (auto& handler : handlers) handler(event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  std::function<bool()> handler;
  {
    std::lock_guard lock(impl->handlers_mutex);
    handler = impl->close_handler;
  }
  if (handler && handler()) return TRUE;
  return offer_close_to_page(*impl->app, impl->label) ? TRUE : FALSE;
}

// A crashed page's listeners can never answer again.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->page.fetch_add(1);
  impl->app->drop_page_listeners(impl->label);
}

// Moves and resizes, whoever made them (the program, the user through the window manager, another
// program), and window-state changes that change the frame (maximise, full screen).
void finish_frame_change(Window::Impl& impl);

gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  // The answer to a pending frame change's resize is the first size other than the one the window had
  // (the requested one, or what the window manager made of it); a configure at the old size answers
  // an earlier request.
  if (impl->pending_frame && Size{event->configure.width, event->configure.height} != impl->pending_frame->from)
    finish_frame_change(*impl);
  report_frame_change(*impl->app, impl->label, widget, impl->reported);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  report_frame_change(*impl->app, impl->label, widget, impl->reported);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  views().erase(impl->view);
  apply_shared_theme();
  impl->background.reset();
  impl->window = nullptr;
  impl->view = nullptr;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(impl->handlers_mutex);
    handlers = impl->destroyed_handlers;
  }
  // The registry holds the last strong reference: keep the window object alive through the handlers.
  auto keep = impl->app->window(impl->label);
  impl->app->unregister_window(impl->label);
  for (auto& handler : handlers) handler();
}

void apply_size_hints(const Window::Impl& impl) {
  GdkGeometry geometry{};
  int hints = 0;
  if (impl.min_size) {
    geometry.min_width = impl.min_size->width;
    geometry.min_height = impl.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (impl.max_size) {
    geometry.max_width = impl.max_size->width;
    geometry.max_height = impl.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(impl.window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// The rest of a pending frame change: the move, then the minimum it held back.
void finish_frame_change(Window::Impl& impl) {
  if (!impl.pending_frame) return;
  const Window::Impl::PendingFrame pending = *impl.pending_frame;
  impl.pending_frame.reset();
  gtk_window_move(GTK_WINDOW(impl.window), pending.position.x, pending.position.y);
  if (pending.min_size) {
    impl.min_size = pending.min_size;
    apply_size_hints(impl);
  }
}

// Window managers drop _NET_WM_STATE when a window is withdrawn; the taskbar and pager hints are sent
// again on every map so that a hidden-then-shown window keeps them.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (GdkWindow* g = gtk_widget_get_window(widget)) {
    gdk_window_set_skip_taskbar_hint(g, impl->config.skip_taskbar);
    gdk_window_set_skip_pager_hint(g, impl->config.skip_taskbar);
  }
  return FALSE;
}

// The browser's own accelerators: reload, the inspector and view source.
bool browser_accelerator(const GdkEventKey* event) {
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_F5 || key == GDK_KEY_F12) return true;
  if (mods == GDK_CONTROL_MASK) return key == GDK_KEY_r || key == GDK_KEY_u;
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK))
    return key == GDK_KEY_r || key == GDK_KEY_i || key == GDK_KEY_j || key == GDK_KEY_c;
  return false;
}

gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  return impl->browser_keys_off && browser_accelerator(event) ? TRUE : FALSE;
}

// The buttons and menu entries a window manager offers: without maximise, minimise or close when the
// configuration says so (Motif hints, which X11 window managers honour).
void limit_window_functions(GtkWidget* widget, gpointer data) {
  const auto* impl = static_cast<Window::Impl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  // Named one by one: some window managers (openbox) ignore the "all but" form.
  int functions = GDK_FUNC_MOVE;
  if (impl->config.resizable) functions |= GDK_FUNC_RESIZE;
  if (impl->config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (impl->config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (impl->config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// The cover of a cloaked window: the web view's own background, opaque, where the page will be.
gboolean draw_cover(GtkWidget*, cairo_t* cr, gpointer data) {
  GdkRGBA color{1, 1, 1, 1};
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(data), &color);
  cairo_set_source_rgb(cr, color.red, color.green, color.blue);
  cairo_paint(cr);
  return TRUE;
}

Result<std::shared_ptr<Window>> build_window(App& app, const config::WindowConfig& config) {
  if (app.window(config.label)) return fail(fmt::format("a window with label `{}` already exists", config.label));
  auto impl = std::make_shared<Window::Impl>();
  impl->app = &app;
  impl->label = config.label;
  impl->config = config;

  // The spare view when there is one (its reference is dropped once the window holds the view).
  WebKitWebView* spare = take_spare_view(app);
  const base::glib::Object<WebKitUserContentManager> content(
      spare ? WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(spare)))
            : webkit_user_content_manager_new());
  const base::glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(key_script(app, config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  WebKitWebView* view = spare ? spare : new_web_view(app, content.get());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (app.options().automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &app);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), &app);
  if (!config.devtools) g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);

  install_window_icon(app);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width || config.min_height)
    impl->min_size = Size{config.min_width.value_or(0), config.min_height.value_or(0)};
  if (config.max_width || config.max_height)
    impl->max_size = Size{config.max_width.value_or(G_MAXINT), config.max_height.value_or(G_MAXINT)};
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(window), *config.x, *config.y);
  if (config.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  if (config.parent) {
    if (auto owner = app.window(*config.parent); owner && owner->impl()->window)
      gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner->impl()->window));
  }
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (config.transparent && gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      impl->transparent = true;
    }
  }
  // The web view under its cover, which hides it while the window is cloaked without a compositor.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  if (spare) g_object_unref(spare);
  GtkWidget* cover = gtk_drawing_area_new();
  gtk_widget_set_no_show_all(cover, TRUE);
  g_signal_connect(cover, "draw", G_CALLBACK(draw_cover), view);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  impl->cover = cover;
  if (!config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
  impl->window = window;
  impl->view = view;
  if (impl->min_size || impl->max_size) apply_size_hints(*impl);
  views()[view] = impl;
  apply_shared_theme();
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), impl.get());
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press), impl.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl.get());
  // Before GTK's own handler, which stops the signal; GDK has already taken the new size.
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), impl.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), impl.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
  if (!config.maximizable || !config.minimizable || !config.closable)
    g_signal_connect(window, "realize", G_CALLBACK(limit_window_functions), impl.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl.get());

  auto handle = std::make_shared<Window>(impl);
  app.register_window(handle);
  gtk_widget_show(GTK_WIDGET(view));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (config.visible) gtk_widget_show(window);

  std::string url = config.url;
  if (!url.starts_with(std::string(app_scheme) + ":")) {
    while (url.starts_with('/')) url.erase(0, 1);
    url = std::string(app_origin) + "/" + url;
  }
  webkit_web_view_load_uri(view, url.c_str());
  return handle;
}

Monitor monitor_info(GdkMonitor* monitor) {
  Monitor out;
  GdkRectangle rect{};
  gdk_monitor_get_geometry(monitor, &rect);
  out.position = {rect.x, rect.y};
  out.size = {rect.width, rect.height};
  out.scale_factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.primary = gdk_monitor_is_primary(monitor);
  return out;
}

}  // namespace

Result<std::shared_ptr<Window>> App::create_window(const config::WindowConfig& config) {
  return run_on_main_blocking([this, &config] { return build_window(*this, config); });
}

Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

const std::string& Window::label() const { return impl_->label; }

// Runs the operation on the main thread on the window's GTK window; nothing once the window is gone.
template <typename Operation>
void on_window(const std::shared_ptr<Window::Impl>& impl, Operation operation) {
  on_main([impl, operation = std::move(operation)] {
    if (impl->window) operation(impl, GTK_WINDOW(impl->window));
  });
}

// The answer of the question, asked on the main thread of the window's GTK window; the fallback once
// the window is gone.
template <typename T, typename Question>
T ask_window(const std::shared_ptr<Window::Impl>& impl, T fallback, Question question) {
  return run_on_main_blocking([impl, fallback = std::move(fallback), question = std::move(question)]() -> T {
    if (!impl->window) return fallback;
    return question(impl, GTK_WINDOW(impl->window));
  });
}

using ImplPtr = std::shared_ptr<Window::Impl>;

void Window::show() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) { gtk_widget_show(impl->window); });
}
void Window::hide() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) { gtk_widget_hide(impl->window); });
}
void Window::set_focus() {
  on_window(impl_, [=](const ImplPtr&, GtkWindow* w) { gtk_window_present(w); });
}
bool Window::is_fullscreen() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) {
    GdkWindow* g = gtk_widget_get_window(impl->window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}
void Window::maximize() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    finish_frame_change(*impl);
    gtk_window_maximize(w);
  });
}
void Window::unmaximize() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    finish_frame_change(*impl);
    gtk_window_unmaximize(w);
  });
}
void Window::unminimize() {
  on_window(impl_, [=](const ImplPtr&, GtkWindow* w) { gtk_window_deiconify(w); });
}
bool Window::is_mapped() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) {
    return static_cast<bool>(gtk_widget_get_mapped(impl->window));
  });
}
void Window::set_cloaked(bool cloaked) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) {
    if (cloaked == impl->cloaked) return;
    impl->cloaked = cloaked;
    if (!cloaked) {
      gtk_widget_set_opacity(impl->window, 1.0);
      gtk_widget_hide(impl->cover);
      // Left to the frame clock, the uncovered page would wait for the next frame: the page uncloaks
      // itself right after one of its frames, so that wait is nearly a whole frame. Painted now.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (GdkWindow* native = gtk_widget_get_window(impl->window)) gdk_window_process_updates(native, TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      gdk_display_flush(gtk_widget_get_display(impl->window));
    } else if (gdk_screen_is_composited(gtk_widget_get_screen(impl->window))) {
      gtk_widget_set_opacity(impl->window, 0.0);
    } else {
      gtk_widget_show(impl->cover);
    }
  });
}
bool Window::is_cloaked() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) { return impl->cloaked; });
}
void Window::disable_browser_keys() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) { impl->browser_keys_off = true; });
}
unsigned long Window::x11_window() {
  return ask_window(impl_, 0UL, [=](const ImplPtr& impl, GtkWindow*) {
    GdkWindow* g = gtk_widget_get_window(impl->window);
    if (!g || !G_TYPE_CHECK_INSTANCE_TYPE(g, gdk_x11_window_get_type())) return 0UL;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(g));
  });
}
void Window::set_background_color(Rgba color) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) {
    const GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    if (impl->view) webkit_web_view_set_background_color(impl->view, &rgba);
    if (impl->cover) gtk_widget_queue_draw(impl->cover);
    if (!impl->background) {
      impl->background.reset(gtk_css_provider_new());
      gtk_style_context_add_provider(gtk_widget_get_style_context(impl->window),
                                     GTK_STYLE_PROVIDER(impl->background.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", color.red, color.green,
                                        color.blue, color.alpha / 255.0);
    gtk_css_provider_load_from_data(impl->background.get(), css.c_str(), -1, nullptr);
  });
}
void Window::close() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) {
    if (!on_delete(impl->window, nullptr, impl.get())) gtk_widget_destroy(impl->window);
  });
}
void Window::destroy() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) { gtk_widget_destroy(impl->window); });
}
bool Window::is_visible() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) {
    return static_cast<bool>(gtk_widget_get_visible(impl->window));
  });
}
bool Window::is_focused() {
  return ask_window(impl_, false,
                    [=](const ImplPtr&, GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); });
}
bool Window::is_maximized() {
  return ask_window(impl_, false,
                    [=](const ImplPtr&, GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); });
}
bool Window::is_minimized() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) {
    GdkWindow* g = gtk_widget_get_window(impl->window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}
std::string Window::title() {
  return ask_window(impl_, std::string{}, [=](const ImplPtr&, GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    return std::string(t ? t : "");
  });
}
void Window::set_title(std::string title) {
  on_main([impl = impl_, title = std::move(title)] {
    if (impl->window) gtk_window_set_title(GTK_WINDOW(impl->window), title.c_str());
  });
}
Size Window::inner_size() {
  return ask_window(impl_, Size{}, [=](const ImplPtr&, GtkWindow* w) {
    Size s;
    gtk_window_get_size(w, &s.width, &s.height);
    return s;
  });
}
Size Window::outer_size() {
  return ask_window(impl_, Size{}, [=](const ImplPtr& impl, GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(impl->window);
    if (!g) {
      Size s;
      gtk_window_get_size(w, &s.width, &s.height);
      return s;
    }
    GdkRectangle r{};
    gdk_window_get_frame_extents(g, &r);
    return Size{r.width, r.height};
  });
}
void Window::set_size(Size size) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    finish_frame_change(*impl);
    gtk_window_resize(w, size.width, size.height);
  });
}
void Window::set_frame(Position position, Size size, Size min_size) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    finish_frame_change(*impl);
    Size from;
    gtk_window_get_size(w, &from.width, &from.height);
    const bool min_above_size = min_size.width > from.width || min_size.height > from.height;
    if (!min_above_size) {
      impl->min_size = min_size;
      apply_size_hints(*impl);
    }
    gtk_window_resize(w, size.width, size.height);
    if (from == size || !gtk_widget_get_mapped(impl->window)) {
      // No resize for the window manager to answer (an unmapped window takes both at its mapping).
      impl->pending_frame = Window::Impl::PendingFrame{position, min_size, from};
      finish_frame_change(*impl);
      return;
    }
    impl->pending_frame =
        Window::Impl::PendingFrame{position, min_above_size ? std::optional<Size>(min_size) : std::nullopt, from};
  });
}
void Window::set_min_size(std::optional<Size> size) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) {
    finish_frame_change(*impl);
    impl->min_size = size;
    apply_size_hints(*impl);
  });
}
void Window::set_max_size(std::optional<Size> size) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) {
    finish_frame_change(*impl);
    impl->max_size = size;
    apply_size_hints(*impl);
  });
}
Position Window::outer_position() {
  return ask_window(impl_, Position{}, [=](const ImplPtr&, GtkWindow* w) {
    Position p;
    gtk_window_get_position(w, &p.x, &p.y);
    return p;
  });
}
void Window::set_position(Position position) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    finish_frame_change(*impl);
    gtk_window_move(w, position.x, position.y);
  });
}
void Window::center() {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    GdkDisplay* d = gtk_widget_get_display(impl->window);
    GdkWindow* g = gtk_widget_get_window(impl->window);
    GdkMonitor* m = g ? gdk_display_get_monitor_at_window(d, g) : gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(m, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}
int Window::scale_factor() {
  return ask_window(impl_, 1,
                    [=](const ImplPtr& impl, GtkWindow*) { return gtk_widget_get_scale_factor(impl->window); });
}
std::optional<Monitor> Window::current_monitor() {
  // Not through ask_window: g++ 12 under the sanitizers takes a moved-in empty optional fallback's
  // string for uninitialised (-Wmaybe-uninitialized), so the empty answer is made where it is given.
  return run_on_main_blocking([impl = impl_]() -> std::optional<Monitor> {
    if (!impl->window) return std::nullopt;
    GdkWindow* g = gtk_widget_get_window(impl->window);
    if (!g) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(impl->window), g);
    if (!m) return std::nullopt;
    return monitor_info(m);
  });
}
// GDK on X11 does not report _NET_WM_STATE_ABOVE in the window state: answer what was asked for.
bool Window::is_always_on_top() {
  return ask_window(impl_, false, [=](const ImplPtr& impl, GtkWindow*) { return impl->config.always_on_top; });
}
void Window::set_always_on_top(bool on) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    impl->config.always_on_top = on;
    gtk_window_set_keep_above(w, on);
  });
}
void Window::set_skip_taskbar(bool skip) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow* w) {
    impl->config.skip_taskbar = skip;
    gtk_window_set_skip_taskbar_hint(w, skip);
    gtk_window_set_skip_pager_hint(w, skip);
  });
}
bool Window::is_decorated() {
  return ask_window(impl_, false,
                    [=](const ImplPtr&, GtkWindow* w) { return static_cast<bool>(gtk_window_get_decorated(w)); });
}
void Window::set_decorations(bool on) {
  on_window(impl_, [=](const ImplPtr&, GtkWindow* w) { gtk_window_set_decorated(w, on); });
}
bool Window::is_resizable() {
  return ask_window(impl_, false,
                    [=](const ImplPtr&, GtkWindow* w) { return static_cast<bool>(gtk_window_get_resizable(w)); });
}
void Window::set_resizable(bool on) {
  on_window(impl_, [=](const ImplPtr&, GtkWindow* w) { gtk_window_set_resizable(w, on); });
}
void Window::set_focusable(bool on) {
  on_window(impl_, [=](const ImplPtr&, GtkWindow* w) { gtk_window_set_accept_focus(w, on); });
}
void Window::set_transient_for(const std::shared_ptr<Window>& owner) {
  on_main([impl = impl_, owner_impl = owner ? owner->impl_ : nullptr] {
    if (!impl->window) return;
    gtk_window_set_transient_for(GTK_WINDOW(impl->window),
                                 owner_impl && owner_impl->window ? GTK_WINDOW(owner_impl->window) : nullptr);
  });
}
void Window::set_opacity(double opacity) {
  on_window(impl_, [=](const ImplPtr& impl, GtkWindow*) { gtk_widget_set_opacity(impl->window, opacity); });
}
bool Window::is_transparent() const { return impl_->transparent; }
Theme system_theme() {
  return run_on_main_blocking([] { return system_theme_now(); });
}
Theme Window::theme() {
  return run_on_main_blocking([impl = impl_] { return impl->theme ? *impl->theme : system_theme_now(); });
}
void Window::set_theme(std::optional<Theme> theme) {
  on_window(impl_, [theme](const ImplPtr& impl, GtkWindow*) {
    impl->theme = theme;
    apply_shared_theme();
  });
}
void Window::on_close_requested(std::function<bool()> handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->close_handler = std::move(handler);
}
void Window::on_destroyed(std::function<void()> handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->destroyed_handlers.push_back(std::move(handler));
}
void Window::on_page_load(std::function<void(bool, const std::string&)> handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->load_handlers.push_back(std::move(handler));
}
void Window::evaluate_script(std::string script) {
  on_main([impl = impl_, script = std::move(script)] {
    if (impl->view)
      webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
}
std::uint64_t Window::page() const { return impl_->page.load(); }
bool Window::evaluate_script_on_page(std::uint64_t page, std::string script) {
  const auto current = [impl = impl_, page] { return page == 0 || impl->page.load() == page; };
  if (!current()) return false;
  on_main([impl = impl_, current, script = std::move(script)] {
    if (impl->view && current())
      webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
  return true;
}
std::string Window::page_uri() {
  return ask_window(impl_, std::string{}, [=](const ImplPtr& impl, GtkWindow*) {
    const char* uri = webkit_web_view_get_uri(impl->view);
    return std::string(uri ? uri : "");
  });
}

std::vector<Monitor> available_monitors() {
  return run_on_main_blocking([] {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
  });
}

std::optional<Monitor> primary_monitor() {
  return run_on_main_blocking([]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  });
}

void prepare_spare_web_view(App& app, std::chrono::milliseconds delay, std::chrono::milliseconds unused_limit) {
  on_main([&app, delay, unused_limit] {
    auto& pending = pending_spares();
    if (spare_views().contains(&app) || pending.contains(&app)) return;
    struct Ask {
      App* app;
      std::chrono::milliseconds unused_limit;
    };
    pending[&app] = g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          const auto* ask = static_cast<Ask*>(data);
          pending_spares().erase(ask->app);
          make_spare_view(*ask->app, ask->unused_limit);
          return G_SOURCE_REMOVE;
        },
        new Ask{&app, unused_limit}, [](gpointer data) { delete static_cast<Ask*>(data); });
  });
}

bool has_spare_web_view(App& app) {
  auto it = spare_views().find(&app);
  return it != spare_views().end() && it->second.ready;
}

bool spare_web_view_asked_for(App& app) { return spare_views().contains(&app) || pending_spares().contains(&app); }

void drop_spare_web_view(App& app) {
  if (auto it = pending_spares().find(&app); it != pending_spares().end()) {
    g_source_remove(it->second);
    pending_spares().erase(it);
  }
  if (const base::glib::Object<WebKitWebView> view(take_spare_view(app, true)); view)
    gtk_widget_destroy(GTK_WIDGET(view.get()));
}

Status probe_web_view() {
  if (!spare_context()) spare_context() = new_web_context();
  const base::glib::Object<GtkWidget> view(
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", spare_context(), nullptr)));
  if (!view) return fail("WebKitGTK did not create a web view");
  g_object_ref_sink(view.get());
  gtk_widget_destroy(view.get());
  return {};
}

GtkWidget* native_window(const Window& window) { return window.impl() ? window.impl()->window : nullptr; }
GtkWidget* native_web_view(const Window& window) {
  return window.impl() && window.impl()->window ? GTK_WIDGET(window.impl()->view) : nullptr;
}

}  // namespace tolvek::desktop
