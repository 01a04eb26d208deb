// The GTK shell against a real X server, WebKitGTK and session bus (run by run_in_session.sh).
#include "shell/gtk/gtk_shell.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_window.h"
#include "tests/shell_contract.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace quillet::shell {
namespace {

using Kind = WindowEvent::Kind;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'";

// A page that reports, through the transport, what it could do.
const std::map<std::string, PageResponse> kSite = {
    {"quillet://localhost/index.html",
     {200,
      {{"Content-Type", "text/html"}, {"Content-Security-Policy", kPolicy}},
      "<!doctype html><html><head><script>window.inlineRan = true;</script>"
      "<script type=\"module\" src=\"/main.js\"></script></head><body>card</body></html>"}},
    {"quillet://localhost/main.js",
     {200,
      {{"Content-Type", "text/javascript"}},
      "const post = (text) => window.webkit.messageHandlers.quillet.postMessage(text);\n"
      "post(`start init=${window.initRan === true} inline=${window.inlineRan === true}`);\n"
      "const answer = await fetch('/data.txt');\n"
      "post(`fetched ${answer.status} ${answer.headers.get('X-Quillet-Test')} ${await answer.text()}`);\n"
      "post(`missing ${(await fetch('/missing')).status}`);\n"}},
    {"quillet://localhost/data.txt", {200, {{"Content-Type", "text/plain"}, {"X-Quillet-Test", "kept"}}, "data"}},
    {"quillet://localhost/leave.html",
     {200, {{"Content-Type", "text/html"}}, "<!doctype html><script src=\"/leave.js\"></script>"}},
    {"quillet://localhost/leave.js",
     {200,
      {{"Content-Type", "text/javascript"}},
      "location.href = 'about:blank';\n"
      "setTimeout(() => window.webkit.messageHandlers.quillet.postMessage(`stayed at ${location.href}`), 1000);"}},
    // A page that waits for the replies to its messages, then tells what they were.
    {"quillet://localhost/replies.html",
     {200, {{"Content-Type", "text/html"}}, "<!doctype html><script src=\"/replies.js\"></script>"}},
    {"quillet://localhost/replies.js",
     {200,
      {{"Content-Type", "text/javascript"}},
      "const post = (text) => window.webkit.messageHandlers.quillet.postMessage(text);\n"
      "const shown = (reply) => (reply === undefined ? 'nothing' : reply);\n"
      "Promise.all([post('reply now'), post('reply later'), post('no reply')]).then((replies) =>\n"
      "  post(`replies: ${replies.map(shown).join(' | ')}`));"}},
    // A page with a frame of its own origin; the frame tries the transport, then tells the page.
    {"quillet://localhost/frames.html",
     {200, {{"Content-Type", "text/html"}}, "<!doctype html><script src=\"/frames.js\"></script><iframe src=\"/inner.html\">"}},
    {"quillet://localhost/frames.js",
     {200,
      {{"Content-Type", "text/javascript"}},
      "window.addEventListener('message', (event) =>\n"
      "  window.webkit.messageHandlers.quillet.postMessage(`top heard: ${event.data}`));"}},
    {"quillet://localhost/inner.html",
     {200, {{"Content-Type", "text/html"}}, "<!doctype html><script src=\"/inner.js\"></script>"}},
    {"quillet://localhost/inner.js",
     {200,
      {{"Content-Type", "text/javascript"}},
      "let reached = 'no transport';\n"
      "try { window.webkit.messageHandlers.quillet.postMessage('from the frame'); reached = 'posted'; } catch (e) {}\n"
      "parent.postMessage(reached, '*');"}},
};

PageResponse serve_site(const std::string& url) {
  const auto found = kSite.find(url);
  if (found == kSite.end()) return {404, {{"Content-Type", "text/plain"}}, "not found"};
  return found->second;
}

using contract::card_definition;

// Each test gets a fresh shell whose handlers record every page message, with its origin flag, and
// every window event kind. They then forward each one to the test's optional on_message_ and
// on_event_ hooks, which drive the test and end the loop.
class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_gtk_shell();
    ASSERT_TRUE(made.has_value()) << made.error();
    shell_ = std::move(*made);
    shell_->set_handlers({
        .on_page_message =
            [this](Window& window, bool from_page_origin, const std::string& text, PageReply reply) {
              messages_.push_back({from_page_origin, text});
              // The reply is parked in reply_ so on_message_ can answer through it at once or move
              // it away to answer later.
              reply_ = std::move(reply);
              if (on_message_) on_message_(window, text);
              reply_ = PageReply();  // unless a test took it, the message is replied to with nothing
            },
        .on_window_event =
            [this](Window& window, const WindowEvent& event) {
              // Event kinds from all windows go into one list, in arrival order.
              events_.push_back(event.kind);
              if (on_event_) on_event_(window, event.kind);
            },
    });
    // Every window gets the same content: pages come from serve_site under the quillet scheme. The
    // init script runs before page scripts and gives the page a receive function that echoes back
    // whatever the host passes in. It posts 'left' if it ever runs in an about: document.
    content_ = {
        .scheme = "quillet",
        .serve = serve_site,
        .init_scripts =
            {"window.initRan = true;\n"
             "window.__quilletReceive = (message) =>\n"
             "  window.webkit.messageHandlers.quillet.postMessage('received ' + JSON.stringify(message));\n"
             "if (location.protocol === 'about:') window.webkit.messageHandlers.quillet.postMessage('left');"},
        .data_directory = (std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "gtk-shell-test").string(),
    };
  }

  // Runs the loop with a time limit; the test's handlers end it.
  int run(const std::function<void()>& on_ready) {
    // A 30-second watchdog: if no handler ends the loop, it records a failure and exits with 99,
    // so a stuck test fails instead of hanging.
    const guint limit = g_timeout_add_seconds(
        30,
        [](gpointer self) {
          ADD_FAILURE() << "the loop did not end in time";
          static_cast<GtkShellTest*>(self)->shell_->request_exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    // on_ready runs once the loop is up. run returns the code passed to request_exit, or 0 when
    // the last window closes or a termination signal arrives.
    const int code = shell_->run(on_ready);
    // Removing the watchdog after a normal end keeps it from firing during a later run of the same
    // fixture, as in the signal test.
    g_source_remove(limit);
    return code;
  }

  // Opens a window from a definition, by default the shared contract's card, with the fixture's
  // content.
  Window& open_card(const WindowDefinition& definition = card_definition()) {
    auto window = shell_->create_window(definition, content_);
    EXPECT_TRUE(window.has_value()) << window.error();
    return **window;
  }

  // Searches every event recorded so far, from any window.
  bool has_event(Kind kind) const { return std::find(events_.begin(), events_.end(), kind) != events_.end(); }

  std::unique_ptr<Shell> shell_;
  WebContent content_;
  // Each page message as a pair of whether it came from the page origin and its text, in arrival
  // order.
  std::vector<std::pair<bool, std::string>> messages_;
  std::vector<Kind> events_;
  std::function<void(Window&, const std::string&)> on_message_;
  PageReply reply_;  // the way back for the message on_message_ is given
  std::function<void(Window&, Kind)> on_event_;
};

TEST(GtkShellHelpers, OriginPrefixOfThePageAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quillet://localhost/index.html", "quillet://localhost/"},
      {"quillet://localhost", "quillet://localhost/"},
      {"quillet://localhost?x#y", "quillet://localhost/"},
      {"quillet:///index.html", ""},
      {"index.html", ""},
      {"://localhost/", ""},
  };
  for (const auto& [url, prefix] : cases) EXPECT_EQ(origin_prefix(url), prefix) << url;
}

TEST(GtkShellHelpers, IndicatorPathReplacesWhatDBusForbids) {
  // D-Bus object path elements allow only letters, digits and underscores, so the hyphen in the
  // tray id becomes an underscore.
  EXPECT_EQ(gtk::indicator_object_path("main-tray"), "/org/ayatana/NotificationItem/main_tray");
}

TEST_F(GtkShellTest, ServesThePageWithItsHeadersAndCarriesMessagesBothWays) {
  // The page's own messages drive the exchange. After the 404 report, the host calls the page's
  // receive function, and the page's echo of it ends the loop with 7, which run returns.
  on_message_ = [this](Window& window, const std::string& text) {
    if (text.starts_with("missing")) window.evaluate_script(R"(window.__quilletReceive({"id": 1, "ok": true}))");
    if (text.starts_with("received")) shell_->request_exit(7);
  };
  EXPECT_EQ(run([this] { open_card(); }), 7);

  const std::vector<std::pair<bool, std::string>> expected = {
      // The init script ran first; the policy header kept the inline script out.
      {true, "start init=true inline=false"},
      {true, "fetched 200 kept data"},
      {true, "missing 404"},
      {true, R"(received {"id":1,"ok":true})"},
  };
  EXPECT_EQ(messages_, expected);
}

// Three messages are answered in three ways: the first at once, the second held and answered while
// the third is handled, the third not at all. The page shows undefined as "nothing".
TEST_F(GtkShellTest, RepliesReachThePageAsTheValuesItsMessagesResolveTo) {
  PageReply later;
  on_message_ = [&](Window&, const std::string& text) {
    if (text == "reply now") EXPECT_TRUE(reply_.send(R"({"id":1,"text":"é ✓ \u2028"})"));
    if (text == "reply later") later = std::move(reply_);
    if (text == "no reply") EXPECT_TRUE(later.send(R"("after the next message")"));
    if (text.starts_with("replies")) shell_->request_exit(0);
  };
  // A default PageReply belongs to no message, so send reports false.
  EXPECT_FALSE(later.send("sent nowhere"));
  EXPECT_EQ(run([this] { open_card(card_definition("replies.html")); }), 0);
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "reply now"},
      {true, "reply later"},
      {true, "no reply"},
      {true, R"(replies: {"id":1,"text":"é ✓ \u2028"} | "after the next message" | nothing)"},
  };
  EXPECT_EQ(messages_, expected);
}

TEST_F(GtkShellTest, ThePageCannotLeaveItsOrigin) {
  // The timer in leave.js posts one second after the navigation attempt. That message ends the
  // loop and shows where the page still is.
  on_message_ = [this](Window&, const std::string& text) {
    if (text.starts_with("stayed")) shell_->request_exit(0);
  };
  EXPECT_EQ(run([this] { open_card(card_definition("leave.html")); }), 0);
  // The navigation was refused, and no script ran in another document.
  const std::vector<std::pair<bool, std::string>> expected = {{true, "stayed at quillet://localhost/leave.html"}};
  EXPECT_EQ(messages_, expected);
}

TEST_F(GtkShellTest, AFrameInsideThePageFindsNoTransport) {
  // inner.js tells the top page whether its transport call threw, and the top page relays that
  // answer, which ends the loop.
  on_message_ = [this](Window&, const std::string& text) {
    if (text.starts_with("top heard")) shell_->request_exit(0);
  };
  EXPECT_EQ(run([this] { open_card(card_definition("frames.html")); }), 0);
  // Even a frame of the page's own origin cannot post: only the top document can.
  const std::vector<std::pair<bool, std::string>> expected = {{true, "top heard: no transport"}};
  EXPECT_EQ(messages_, expected);
}

// Soon after a request, as the X server and GTK take it in: the loop runs meanwhile.
bool eventually(const std::function<bool()>& condition) {
  // Polls the condition for up to five seconds. Between checks it runs one pending main-loop
  // event, sleeping 5 ms only when none was pending, so X and GTK events are handled while it
  // waits.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!condition()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

TEST_F(GtkShellTest, KeepsTheShellContractInPhysicalPixels) {
  bool closed_checked = false;
  // Once the page has started, the test checks the position and the monitor, runs the shared
  // contract steps with eventually as their wait, and then closes the window.
  on_message_ = [&](Window& window, const std::string& text) {
    if (!text.starts_with("start")) return;
    // Centred on the 1920 x 1080 screen, which has no panels.
    const auto state = window.state();
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->outer_position, (PhysicalPosition{785, 402}));
    ASSERT_TRUE(state->monitor.has_value());
    EXPECT_EQ(state->monitor->work_area_size, (PhysicalSize{1920, 1080}));

    // The steps move and resize the window, which must have raised Moved and Resized by the time
    // they finish.
    contract::run_steps(window, eventually);
    EXPECT_TRUE(has_event(Kind::Resized));
    EXPECT_TRUE(has_event(Kind::Moved));
    ASSERT_TRUE(window.close());
  };
  // The closed-window checks run when Destroyed arrives, while the handler still holds a Window
  // reference. closed_checked proves they ran.
  on_event_ = [&](Window& window, Kind kind) {
    if (kind != Kind::Destroyed) return;
    contract::check_closed(window);
    closed_checked = true;
  };
  // Closing the only window ends the loop with 0.
  EXPECT_EQ(run([this] { open_card(); }), 0);
  EXPECT_TRUE(closed_checked);
  // The test screen has a single monitor.
  EXPECT_EQ(shell_->monitors().size(), 1u);
}

TEST_F(GtkShellTest, ClosingTheLastWindowEndsTheLoopWithZero) {
  on_message_ = [this](Window& window, const std::string& text) {
    if (text.starts_with("start")) {
      // The first page message closes the window at once.
      ASSERT_TRUE(window.close());
    }
  };
  EXPECT_EQ(run([this] { open_card(); }), 0);
  // CloseRequested must come first and Destroyed somewhere after it. The label is then free, and
  // the loop ended with 0 because no window was left.
  const auto close_requested = std::find(events_.begin(), events_.end(), Kind::CloseRequested);
  ASSERT_NE(close_requested, events_.end());
  EXPECT_NE(std::find(close_requested, events_.end(), Kind::Destroyed), events_.end());
  EXPECT_EQ(shell_->find_window("main"), nullptr);
}

TEST_F(GtkShellTest, TerminationSignalsEndTheLoopLikeQuit) {
  // Each signal gets a window with its own label, because the earlier run's window is still open.
  // The signal is raised inside on_ready on the loop thread and ends run with 0, while the window
  // stays open as checked below.
  for (const int signal : {SIGTERM, SIGINT}) {
    auto definition = card_definition();
    definition.label = "card-" + std::to_string(signal);
    EXPECT_EQ(run([&] {
                open_card(definition);
                std::raise(signal);
              }),
              0)
        << "signal " << signal;
    EXPECT_NE(shell_->find_window(definition.label), nullptr);
  }
}

// Tasks posted from another thread must run on the loop thread in posting order. The last of the
// 200 ends the loop.
TEST_F(GtkShellTest, PostedTasksRunOnTheLoopThreadInOrder) {
  std::vector<int> order;
  const auto loop_thread = std::this_thread::get_id();
  bool all_on_loop_thread = true;
  const int count = 200;
  run([&] {
    // The detached thread only calls post. Everything the tasks touch is read and written on the
    // loop thread.
    std::thread([&] {
      for (int task = 0; task < count; ++task) {
        shell_->post([&, task] {
          all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
          order.push_back(task);
          if (task == count - 1) shell_->request_exit(0);
        });
      }
    }).detach();
  });
  // Every task ran before the loop ended, since only the last one requests the exit.
  ASSERT_EQ(order.size(), static_cast<size_t>(count));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(all_on_loop_thread);
}

TEST_F(GtkShellTest, RefusesBadRequestsWithoutHarm) {
  // Each bad request returns an error text and leaves the existing card usable: a duplicate label,
  // an address origin_prefix cannot read, and a tray id that was never created.
  run([this] {
    Window& card = open_card();
    EXPECT_EQ(shell_->create_window(card_definition(), content_).error(),
              "a window with the label `main` already exists");
    auto odd_address = card_definition();
    odd_address.label = "other";
    odd_address.url = "index.html";
    EXPECT_EQ(shell_->create_window(odd_address, content_).error(), "invalid page address: index.html");
    EXPECT_EQ(shell_->set_tray_icon("nowhere", RgbaImage{std::vector<uint8_t>(4, 255), 1, 1}).error(),
              "no tray icon with the id `nowhere`");
    EXPECT_TRUE(card.state().has_value());
    shell_->request_exit(0);
  });
}

// The id of the menu item with this label in a printed GetLayout answer, as
// "<(5, {'label': <'Quit'>}, @av [])>".
int item_id(const std::string& layout, const std::string& label) {
  // Finds the label's entry, then the nearest "<(" before it; -1 if the label is absent.
  const auto at = layout.find("{'label': <'" + label + "'>");
  if (at == std::string::npos) return -1;
  const auto start = layout.rfind("<(", at);
  // std::stoi reads the digits right after "<(" and stops at the comma.
  return std::stoi(layout.substr(start + 2));
}

// The tray as a tray host sees it: calls on the session bus from another connection.
// A session bus connection apart from the program's, as another process on the bus has.
GDBusConnection* connection_of_its_own() {
  // The connection is opened from the session bus address with the client-authentication and
  // message-bus flags, so it registers with the bus and gets a unique name apart from the
  // program's shared connection.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  EXPECT_NE(connection, nullptr);
  return connection;
}

class TrayOnTheBus {
 public:
  TrayOnTheBus() {
    GError* error = nullptr;
    // The program's shared session connection supplies the unique name the calls are addressed to.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(own, nullptr);
    // The name is copied into a std::string before the reference from g_bus_get_sync is dropped.
    name_ = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
    host_ = connection_of_its_own();
  }
  ~TrayOnTheBus() { g_object_unref(host_); }

  // Blocks: call from a thread other than the loop's.
  std::string call(const std::string& path, const char* interface, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    // Waits up to 5000 ms for the reply. A failed call yields its message prefixed with "error: ",
    // which the tray test uses to decide to retry.
    GVariant* reply = g_dbus_connection_call_sync(host_, name_.c_str(), path.c_str(), interface, method, arguments,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      return "error: " + message;
    }
    // The reply is printed as GVariant text without type annotations, for plain string matching.
    char* text = g_variant_print(reply, FALSE);
    std::string printed = text;
    g_free(text);
    g_variant_unref(reply);
    return printed;
  }

 private:
  std::string name_;
  GDBusConnection* host_ = nullptr;
};

// A thread acts as the tray host: it fetches the menu layout, clicks Quit by its id and sends
// SecondaryActivate. It then posts the tray's removal and the exit to the loop. The test finally
// checks the picture files the tray leaves in the runtime folder.
TEST_F(GtkShellTest, TrayMenuAndActivationReachTheProgramThroughTheBus) {
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> icon_events;
  std::string layout;
  std::vector<std::string> pictures_while_running;
  const std::string path = gtk::indicator_object_path("main-tray");
  const auto pictures = [] {
    std::vector<std::string> names;
    // Collects the names of all .png files anywhere under XDG_RUNTIME_DIR.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
      if (entry.path().extension() == ".png") names.push_back(entry.path().filename());
    }
    return names;
  };
  run([&] {
    const RgbaImage red{{255, 0, 0, 255}, 1, 1};
    ASSERT_TRUE(shell_->create_tray({
        .id = "main-tray",
        .icon = red,
        .menu = {{"show", "Show / Hide"}, {"quit", "Quit"}},
        .on_menu_item = [&](const std::string& id) { chosen.push_back(id); },
        .on_icon_event = [&](const TrayIconEvent& event) { icon_events.push_back(event); },
    }));
    // Replacing the icon writes a new picture, numbered 2, and removes the first, as the check
    // after the loop shows.
    ASSERT_TRUE(shell_->set_tray_icon("main-tray", RgbaImage{{0, 0, 255, 255}, 1, 1}));
    pictures_while_running = pictures();
    // The bus calls block until the program answers, and the program answers from the loop, so
    // they must run off the loop thread.
    std::thread([&, path] {
      TrayOnTheBus host;
      // The indicator exports its objects once its own bus connection is ready, which a tray
      // host learns from its registration; here the test asks until they are there.
      for (int attempt = 0; attempt < 100; ++attempt) {
        layout =
            host.call(path + "/Menu", "com.canonical.dbusmenu", "GetLayout", g_variant_new_parsed("(0, -1, @as [])"));
        if (!layout.starts_with("error")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Clicking Quit by the id read from the layout reaches on_menu_item with "quit".
      host.call(path + "/Menu", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", item_id(layout, "Quit"), "clicked", g_variant_new_string(""), 0u));
      // SecondaryActivate at 0, 0 reaches on_icon_event as a middle-button double click, as
      // checked below.
      host.call(path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new_parsed("(0, 0)"));
      // Removal and exit are posted so they run on the loop thread after the bus calls have
      // returned.
      shell_->post([&] {
        shell_->remove_tray("main-tray");
        shell_->request_exit(0);
      });
    }).detach();
  });
  EXPECT_NE(layout.find("'Show / Hide'"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'Quit'"), std::string::npos) << layout;
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  ASSERT_EQ(icon_events.size(), 1u);
  EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::DoubleClick);
  EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Middle);
  // A fresh picture replaced the first; none is left once the tray is gone.
  EXPECT_EQ(pictures_while_running, std::vector<std::string>{"main-tray-2.png"});
  EXPECT_FALSE(shell_->has_tray("main-tray"));
  // Removing the only tray deletes its picture as well.
  EXPECT_TRUE(pictures().empty());
  // With the last tray gone, so is the folder of the pictures.
  for (const auto& entry : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("quillet-tray-")) << entry.path();
  }
}


// A tray host that is there but refuses every icon, as the library sees one that never got its
// registration: on a connection of its own, it owns the watcher's name and notes the object path
// of each registration before refusing it.
class RefusingTrayHost {
 public:
  // Registers the watcher object on a separate connection, then takes the watcher's well-known
  // name, so the program's indicator finds a host present.
  RefusingTrayHost() {
    bus_ = connection_of_its_own();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "</interface></node>",
        nullptr);
    // Static, because GDBus keeps using the vtable for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const char* service = nullptr;
          // Records the service argument, an object path as the expected list shows, then answers
          // every registration with a Failed error.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<RefusingTrayHost*>(data)->registrations.push_back(service);
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
          const std::string name = property;
          // Claims that a host is registered, so the library goes on to register its items. The
          // other properties get a version of 0 and an empty item list.
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  // Undone in reverse order: the name is released, then the object removed, then the connection
  // dropped.
  ~RefusingTrayHost() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

  std::vector<std::string> registrations;  // main thread

 private:
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST_F(GtkShellTest, AnIconTheTrayHostDoesNotTakeIsOfferedAgainUnderNewPathsThreeTimesAtMost) {
  // Made before the loop runs, so it already owns the watcher's name when the first indicator
  // looks for a host.
  RefusingTrayHost host;
  run([&] {
    ASSERT_TRUE(shell_->create_tray({.id = "main-tray", .icon = RgbaImage{{255, 0, 0, 255}, 1, 1}}));
    // Offers come 5 s apart; a fourth would come at 15 s.
    g_timeout_add(13'000, [](gpointer shell) {
      static_cast<Shell*>(shell)->request_exit(0);
      return G_SOURCE_REMOVE;
    }, shell_.get());
  });
  // The first indicator may lose the library's race and never register; the later ones do.
  std::vector<std::string> later(host.registrations.begin(), host.registrations.end());
  // std::erase drops every entry equal to the unnumbered path, leaving only the paths with a
  // suffix.
  std::erase(later, "/org/ayatana/NotificationItem/main_tray");
  EXPECT_EQ(later, (std::vector<std::string>{"/org/ayatana/NotificationItem/main_tray_2",
                                             "/org/ayatana/NotificationItem/main_tray_3"}));
  // Attempt 2 is named with the suffix _3, the last path expected above.
  EXPECT_EQ(gtk::indicator_object_path(gtk::indicator_id("main-tray", 2)), "/org/ayatana/NotificationItem/main_tray_3");
}


// Makes GDK believe that a window manager runs and offers hint, though nothing carries a request
// out: a window manager that ignores what it is asked. Undone when the returned guard goes.
std::shared_ptr<void> pretend_a_window_manager_offering(const char* hint) {
  // Sets _NET_SUPPORTING_WM_CHECK on the root and on a hidden 1 x 1 window, both pointing to that
  // window, which is how EWMH window managers announce themselves. It lists _NET_WM_STATE and the
  // given hint in _NET_SUPPORTED.
  Display* display = gdk_x11_get_default_xdisplay();
  const ::Window root = DefaultRootWindow(display);
  ::Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom check_atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported_atom = XInternAtom(display, "_NET_SUPPORTED", False);
  for (const ::Window window : {root, check}) {
    XChangeProperty(display, window, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
  }
  Atom supported[] = {XInternAtom(display, "_NET_WM_STATE", False), XInternAtom(display, hint, False)};
  XChangeProperty(display, root, supported_atom, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 2);
  // XSync makes sure the server has the properties before GDK reads them.
  XSync(display, False);
  // The guard holds no pointer. Its deleter removes both root properties and the check window when
  // the last copy goes.
  return std::shared_ptr<void>(nullptr, [=](void*) {
    XDeleteProperty(display, root, check_atom);
    XDeleteProperty(display, root, supported_atom);
    XDestroyWindow(display, check);
    XSync(display, False);
  });
}

// The always-on-bottom change is never carried out, so callbacks queued with when_settled wait for
// the settle bound and then run in order. A callback queued with nothing outstanding still runs,
// and one left waiting when the window closes never runs.
TEST_F(GtkShellTest, CallsWaitForTheWindowManagerInOrderButNoLongerThanTheBound) {
  std::shared_ptr<void> window_manager;
  bool at_once = false;
  gint64 asked = 0;
  std::vector<std::pair<std::string, gint64>> ran;  // what ran, how long after the request
  // Records each callback with the microseconds elapsed since the unanswered request.
  const auto record = [&](std::string what) { ran.emplace_back(std::move(what), g_get_monotonic_time() - asked); };
  on_message_ = [&](Window& window, const std::string& text) {
    if (!text.starts_with("start")) return;
    window.when_settled([&] {
      window.when_settled([&] { at_once = true; });
      // The card stays below from the start; asked to stop, nobody answers.
      ASSERT_TRUE(window.set_always_on_bottom(false));
      // Timing starts right after the request that nobody will answer.
      asked = g_get_monotonic_time();
      window.when_settled([&] { record("first"); });
      window.when_settled([&] {
        record("second");
        // Asked again, still unanswered, and closed while a call waits: the call goes with the window.
        ASSERT_TRUE(window.set_always_on_bottom(false));
        window.when_settled([&] { record("after the window closed"); });
        ASSERT_TRUE(window.close());
      });
    });
  };
  EXPECT_EQ(run([&] {
              // The fake window manager is in place before the card opens and stays until the
              // guard is dropped at the test's end.
              window_manager = pretend_a_window_manager_offering("_NET_WM_STATE_BELOW");
              open_card();
            }),
            0);
  EXPECT_TRUE(at_once) << "nothing was outstanding";
  // Only two entries: the callback queued just before close never ran.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].first, "first");
  EXPECT_EQ(ran[1].first, "second");
  // The first callback must have waited at least nine tenths of kSettleBoundMilliseconds;
  // multiplying by 1000 turns milliseconds into the microseconds that ran records.
  EXPECT_GE(ran[0].second, kSettleBoundMilliseconds * 1000 * 9 / 10) << "the calls waited for the window manager";
}

}  // namespace
}  // namespace quillet::shell
