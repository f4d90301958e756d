// The floor under the program's start-up: a bare GTK window with the same web view settings
// showing a one-element static page, timed the way the program times its pages: the first
// paint with content (from the page's paint timing), and the first element in #app with two
// painted frames after it. bench/startup_bench.sh builds and runs it beside the program, so the
// figures come from the same machine at the same moment.
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body style='background:#1b2636'><div id='app'></div><script>"
    "document.getElementById('app').appendChild(document.createElement('div')).textContent="
    "'\\u4ea4\\u901a\\u4fe1\\u53f7\\u63a7\\u5236\\u673a';</script></body></html>";

static const char* kDrawn =
    "const app = document.getElementById('app');"
    "while (!(app && app.children.length > 0)) await new Promise((r) => setTimeout(r, 1));"
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
    "return p ? String(performance.timeOrigin + p.startTime) : '';";

static struct timespec start;
static struct timespec startWall;

static long sinceStartMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

static void onDrawn(GObject* source, GAsyncResult* result, gpointer data) {
    (void)data;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, NULL);
    long drawn = sinceStartMs();
    char* paint = v ? jsc_value_to_string(v) : NULL;
    if (paint && *paint) {
        double startMs = startWall.tv_sec * 1000.0 + startWall.tv_nsec / 1e6;
        printf("bare first paint in %.0f ms\n", g_ascii_strtod(paint, NULL) - startMs);
    }
    printf("bare page drawn in %ld ms\n", drawn);
    fflush(stdout);
    g_free(paint);
    if (v) g_object_unref(v);
}

static void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, kDrawn, -1, NULL, NULL, NULL, NULL,
                                                   onDrawn, NULL);
}

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &start);
    clock_gettime(CLOCK_REALTIME, &startWall);
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "enable-developer-extras", FALSE, NULL);
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 750);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_main();
    return 0;
}
