// The window module: a GTK window holding a WebKit view of Mercavo's local address. Built as
// mercavo-ventana.so and loaded by Mercavo at run time (see embedded_window.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/embedded_window_abi.h"

namespace {

struct WindowRun {
    const MercavoWindowRequest* request;
};

void logLine(const MercavoWindowRequest* request, const std::string& line) {
    if (request->log) request->log(request->log_context, line.c_str());
}

GList* loadIcons(const MercavoWindowRequest* request) {
    GList* icons = nullptr;
    for (size_t i = 0; i < request->icon_count; ++i) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        if (gdk_pixbuf_loader_write(loader, request->icons[i].data, request->icons[i].size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    return icons;
}

// Each page the window finishes loading goes to Mercavo's log, so support (and the window test)
// can tell where the window is: the start-up page, then the login.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    logLine(static_cast<WindowRun*>(data)->request, std::string("Ventana: pagina ") + (uri ? uri : ""));
}

// The web content's process ended (crash, out of memory): load the address again rather than
// leave the counter with a blank window.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* run = static_cast<WindowRun*>(data);
    logLine(run->request, "Ventana: el contenido se detuvo; recargando");
    webkit_web_view_load_uri(view, run->request->address);
}

// The window shows only Mercavo's own pages: the camera (bar-code reader) is granted, anything else
// a page might ask for is refused.
gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
        webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
        !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

int runWindow(const MercavoWindowRequest* request, char* error, size_t error_size) {
    if (!gtk_init_check(nullptr, nullptr)) return kMercavoWindowUnavailable;
    WindowRun run{request};

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", request->profile_dir, "base-cache-directory", request->profile_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    std::string cookies = std::string(request->profile_dir) + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (!view) {
        std::snprintf(error, error_size, "no se pudo crear la vista web");
        return kMercavoWindowFailed;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);  // the bar-code camera
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &run);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), request->title);
    gtk_window_set_default_size(GTK_WINDOW(window), request->width, request->height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (GList* icons = loadIcons(request)) {
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        g_list_free_full(icons, g_object_unref);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Keyboard focus goes to the page, so the bar-code reader types into it from the start.
    g_signal_connect_swapped(window, "focus-in-event", G_CALLBACK(gtk_widget_grab_focus), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), request->address);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();

    g_object_unref(context);
    g_object_unref(data);
    return kMercavoWindowClosed;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mercavo_window_run(const MercavoWindowRequest* request, char* error,
                                                                         size_t error_size) {
    // Nothing may unwind into Mercavo across this C boundary.
    try {
        return runWindow(request, error, error_size);
    } catch (const std::exception& e) {
        std::snprintf(error, error_size, "%s", e.what());
    } catch (...) {
        std::snprintf(error, error_size, "error desconocido");
    }
    return kMercavoWindowFailed;
}
