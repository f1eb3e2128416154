/* The peer of the startup benchmark: the least a WebKitGTK window can do to show the same
 * page. It loads the page straight from its files and gives it a stub bridge whose first
 * call prints the CLOCK_MONOTONIC time in nanoseconds; it then stays up until killed so
 * its memory can be read.  bare-window PAGE_DIR */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kStub[] =
    "window.veldHub = { core: { invoke: function (name) {"
    "  window.webkit.messageHandlers.bench.postMessage(String(name));"
    "  return Promise.resolve(null); } } };";

static void on_call(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                    gpointer data) {
  static gboolean reported = FALSE;
  (void)manager, (void)result, (void)data;
  if (reported) return;
  reported = TRUE;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("first-call %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare-window PAGE_DIR\n");
    return 2;
  }
  gtk_init(NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* stub =
      webkit_user_script_new(kStub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, stub);
  webkit_user_script_unref(stub);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_call), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 660);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);

  char* path = g_build_filename(argv[1], "index.html", NULL);
  char* uri = g_filename_to_uri(path, NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_free(path);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
