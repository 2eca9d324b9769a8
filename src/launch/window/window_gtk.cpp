// The native window on Linux: GTK 3 with a WebKitGTK 4.1 web view, and the script bridge
// `TillhavenAPI` whose methods return promises to the page.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <string>
#include <thread>

#include "launch/window_api.h"

namespace {

// Set by run and read by every callback below without a null check, so callbacks are only expected
// while run is active.
const TillhavenWindowConfig* g_config = nullptr;
GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

// Levels follow window_api.h: 20 INFO, 30 WARNING, 40 ERROR.
void log_message(int level, const std::string& message) {
    if (g_config && g_config->log) g_config->log(level, message.c_str());
}

// Defines the page bridge only where the "tillhaven" handler is registered. open_external resolves
// to undefined whatever the reply is. pick_folder resolves to the chosen path or null. The object
// is frozen so the page cannot swap its methods.
const char* kBridgeScript = R"JS(
(function () {
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.tillhaven) return;
  const post = (m) => window.webkit.messageHandlers.tillhaven.postMessage(m);
  window.TillhavenAPI = Object.freeze({
    open_external: (url) => post({method: "open_external", url: url == null ? "" : String(url)}).then(() => undefined),
    pick_folder: () => post({method: "pick_folder"}),
  });
})();
)JS";

// Message handlers are visible to every frame: only the application's own pages may use them.
bool page_is_ours() {
    // A view with nothing loaded has no URI and counts as foreign.
    const char* uri = g_view ? webkit_web_view_get_uri(g_view) : nullptr;
    if (!uri) return false;
    std::string prefix = std::string(g_config->origin) + "/";
    return std::string(uri).rfind(prefix, 0) == 0;
}

// Returns empty text when the value is not an object, lacks the property, or holds a non-string.
// Callers cannot tell these cases from an empty string.
std::string string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return {};
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s ? s : "";
        g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
}

// Carries one reply from arrival to answer. It holds its own references to the reply and the JS
// context, and finish_reply releases them and deletes it. is_null starts true, so every path that
// sets no value answers null.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string value;
    bool is_null = true;
};

// Called directly on the main thread or as an idle callback. G_SOURCE_REMOVE makes the idle source
// run once, since p is gone afterwards.
gboolean finish_reply(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    JSCValue* v = p->is_null ? jsc_value_new_null(p->context)
                             : jsc_value_new_string(p->context, p->value.c_str());
    webkit_script_message_reply_return_value(p->reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
    return G_SOURCE_REMOVE;
}

void on_folder_chosen(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        // Several chosen folders: the first.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        if (files) {
            // Copies the path out before the list and its strings are freed on the next line.
            p->value = static_cast<char*>(files->data);
            p->is_null = false;
        }
        g_slist_free_full(files, g_free);
    }
    // Drops the reference held since gtk_file_chooser_native_new, then answers, with null when
    // cancelled.
    g_object_unref(dialog);
    finish_reply(p);
}

void pick_folder(PendingReply* p) {
    // Without a window there is no parent for the dialog, so the page gets null at once.
    if (!g_window) {
        log_message(30, "pick_folder: no window is available");
        finish_reply(p);
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Choose a folder", GTK_WINDOW(g_window),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    // GTK 3 otherwise opens on "Recent", where a typed path cannot be accepted.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    // p now belongs to the response handler, which answers and frees it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
    // References are taken so the reply and its context outlive this handler for the dialog and
    // thread paths.
    auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                               {}};
    // Pages of another origin get null and nothing is run.
    if (!page_is_ours()) {
        finish_reply(p);
        return TRUE;
    }
    std::string method = string_property(message, "method");
    if (method == "open_external") {
        std::string url = string_property(message, "url");
        // open_external may block, so it runs on a detached thread. The answer is queued back to
        // the GTK main loop with g_idle_add rather than sent from that thread.
        std::thread([p, url] {
            if (g_config->open_external) g_config->open_external(url.c_str());
            g_idle_add(finish_reply, p);
        }).detach();
    } else if (method == "pick_folder") {
        pick_folder(p);
    } else {
        // Unknown methods are answered null, so the page's promise still settles.
        finish_reply(p);
    }
    // TRUE marks the message as handled here; this handler now owns answering through the reply.
    return TRUE;
}

// Links that leave the application go to the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Only navigations and new-window requests are judged; responses and other decisions keep
    // WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(nav));
    std::string uri = webkit_uri_request_get_uri(req);
    std::string ours = std::string(g_config->origin) + "/";
    // The origin itself, any path under it, and about: pages stay in the view.
    if (uri.rfind(ours, 0) == 0 || uri == g_config->origin || uri.rfind("about:", 0) == 0)
        return FALSE;
    // Only http and https go to the browser; any other scheme is just blocked by the ignore below.
    if (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) {
        std::thread([uri] { g_config->open_external(uri.c_str()); }).detach();
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// SIGINT and SIGTERM close the window, whose destroy signal ends gtk_main. G_SOURCE_CONTINUE keeps
// the handler for later signals.
gboolean on_stop_signal(gpointer) {
    if (g_window) gtk_window_close(GTK_WINDOW(g_window));
    return G_SOURCE_CONTINUE;
}

// The order matters. GTK must be initialised before any widget. The handler and script go on the
// content manager before the view is built from it. Preferred languages are set before the page
// loads.
int run(const TillhavenWindowConfig* config) {
    g_config = config;
    g_set_prgname("tillhaven");
    // Without a display nothing is created and the launcher gets NO_DISPLAY.
    if (!gtk_init_check(nullptr, nullptr)) return TILLHAVEN_WINDOW_NO_DISPLAY;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The name "tillhaven" must match both the script's messageHandlers.tillhaven and the signal
    // detail below.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tillhaven",
                                                                           nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::tillhaven",
                     G_CALLBACK(on_bridge_message), nullptr);
    // Allow-list patterns cannot hold a port; the origin, port included, is checked natively.
    const char* allow[] = {"http://127.0.0.1/*", nullptr};
    // Injected only into the top frame of pages matching the loopback pattern on any port;
    // page_is_ours then checks the exact origin.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    // The page is written in US English with US figures. WebKit takes the page's language from
    // the process locale, and under LANG=C or POSIX that is "C", which JavaScript's Intl refuses
    // as a language tag, so a page formatting numbers would fail to start.
    const char* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
    g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    WebKitSettings* settings = webkit_web_view_get_settings(g_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The page's console, for whoever diagnoses a page that does not start in the window.
    if (const char* v = g_getenv("TILLHAVEN_WEB_CONSOLE"); v && *v && g_strcmp0(v, "0") != 0)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(g_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), config->title);
    gtk_window_set_default_size(GTK_WINDOW(g_window), config->width, config->height);
    // Only the minimum size is set; the zeroed fields are ignored because only GDK_HINT_MIN_SIZE
    // is passed.
    GdkGeometry hints{};
    hints.min_width = config->min_width;
    hints.min_height = config->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(g_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    // Closing the window ends gtk_main, and run then returns CLOSED.
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);

    webkit_web_view_load_uri(g_view, config->url);
    gtk_widget_show_all(g_window);
    gtk_main();
    // Cleared after the loop so any later callback sees no window or view.
    g_window = nullptr;
    g_view = nullptr;
    return TILLHAVEN_WINDOW_CLOSED;
}

// The table handed to the launcher, tagged with the interface version it was built for.
const TillhavenWindowApi kApi = {TILLHAVEN_WINDOW_API_VERSION, run};

}  // namespace

// Exported with default visibility so the launcher can find it by name (TILLHAVEN_WINDOW_SYMBOL)
// after loading the module at run time.
extern "C" __attribute__((visibility("default"))) const TillhavenWindowApi* tillhaven_window_api() {
    return &kApi;
}
