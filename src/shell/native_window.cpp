/*
 * Shows the page in an undecorated GTK window and carries the traffic between it and the backend.
 * Page files come from the asset table through a custom URI scheme. A call arrives on the main
 * thread, runs on a CallRunner worker and is answered back on the main thread; events from other
 * threads collect in a batch that a timer delivers as one script. Closing asks the before-close
 * handler on a worker, then ends the main loop, after which run() tears things down in a fixed
 * order. The self-test drives the same paths from an injected script and standard input.
 */
#include "shell/native_window.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/call_frame.h"
#include "shell/event_batch.h"
#include "shell/main_thread.h"
#include "shell/native_dialogs.h"

namespace {

constexpr char kScheme[] = "rcu";
constexpr std::string_view kOrigin = "rcu://app/";
constexpr char kStartUri[] = "rcu://app/index.html";
constexpr char kCallHandler[] = "rcu";
constexpr char kSelfTestHandler[] = "rcuSelfTest";
// Keep this equal to the colour in kWindowCss: one paints the web view, the other the window
// behind it.
constexpr GdkRGBA kBackground = {240 / 255.0, 244 / 255.0, 251 / 255.0, 1.0};  // #F0F4FB
constexpr char kWindowCss[] = "window { background-color: #F0F4FB; }";
constexpr int kSelfTestEvents = 1000;
// The large event of the self-test: one text of this many "中" (3 bytes each) in three pieces,
// over 13 MB, so it crosses several scripts of pieces as a finished read's session does.
constexpr size_t kSelfTestLargeChars = 4500000;

// The page side of the self-test: calls through the real transport, then counts the burst of
// "self-test" events the shell sends, passing every other event on to the page's own bridge.
constexpr char kSelfTestScript[] = R"JS(
(async () => {
  const handlers = window.webkit.messageHandlers;
  const report = (text) => handlers.rcuSelfTest.postMessage(String(text));
  const call = async (id, method, args) =>
    JSON.parse(await handlers.rcu.postMessage(JSON.stringify({ id, method, args })));
  try {
    report("call " + JSON.stringify(await call(1, "LocalIPs", [])));
    report("call " + JSON.stringify(await call(2, "NoSuchMethod", [])));
    report("call " + JSON.stringify(await call(3, "WindowIsMaximised", [])));
    report("call " + JSON.stringify(JSON.parse(await handlers.rcu.postMessage("{"))));
  } catch (e) {
    report("call failed: " + e);
  }
  const page = window.__rcuEvents;
  let events = 0;
  let batches = 0;
  window.__rcuEvents = (frames) => {
    const mine = frames.filter((f) => f.event === "self-test");
    const rest = frames.filter((f) => f.event !== "self-test");
    if (rest.length > 0 && page) page(rest);
    if (mine.length === 0) return;
    batches++;
    for (const f of mine) {
      if (f.args[0] !== events) report("event out of order: " + f.args[0] + " after " + events);
      events++;
    }
    if (events === EVENT_COUNT) report("events " + events + " in " + batches + " batches");
  };
  // Pieces of a large frame: joined and parsed here (the page takes no part in the self-test).
  let pieces = [];
  window.__rcuEventPiece = (piece, last) => {
    pieces.push(piece);
    if (!last) return;
    const frame = JSON.parse(pieces.join(""));
    const text = frame.args[0];
    report("large event " + frame.event + " " + text.length + (/^中*$/.test(text) ? "" : " damaged") + " after " + events);
    pieces = [];
  };
  report("emit-events");
  // A dialog left open: closing the window must end its call instead of waiting for it.
  handlers.rcu.postMessage(JSON.stringify({ id: 4, method: "ChooseFile", args: [] }));
  report("ready");
})();
)JS";

// The self-test's large event: ["中…中"] written in three pieces of valid UTF-8 each.
class SelfTestLargeArgs : public EventTextSource {
 public:
  std::unique_ptr<Reader> read() const override {
    struct ThreePieces : Reader {
      // Counts the finished pieces: the first call also writes the opening bracket and quote, the
      // third the closing ones. A piece holds 4500000 / 3 = 1500000 characters, or 4.5 MB, and
      // next() returns true while more follow.
      int written = 0;
      bool next(std::string& out) override {
        if (written == 0) out += "[\"";
        for (size_t i = 0; i < kSelfTestLargeChars / 3; ++i) out += "中";
        if (++written < 3) return true;
        out += "\"]";
        return false;
      }
    };
    return std::make_unique<ThreePieces>();
  }
};

// Says one self-test line on standard output.
void say(std::string_view text) {
  // Lines come from the main thread and from the before-close worker; the lock keeps them from
  // mixing.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cout << "self-test: " << text << std::endl;
}

GdkWindowEdge gdkEdge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::East: return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::West: return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case WindowEdge::SouthWest: break;
  }
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

// Only the page itself may be shown: any other address would get the bound App object too.
bool isPageUri(std::string_view uri) { return uri.starts_with(kOrigin) || uri.starts_with("about:"); }

}  // namespace

struct NativeWindow::Impl {
  Impl(NativeWindow* owner, AssetTable assets, WindowHandlers handlers, CallRunner& runner, bool selfTest)
      : owner(owner), assets(assets), handlers(std::move(handlers)), runner(runner), selfTest(selfTest) {}

  NativeWindow* const owner;
  const AssetTable assets;
  const WindowHandlers handlers;
  CallRunner& runner;
  const bool selfTest;

  // Declared before dialogs, which keeps a reference to it: members are destroyed in reverse
  // order, so this one outlives the dialogs.
  MainThread main;  // the constructing thread
  NativeDialogs dialogs{main};
  EventBatch events;
  std::atomic<bool> closing{false};  // a before-close check is under way

  std::mutex flushMu;
  guint flushSource = 0;     // guarded by flushMu: the pending delivery of a batch
  bool flushClosed = false;  // guarded by flushMu: no more deliveries

  // Main thread only.
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint32 lastPressTime = GDK_CURRENT_TIME;
  bool windowClosed = false;

  // --- closing ---

  // Asks the before-close handler on a worker and ends the loop when it agrees. Any thread.
  void requestClose() {
    // A second request while a check is under way does nothing, so the user is not asked twice at
    // once. Each way out below must clear the flag again, or the window could no longer be closed
    // by request.
    if (closing.exchange(true)) return;
    auto started = runner.start([this] {
      // Runs on a worker because a handler that asks through messageBox() needs the main thread
      // free to show the box; on the main thread ask() refuses.
      bool keep = handlers.beforeClose();
      if (selfTest) say(keep ? "before-close kept the window open" : "before-close let the window close");
      // endLoop() touches GTK and windowClosed, which belong to the main thread, so the verdict
      // goes back there. If the handler keeps the window, clearing the flag lets a later request
      // ask again.
      bool posted = main.post([this, keep] {
        closing = false;
        if (!keep) endLoop();
      });
      if (!posted) closing = false;
    });
    // The worker did not start, so nothing else would clear the flag.
    if (started != CallRunner::Start::Started) closing = false;
  }

  void endLoop() {
    // Signals and an agreed close can both get here, and the second finds the work done. From here
    // on onWindow() fails and onFlush() drops its script; the widgets themselves live until run()
    // destroys them.
    if (windowClosed) return;
    windowClosed = true;
    gtk_widget_hide(window);
    g_main_loop_quit(loop);
  }

  // --- events ---

  void scheduleFlush() {
    std::lock_guard lock(flushMu);
    // One timer serves all events added before it fires: a burst of 1000 can share a delivery
    // instead of setting 1000 timers.
    if (flushClosed || flushSource != 0) return;
    // The timer belongs to the default main context, so onFlush() runs on the main thread
    // whichever thread called here. It may fire before the id is stored; the lock makes it wait,
    // so its reset to 0 comes after this assignment.
    flushSource = g_timeout_add(guint(kEventFlushInterval.count()), &Impl::onFlush, this);
  }

  static gboolean onFlush(gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    {
      // Cleared before the batch is taken. The other way round, an event added between the two
      // steps would see a timer still set, start none, and stay in the batch until some later
      // event came.
      std::lock_guard lock(self->flushMu);
      self->flushSource = 0;
    }
    std::string script = self->events.take();
    // The batch has been taken even when the window is closed; its script is then dropped.
    if (!script.empty() && !self->windowClosed) {
      webkit_web_view_evaluate_javascript(self->view, script.data(), gssize(script.size()), nullptr, nullptr,
                                          nullptr, &Impl::onEvaluated, nullptr);
    }
    // A streamed event goes out a few megabytes per frame; what follows it waits its turn.
    if (self->events.pending()) self->scheduleFlush();
    // The timer is one-shot: a further delivery gets a new one from scheduleFlush().
    return G_SOURCE_REMOVE;
  }

  // A failing delivery means the page's event handler threw: say so once, not per batch.
  static void onEvaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error == nullptr) return;
    // Static, so the one report covers the whole process, page reloads included.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      std::cerr << "rcu-assistant: 页面处理后台事件时出错（此后不再提示）：" << error->message << std::endl;
    }
    g_error_free(error);
  }

  void stopEvents() {
    std::lock_guard lock(flushMu);
    // Set under the same lock that scheduleFlush() takes, so a thread still emitting cannot start
    // a timer after this. A nonzero id is one that onFlush() has not yet cleared, so the source
    // still exists and can be removed.
    flushClosed = true;
    if (flushSource != 0) g_source_remove(flushSource);
    flushSource = 0;
  }

  // --- the page's files ---

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Asset asset;
    // Both tests must pass: the address has to be the page's own and the path has to name an
    // asset. Anything else ends as a not-found error, so the request does not stay open.
    if (!isPageUri(uri) || path == nullptr || !self->assets.find(path, &asset)) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "没有这个文件：%s", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes are part of the program: the stream reads them in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset.bytes.data(), gssize(asset.bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset.bytes.size()));
    // The content type goes without its parameters: "text/html; charset=utf-8" becomes
    // "text/html". With no semicolon, find() gives npos and the whole text stays.
    std::string_view mime = asset.mimeType.substr(0, asset.mimeType.find(';'));
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds its own reference to the stream and the request one to the response, so
    // both of ours can go.
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    // Response decisions are left to WebKit: FALSE means not handled here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New windows are refused even for the page's own addresses, because a second view would have
    // nowhere to go. TRUE tells WebKit that the decision has been made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !isPageUri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::cerr << "rcu-assistant: 页面进程意外结束（原因 " << int(reason) << "），重新载入页面" << std::endl;
    webkit_web_view_reload(view);
  }

  static void onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::cerr << "rcu-assistant: 页面载入失败：" << (uri ? uri : "") << "：" << error->message << std::endl;
  }

  // --- calls ---

  // Answers a call with a reply frame's text (main thread).
  static void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  static gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(message);
    if (!jsc_value_is_string(message)) {
      // A malformed call still gets a reply frame, so the page's promise settles with an error it
      // can read instead of staying pending.
      answer(reply, js, replyFrame(nullptr, fail("调用帧必须是 JSON 文本")));
      return TRUE;
    }
    char* raw = jsc_value_to_string(message);
    auto frame = parseCallFrame(raw);
    g_free(raw);
    if (!frame) {
      answer(reply, js, replyFrame(frame.error().id, fail(frame.error().error)));
      return TRUE;
    }
    // Copied before the frame is moved into the worker's closure, since the refusal below still
    // needs the id.
    Json id = frame->id;
    // The reply and context are borrowed for the length of this handler, but the answer comes
    // later from another job. These references keep them alive until that job, or the refusal
    // below, releases them.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    auto started = self->runner.start([self, reply, js, call = std::move(*frame)] {
      // The call runs on the worker, so it may block on a dialog without freezing the window; only
      // the finished text travels to the main thread, where WebKit may be touched.
      std::string text = replyFrame(call.id, invokeCall(self->handlers.call, call.method, call.args));
      // Refused only once the window has closed: the page is gone, and the reply and context
      // stay unreleased as the process ends.
      self->main.post([reply, js, text = std::move(text)] {
        answer(reply, js, text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
    // The closure will not run, so the answer and the release of both references happen here.
    if (started != CallRunner::Start::Started) {
      answer(reply, js, replyFrame(id, fail(CallRunner::refusal(started))));
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
    // TRUE tells WebKit that the reply is taken care of, even though it may be sent after this
    // handler returns.
    return TRUE;
  }

  // --- window ---

  static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    // Drags started from the page arrive without a GDK event; they use this press's time.
    static_cast<Impl*>(data)->lastPressTime = event->time;
    // FALSE lets the press go on to the page, which still has to handle its clicks.
    return FALSE;
  }

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->requestClose();
    // TRUE stops GTK from destroying the window at once; whether it closes is up to the
    // before-close handler.
    return TRUE;
  }

  static gboolean onQuitSignal(gpointer data) {
    // SIGINT and SIGTERM end the loop without asking the before-close handler.
    static_cast<Impl*>(data)->endLoop();
    // The source stays installed, so the ids that run() removes after the loop are still valid.
    return G_SOURCE_CONTINUE;
  }

  // Runs `fn` on the main thread while the window is open.
  Status onWindow(const std::function<void()>& fn) {
    // Two cases end in the same error: run() refuses the job once close() has begun, and before
    // that the job may find the window already closed, which leaves this false. Capturing locals
    // by reference works because run() waits for the job.
    bool open = false;
    if (!main.run([&] {
          if (windowClosed) return;
          open = true;
          fn();
        }) ||
        !open) {
      return fail(kWindowClosed);
    }
    return ok();
  }

  // Starts a move (no edge) or resize drag, but only while `button` is held: a drag begun
  // without a held button would take over the next click.
  Result<bool> startDrag(std::optional<WindowEdge> edge, int button) {
    bool started = false;
    Status status = onWindow([&] {
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
      GdkModifierType mask{};
      gdk_device_get_state(pointer, gtk_widget_get_window(window), nullptr, &mask);
      // Buttons count from 0 here, as in the page's mouse events: 0 tests GDK_BUTTON1_MASK (256),
      // and 2 shifts it to 1024, GDK_BUTTON3_MASK. GTK counts from 1, hence the button + 1 below.
      // A released button gives a successful result of false, not an error.
      if ((mask & (GDK_BUTTON1_MASK << button)) == 0) return;
      gint x = 0;
      gint y = 0;
      // Screen coordinates, which is what the two drag calls expect, not positions inside the
      // window.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (edge) {
        gtk_window_begin_resize_drag(GTK_WINDOW(window), gdkEdge(*edge), button + 1, x, y, lastPressTime);
      } else {
        gtk_window_begin_move_drag(GTK_WINDOW(window), button + 1, x, y, lastPressTime);
      }
      started = true;
    });
    if (!status) return fail(status.error());
    return started;
  }

  // --- self-test ---

  static void onSelfTestMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    char* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string text = raw;
    g_free(raw);
    // This one text is a command to the shell; other messages are report lines and are printed.
    if (text != "emit-events") {
      say(text);
      return;
    }
    // A burst from a worker thread, as the backend's tasks emit.
    self->runner.start([self] {
      // Each event carries its index from 0 to 999, which the page compares with its own count to
      // notice a lost or reordered one.
      for (int i = 0; i < kSelfTestEvents; ++i) self->owner->emitEvent("self-test", Json::array({i}));
      self->owner->emitEventStream("self-test-large", std::make_shared<SelfTestLargeArgs>());
    });
  }

  static gboolean onStdin(GIOChannel* channel, GIOCondition, gpointer data) {
    gchar* line = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    // End of input and read errors close the window just as the line "close" does, so the
    // self-test ends when its driver goes away. G_IO_STATUS_AGAIN just means no full line yet.
    bool close = status != G_IO_STATUS_NORMAL && status != G_IO_STATUS_AGAIN;
    if (line != nullptr) {
      close = close || std::string_view(line).starts_with("close");
      g_free(line);
    }
    if (close) static_cast<Impl*>(data)->requestClose();
    // After end of input or an error the watch must go: the condition would stay true and call
    // this again and again.
    return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  void addSelfTest(WebKitUserContentManager* content) {
    // The name after "::" must equal kSelfTestHandler, since it is how the signal is matched to
    // the handler. Connecting before registering leaves no gap in which a message could be missed.
    g_signal_connect(content, "script-message-received::rcuSelfTest", G_CALLBACK(onSelfTestMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kSelfTestHandler);
    std::string script = kSelfTestScript;
    // Fills in the script's single EVENT_COUNT, giving "events === 1000". Were the marker renamed
    // there, find() would return npos and replace() would throw.
    script.replace(script.find("EVENT_COUNT"), std::string_view("EVENT_COUNT").size(), std::to_string(kSelfTestEvents));
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);

    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Impl::onStdin, this);
    // The watch keeps its own reference to the channel.
    g_io_channel_unref(in);
  }

  // --- building ---

  void setIcon() {
    // The SVG is tried when there is no PNG asset; a PNG that is present but cannot be decoded
    // ends the search as well.
    for (std::string_view name : {"icon.png", "icon.svg"}) {
      Asset icon;
      if (!assets.find(name, &icon)) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      bool written = gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), nullptr);
      // Closed in every case: GdkPixbuf complains about a loader freed while open.
      bool loaded = gdk_pixbuf_loader_close(loader, nullptr) && written;
      // An icon format this system cannot read only leaves the default icon.
      if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        // The loader owns the pixbuf and the window takes its own reference, so the loader can be
        // released right after.
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      }
      g_object_unref(loader);
      return;
    }
  }

  WebKitWebView* buildView() {
    WebKitWebContext* context = webkit_web_context_new();
    // The scheme has to be known to the context before the view loads kStartUri.
    webkit_web_context_register_uri_scheme(context, kScheme, &Impl::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name after "::" must equal kCallHandler, or the page's calls would not reach onCall().
    g_signal_connect(content, "script-message-with-reply-received::rcu", G_CALLBACK(onCall), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallHandler, nullptr);
    if (selfTest) addSelfTest(content);

    // Both properties can be set only at construction, so context and content manager are fully
    // prepared first. The view then holds references of its own, and ours are dropped.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The page needs no GPU; software rendering saves memory and works on every display.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, selfTest);
    webkit_web_view_set_background_color(view, &kBackground);

    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
    return view;
  }

  void buildWindow() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kWindowCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidthPx, kHeightPx);
    GdkGeometry minimum{};
    minimum.min_width = kMinWidthPx;
    minimum.min_height = kMinHeightPx;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // With no system title bar or frame, moving and resizing come from the page through
    // startMove() and startResize().
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    setIcon();
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), this);

    view = buildView();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    dialogs.setParent(GTK_WINDOW(window));
  }

  Status run() {
    // gtk_init_check() reports a missing display where gtk_init() would end the process, so the
    // caller gets an error it can show.
    if (!gtk_init_check(nullptr, nullptr)) return fail("无法打开图形显示：请检查 DISPLAY 环境变量，或改用 --serve");
    loop = g_main_loop_new(nullptr, FALSE);
    buildWindow();
    guint sigint = g_unix_signal_add(SIGINT, &Impl::onQuitSignal, this);
    guint sigterm = g_unix_signal_add(SIGTERM, &Impl::onQuitSignal, this);

    // Runs before the page is loaded, so no call from the page can come ahead of it.
    handlers.startup(owner);
    webkit_web_view_load_uri(view, kStartUri);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    g_main_loop_run(loop);

    // Closed: end what still waits on the window, then wind the backend down.
    g_source_remove(sigint);
    g_source_remove(sigterm);
    // Comes before main.close(): callers blocked in a dialog get their error now, and dialog jobs
    // still queued then find closed_ set and fail instead of opening.
    dialogs.closeAll();
    stopEvents();
    // Runs the replies and window jobs still queued, which frees threads waiting in
    // MainThread::run() before the backend shuts down. The widgets must still exist here, so they
    // are destroyed further down.
    main.close();
    handlers.shutdown();
    if (selfTest) say("shutdown done");
    // Destroys the view along with its container, hence both pointers are cleared.
    gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
    g_main_loop_unref(loop);
    loop = nullptr;
    return ok();
  }
};

// Impl's MainThread member records the constructing thread as the main thread, so run() must be
// called on that same thread.
NativeWindow::NativeWindow(AssetTable assets, WindowHandlers handlers, CallRunner& runner, bool selfTest)
    : impl_(std::make_unique<Impl>(this, assets, std::move(handlers), runner, selfTest)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
NativeWindow::~NativeWindow() = default;

Status NativeWindow::run() { return impl_->run(); }

void NativeWindow::emitEvent(std::string_view name, const Json& args) {
  // The batch tells whether a delivery has to be scheduled; scheduleFlush() itself ignores the
  // request when a timer is already set or events are stopped.
  if (impl_->events.add(name, args)) impl_->scheduleFlush();
}

void NativeWindow::emitEventText(std::string_view name, const std::string& args) {
  if (impl_->events.addText(name, args)) impl_->scheduleFlush();
}

void NativeWindow::emitEventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
  if (impl_->events.addStream(name, std::move(args))) impl_->scheduleFlush();
}

Result<std::string> NativeWindow::openFile(const FileDialogOptions& options) { return impl_->dialogs.openFile(options); }
Result<std::string> NativeWindow::saveFile(const FileDialogOptions& options) { return impl_->dialogs.saveFile(options); }
Result<std::string> NativeWindow::chooseFolder(const FileDialogOptions& options) {
  return impl_->dialogs.chooseFolder(options);
}
Result<std::string> NativeWindow::messageBox(const MessageBoxOptions& options) {
  return impl_->dialogs.messageBox(options);
}

Status NativeWindow::minimise() {
  return impl_->onWindow([this] { gtk_window_iconify(GTK_WINDOW(impl_->window)); });
}

Status NativeWindow::toggleMaximise() {
  return impl_->onWindow([this] {
    GtkWindow* w = GTK_WINDOW(impl_->window);
    // State and change are handled in one main-thread job, but maximising is a request to the
    // window manager: a second toggle that follows at once may still read the old state.
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
}

Result<bool> NativeWindow::isMaximised() {
  bool maximised = false;
  Status status = impl_->onWindow([&] { maximised = gtk_window_is_maximized(GTK_WINDOW(impl_->window)); });
  // Passes the closed-window error on, so that false keeps meaning "not maximised".
  if (!status) return fail(status.error());
  return maximised;
}

Result<WindowPosition> NativeWindow::position() {
  WindowPosition at;
  Status status = impl_->onWindow([&] { gtk_window_get_position(GTK_WINDOW(impl_->window), &at.x, &at.y); });
  if (!status) return fail(status.error());
  return at;
}

Result<bool> NativeWindow::startMove(int button) { return impl_->startDrag(std::nullopt, button); }

Result<bool> NativeWindow::startResize(WindowEdge edge, int button) { return impl_->startDrag(edge, button); }

Status NativeWindow::quit() {
  // Returns without waiting for the verdict: success means that the request was made, and the
  // before-close handler may still keep the window open.
  impl_->requestClose();
  return ok();
}
