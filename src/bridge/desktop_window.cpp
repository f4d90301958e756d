#include "bridge/desktop_window.hpp"

#include <fontconfig/fontconfig.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/font_stack.hpp"

namespace quorvel::bridge {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "quorvel";
constexpr std::string_view kHome = "quorvel://app/";

// Taken when the program's statics are set up, before main: "first page drawn in N ms" and
// "pages loaded in N ms" count from there (the first against the page's own clock, which is
// the wall clock).
const auto kProcessStart = std::chrono::steady_clock::now();
const auto kProcessStartWall = std::chrono::system_clock::now();

// JSON text for the page: bytes that are not UTF-8 become U+FFFD rather than failing the answer.
std::string wireText(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs `fn` on the main loop, later, whatever thread asks.
void onMainThread(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The web view as the event sink sees it: cleared when the view goes; main thread only.
struct ViewSlot {
    WebKitWebView* view = nullptr;
};

// Carries events to the page: window.__quorvelEvent(name, data), evaluated on the main thread.
class WindowEvents final : public EventSink {
  public:
    explicit WindowEvents(std::shared_ptr<ViewSlot> slot) : slot_(std::move(slot)) {}

    void emit(const std::string& event, const json& data) override {
        // ASCII-only JSON is a JavaScript literal whatever the text holds.
        std::string script = "window.__quorvelEvent && window.__quorvelEvent(" +
                             json(event).dump(-1, ' ', true, json::error_handler_t::replace) +
                             ", " + data.dump(-1, ' ', true, json::error_handler_t::replace) + ")";
        onMainThread([slot = slot_, script = std::move(script)] {
            if (slot->view)
                webkit_web_view_evaluate_javascript(slot->view, script.data(),
                                                    static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

  private:
    std::shared_ptr<ViewSlot> slot_;
};

// One call waiting for its answer. Created and finished on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    void finish(const std::string& text) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
        delete this;
    }
};

std::string resultText(const json& value) {
    return wireText(json{{"result", value}});
}
std::string errorText(const std::string& text) {
    return wireText(json{{"error", text}});
}

std::string envelope(const std::string& name, const CallResult& r) {
    switch (r.kind) {
        case CallResult::Kind::Ok:
            return resultText(r.value);
        case CallResult::Kind::Failed:
            return errorText(r.error);
        case CallResult::Kind::UnknownName:
            return errorText(r.error.empty() ? "unknown method " + name : r.error);
        case CallResult::Kind::BadArguments:
            return errorText(r.error.empty() ? "bad arguments for " + name : r.error);
    }
    return errorText("internal error");
}

// Whether the desktop asks for dark windows: the appearance portal's colour scheme where a
// session bus offers one (1 dark, 2 light, 0 no preference), else a GTK theme whose name says
// dark, else GTK's own prefer-dark setting.
bool systemPrefersDark() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
            g_object_unref(bus);
            if (reply) {
                GVariant* v = nullptr;
                g_variant_get(reply, "(v)", &v);
                g_variant_unref(reply);
                while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
                    GVariant* inner = g_variant_get_variant(v);
                    g_variant_unref(v);
                    v = inner;
                }
                guint32 scheme = 0;
                if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
                    scheme = g_variant_get_uint32(v);
                if (v) g_variant_unref(v);
                if (scheme == 1) return true;
                if (scheme == 2) return false;
            }
        }
    }
    gchar* theme = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme,
                 "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    bool dark = preferDark;
    if (theme) {
        gchar* folded = g_utf8_strdown(theme, -1);
        if (std::string_view(folded).find("dark") != std::string_view::npos) dark = true;
        g_free(folded);
        g_free(theme);
    }
    return dark;
}

// Self-check, at document start: notes every event that reaches the page, whoever handles it.
constexpr const char* kEventWatch = R"js(
(() => {
  const seen = [];
  let waiting = [];
  let handler = null;
  window.__quorvelSeen = (name) =>
    new Promise((resolve) => {
      const e = seen.find((x) => x.name === name);
      if (e) resolve(e);
      else waiting.push({ name, resolve });
    });
  Object.defineProperty(window, '__quorvelEvent', {
    configurable: true,
    get: () => (name, data) => {
      const e = { name, data };
      seen.push(e);
      waiting = waiting.filter((w) => (w.name === name ? (w.resolve(e), false) : true));
      if (handler) handler(name, data);
    },
    set: (fn) => { handler = fn; },
  });
})();
)js";

// Self-check, once loaded: resolves when the pages are live (their script has mounted them
// over the first screen index.html holds, and two frames have been painted since), with the
// time the first screen was painted (wall clock, ms), if the web view tells it.
constexpr const char* kSelfCheck = R"js(
// window.__quorvel is set once the live pages are mounted.
const live = () => window.__quorvel && window.go && window.runtime;
if (!live()) {
  await new Promise((resolve, reject) => {
    const observer = new MutationObserver(() => {
      if (!live()) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    });
    const timer = setTimeout(() => {
      observer.disconnect();
      reject(new Error('the pages did not draw within 20 s'));
    }, 20000);
    observer.observe(document, { childList: true, subtree: true });
  });
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
return JSON.stringify({ firstDrawn: paint ? performance.timeOrigin + paint.startTime : null });
)js";

// Self-check, then: main.App.Version and runtime.SystemTheme through the bridge, as a page
// calls them, and two calls nested too deep, which must be refused.
constexpr const char* kBridgeCheck = R"js(
const version = await window.go.main.App.Version();
const theme = await window.runtime.SystemTheme();
// Calls whose arguments nest too deep are refused, and the program goes on.
const nested = (depth) => {
  let v = 0;
  for (let i = 0; i < depth; i++) v = [v];
  return v;
};
const refusal = (depth) =>
  window.go.operation.Operation.Delete(nested(depth)).then(() => 'taken', (e) => String(e));
const nested100 = await refusal(100);
const nested20000 = await refusal(20000);
return JSON.stringify({ version, theme, nested100, nested20000 });
)js";

// Self-check, last: the first "online" event the page got, waiting up to 5 s for one.
constexpr const char* kAwaitOnline = R"js(
const timeout = new Promise((r) => setTimeout(() => r(null), 5000));
const e = await Promise.race([window.__quorvelSeen('online'), timeout]);
return e ? JSON.stringify(e.data) : '';
)js";

// Self-check, on request (QUORVEL_SMOKE_ROUTE, a test hook): selects the first controller once
// it is online, opens the screen at `route` and waits until its live lamps are lit; returns the
// lamps' colours.
constexpr const char* kShowRoute = R"js(
const deadline = Date.now() + 20000;
const q = window.__quorvel;
const wait = () => new Promise((r) => setTimeout(r, 100));
let online;
while (!(online = ((await window.go.operation.Operation.Get()) || []).find((m) => m.status === 1))) {
  if (Date.now() > deadline) throw new Error('no controller came online');
  await wait();
}
q.store.commit('machines', await window.go.operation.Operation.Get());
q.store.commit('select', q.store.machines.find((m) => m.id === online.id));
await q.router.push(route);
let colours = [];
while (!(colours.length && colours.every((c) => c) && document.querySelector('.status-table td:nth-child(2)')?.textContent.trim())) {
  if (Date.now() > deadline) throw new Error('the screen did not show live lamps');
  await wait();
  colours = [...document.querySelectorAll('.state-lamp')].map((l) => l.dataset.colour);
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return JSON.stringify({ route: location.pathname, colours });
)js";

// Whether the web view finds `family` on this machine, by the rule its font matching applies:
// the best match for the family must carry it, or one of the names it is bound to at least as
// strongly (fontconfig's "same" and "strong" aliases, such as metric-compatible substitutes).
bool fontconfigHas(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // Every name up to the last strongly bound one counts; the weak ones after it are defaults.
    int lastStrong = -1;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0;
         FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i)
        if (binding != FcValueBindingWeak) lastStrong = i;
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    FcChar8* got = nullptr;
    for (int j = 0;
         match && !found && FcPatternGetString(match, FC_FAMILY, j, &got) == FcResultMatch; ++j) {
        FcChar8* wanted = nullptr;
        for (int i = 0; i <= lastStrong && !found &&
                        FcPatternGetString(pattern, FC_FAMILY, i, &wanted) == FcResultMatch;
             ++i)
            found = FcStrCmpIgnoreCase(got, wanted) == 0;
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// The pages' text font stack cut to the families this machine has (see font_stack.hpp), as a
// style sheet for the web view; empty if the pages name no such stack or none of it is there.
std::string installedFontSheet(std::span<const pages::PageFile> files) {
    for (const auto& f : files) {
        if (!f.path.ends_with(".css")) continue;
        auto stack = fontStackIn(f.body);
        if (!stack) continue;
        std::string families = installedFontFamily(*stack, fontconfigHas);
        if (families.empty()) return {};
        return ":root { " + std::string(kInstalledFontProperty) + ": " + families + "; }";
    }
    return {};
}

struct Window {
    const MethodTable* table = nullptr;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<ViewSlot> slot = std::make_shared<ViewSlot>();
    bool systemDark = false;
    std::chrono::steady_clock::time_point lastCrash{};
};

void applyTheme(Window& w, std::string_view mode) {
    bool dark = mode == "dark" || (mode == "system" && w.systemDark);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

// A text the pages hand over (a configuration snapshot), saved where the user picks in the
// window's own save dialog. The path written, or null when the user cancels.
std::string saveFile(Window& w, const json& args) {
    if (args.size() < 2 || !args[0].is_string() || !args[1].is_string())
        return errorText("SaveFile wants a file name and a text");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "", GTK_WINDOW(w.window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, args[0].get<std::string>().c_str());
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* p = gtk_file_chooser_get_filename(chooser)) {
            path = p;
            g_free(p);
        }
    }
    gtk_widget_destroy(dialog);
    if (path.empty()) return resultText(nullptr);
    GError* error = nullptr;
    const auto& text = args[1].get_ref<const std::string&>();
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string why = error ? error->message : "cannot be written";
        if (error) g_error_free(error);
        return errorText(path + ": " + why);
    }
    return resultText(path);
}

// The window verbs: answered at once, on the main thread.
std::string runtimeVerb(Window& w, const std::string& name, const json& args) {
    if (name == "runtime.WindowSetTitle") {
        if (args.empty() || !args[0].is_string()) return errorText("WindowSetTitle wants a title");
        gtk_window_set_title(GTK_WINDOW(w.window), args[0].get<std::string>().c_str());
        return resultText(nullptr);
    }
    if (name == "runtime.WindowSetTheme") {
        std::string mode = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        if (mode != "light" && mode != "dark" && mode != "system")
            return errorText("WindowSetTheme wants \"light\", \"dark\" or \"system\"");
        applyTheme(w, mode);
        return resultText(nullptr);
    }
    if (name == "runtime.SystemTheme") return resultText(w.systemDark ? "dark" : "light");
    if (name == "runtime.SaveFile") return saveFile(w, args);
    return errorText("unknown method " + name);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
    auto& w = *static_cast<Window*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // The same decoding as browser mode, nesting bound included: a page cannot make the
    // program copy or convert a value deep enough to exhaust a thread's stack.
    std::optional<Result<Call>> call;
    if (gchar* text = jsc_value_to_json(value, 0)) {
        call = decodeCall(text);
        g_free(text);
    }
    if (!call || !*call) {
        pending->finish(errorText(call ? call->error().text : "a call must be a JSON value"));
        return TRUE;
    }
    std::string name = std::move((*call)->name);
    json args = std::move((*call)->args);
    if (name.starts_with("runtime.")) {
        pending->finish(runtimeVerb(w, name, args));
        return TRUE;
    }
    // On the table's bounded pool: a controller that does not answer gets a short queue and
    // then "busy", never a thread per call.
    w.table->callAsync(name, std::move(args), [pending, name](CallResult r) {
        onMainThread([pending, text = envelope(name, r)] { pending->finish(text); });
    });
    return TRUE;
}

// quorvel://app/<path>: the embedded files, index.html for the router's paths.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const pages::PageFile* f = pages::resolvePage(w.options.pages, path ? path : "/");
    if (!f) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: no such page file",
                                path ? path : "");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    // The bytes are the program's own and live as long as it does: no copy, nothing to free.
    GInputStream* in = g_memory_input_stream_new_from_data(
        f->body.data(), static_cast<gssize>(f->body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(in, static_cast<gint64>(f->body.size()));
    std::string type(f->mime);
    if (type.starts_with("text/")) type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(in);
}

// Only the program's own pages are shown in the window that holds the bridge.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (u.starts_with(kHome) || u == "about:blank"))
        return FALSE;
    SPDLOG_DEBUG("refused to open {}", u);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The text a self-check function returned, or nothing (and the failure logged).
std::optional<std::string> selfCheckAnswer(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        SPDLOG_ERROR("self-check failed: {}", error ? error->message : "no answer");
        if (error) g_error_free(error);
        return std::nullopt;
    }
    gchar* text = jsc_value_to_string(value);
    std::string answer = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return answer;
}

void onRouteShown(GObject* source, GAsyncResult* result, gpointer) {
    if (auto answer = selfCheckAnswer(source, result))
        SPDLOG_INFO("self-check: screen shown -> {}", *answer);
}

void onOnlineSeen(GObject* source, GAsyncResult* result, gpointer) {
    auto answer = selfCheckAnswer(source, result);
    if (!answer) return;
    if (answer->empty())
        SPDLOG_INFO("self-check: no online event within 5 s");
    else
        SPDLOG_INFO("self-check: event online -> {}", *answer);
    const char* route = g_getenv("QUORVEL_SMOKE_ROUTE");
    if (!route || !*route) return;
    // The route goes in as an argument, never into the script's text.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "route", "s", route);
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(source), kShowRoute, -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, onRouteShown, nullptr);
}

void onBridgeChecked(GObject* source, GAsyncResult* result, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    auto answer = selfCheckAnswer(source, result);
    if (!answer) return;
    json r = json::parse(*answer, nullptr, false);
    auto part = [&](const char* key) {
        return r.is_object() && r.contains(key) ? wireText(r[key]) : std::string("?");
    };
    SPDLOG_INFO("self-check: main.App.Version -> {}", part("version"));
    SPDLOG_INFO("self-check: runtime.SystemTheme -> {}", part("theme"));
    SPDLOG_INFO("self-check: a call nested 100 deep -> {}", part("nested100"));
    SPDLOG_INFO("self-check: a call nested 20000 deep -> {}", part("nested20000"));
    webkit_web_view_call_async_javascript_function(w.view, kAwaitOnline, -1, nullptr, nullptr,
                                                   nullptr, nullptr, onOnlineSeen, &w);
}

void onSelfCheckDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    auto answer = selfCheckAnswer(source, result);
    if (!answer) return;
    json r = json::parse(*answer, nullptr, false);
    if (r.is_object() && r["firstDrawn"].is_number()) {
        using ms = std::chrono::duration<double, std::milli>;
        double start = ms(kProcessStartWall.time_since_epoch()).count();
        SPDLOG_INFO("first page drawn in {:.0f} ms", r["firstDrawn"].get<double>() - start);
    }
    auto since = std::chrono::steady_clock::now() - kProcessStart;
    SPDLOG_INFO("pages loaded in {} ms, title \"{}\"",
                std::chrono::duration_cast<std::chrono::milliseconds>(since).count(),
                gtk_window_get_title(GTK_WINDOW(w.window)));
    webkit_web_view_call_async_javascript_function(w.view, kBridgeCheck, -1, nullptr, nullptr,
                                                   nullptr, nullptr, onBridgeChecked, &w);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !w.options.selfCheck) return;
    webkit_web_view_call_async_javascript_function(view, kSelfCheck, -1, nullptr, nullptr, nullptr,
                                                   nullptr, onSelfCheckDone, &w);
}

// Shows the pages from their start. The page itself goes in with the load, under its address:
// its first screen is painted without waiting for a request to come back through the main loop.
// Everything it loads then comes through the scheme.
void loadHome(Window& w) {
    if (const pages::PageFile* home = pages::resolvePage(w.options.pages, "/")) {
        GBytes* page = g_bytes_new_static(home->body.data(), home->body.size());
        webkit_web_view_load_bytes(w.view, page, "text/html", "UTF-8", std::string(kHome).c_str());
        g_bytes_unref(page);
    } else {
        webkit_web_view_load_uri(w.view, std::string(kHome).c_str());
    }
}

// The page's process ended (crashed or was killed): show the pages again, but not in a loop.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto& w = *static_cast<Window*>(data);
    SPDLOG_ERROR("the web view's process ended ({})",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    auto now = std::chrono::steady_clock::now();
    if (now - w.lastCrash > std::chrono::seconds(10)) loadHome(w);
    w.lastCrash = now;
}

gboolean closeOnSignal(gpointer data) {
    gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
    return G_SOURCE_CONTINUE;
}

}  // namespace

Status runDesktopWindow(int& argc, char**& argv, const MethodTable& table,
                        const WindowOptions& options,
                        const std::function<void(std::shared_ptr<EventSink>)>& startup) {
    // Font look-ups take a few milliseconds: on a thread of their own while GTK starts.
    auto fontSheet = std::async(std::launch::async, installedFontSheet, options.pages);
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("cannot open display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }

    // Lives until the process ends: late answers of calls may still name it.
    auto* w = new Window;
    w->table = &table;
    w->options = options;

    // The web view first: its page process takes longest to start, and starts with the load,
    // so the rest of the window is set up while it does.
    // Nothing is kept on disk: no cache, no cookies, no local storage between runs.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvel",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvel", G_CALLBACK(onMessage),
                     w);
    if (options.selfCheck) {
        WebKitUserScript* watch =
            webkit_user_script_new(kEventWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, watch);
        webkit_user_script_unref(watch);
    }
    if (std::string sheet = fontSheet.get(); !sheet.empty()) {
        SPDLOG_DEBUG("text fonts: {}", sheet);
        WebKitUserStyleSheet* fonts =
            webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, fonts);
        webkit_user_style_sheet_unref(fonts);
    }

    // Software rendering is all a virtual machine has, and it keeps the memory down.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout",
        options.selfCheck ? TRUE : FALSE, nullptr);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    w->slot->view = w->view;

    GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0,
                       options.alpha};
    webkit_web_view_set_background_color(w->view, &background);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(onLoadChanged), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), w);
    g_signal_connect(w->view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Window*>(data)->slot->view = nullptr;
                     }),
                     w);
    // The start hook runs before the pages can call: their messages wait for the main loop.
    startup(std::make_shared<WindowEvents>(w->slot));
    loadHome(*w);

    w->systemDark = systemPrefersDark();
    applyTheme(*w, "system");

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), options.width, options.height);
    gchar* css = g_strdup_printf("window { background-color: rgba(%d, %d, %d, %g); }", options.red,
                                 options.green, options.blue, options.alpha);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    g_free(css);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_unix_signal_add(SIGTERM, closeOnSignal, w);
    g_unix_signal_add(SIGINT, closeOnSignal, w);

    gtk_widget_show_all(w->window);
    gtk_main();
    return {};
}

}  // namespace quorvel::bridge
