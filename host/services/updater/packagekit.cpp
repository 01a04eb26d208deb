/*
 * Installs a package file through PackageKit from a worker thread. install_package_file makes a
 * private main context and loop, pushes the context as the thread default, opens a private system
 * bus connection on it, then has create_transaction record the transaction path and the unique
 * name of the peer that answered. run_transaction subscribes to that peer's signals, calls
 * SetHints and InstallFiles, and runs the loop until Finished, an owner change, a closed
 * connection or the deadline timer quits it. The callbacks share a stack TransactionState, so
 * every subscription and handler is removed before that state goes out of scope.
 */
#include "services/updater/packagekit.h"

#include <array>
#include <chrono>
#include <memory>

#include <gio/gio.h>

#include "system/glib_ptr.h"

namespace quillet::updater {
namespace {

// kService serves as the bus name, as the manager's interface name, and as the NameOwnerChanged
// argument filter.
constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kServicePath = "/org/freedesktop/PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";

// service_absent is false here: PackageKit was reached, so the caller should not fall back to
// another way of installing.
PackageKitFailure failure(std::string message) { return {false, std::move(message)}; }

// The error's text without GDBus's "GDBus.Error:<name>: " prefix.
std::string error_text(GError* error) {
  // Strips the prefix in place; the message is copied into the std::string before the caller's
  // GErrorPtr frees the error.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// "30 seconds", "15 minutes": how the deadlines read in error texts.
std::string duration_text(std::chrono::milliseconds duration) {
  auto count = duration.count();
  // 900000 gives "15 minutes", 60000 gives "1 minute", 30000 gives "30 seconds", and 1500 falls
  // through to "1500 ms".
  if (count % 60'000 == 0) return std::to_string(count / 60'000) + (count == 60'000 ? " minute" : " minutes");
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " ms";
}

// GDBus takes call timeouts as int milliseconds.
int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

// A failed call's text; a call that ran out of time says which limit it met.
PackageKitFailure call_failure(GError* error, std::chrono::milliseconds limit) {
  // Only a timeout gets the deadline text; any other error passes through with its prefix
  // stripped.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return failure("The package service did not answer within " + duration_text(limit));
  }
  return failure(error_text(error));
}

// What the callbacks of one transaction share with the waiting thread.
struct TransactionState {
  // Quit by every callback that ends the wait. exit_value is set only by Finished; error_details
  // is overwritten by each ErrorCode, so the last one wins.
  GMainLoop* loop = nullptr;
  std::string service_owner;  // the unique name that created the transaction
  std::optional<std::string> error_details;
  std::optional<uint32_t> exit_value;
  bool service_left = false;
  bool timed_out = false;
};

void on_transaction_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GVariant* parameters, gpointer data) {
  auto* state = static_cast<TransactionState*>(data);
  // Types are checked before g_variant_get, which needs the exact signature. "&s" borrows the
  // string, so it is copied into state at once. ErrorCode does not end the wait; Finished does.
  if (g_str_equal(name, "ErrorCode") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 code = 0;
    const gchar* details = nullptr;
    g_variant_get(parameters, "(u&s)", &code, &details);
    state->error_details = details;
  } else if (g_str_equal(name, "Finished") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 exit_value = 0;
    guint32 runtime = 0;
    g_variant_get(parameters, "(uu)", &exit_value, &runtime);
    state->exit_value = exit_value;
    g_main_loop_quit(state->loop);
  }
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  auto* state = static_cast<TransactionState*>(data);
  // NameOwnerChanged carries (name, old owner, new owner). The subscription filters on kService,
  // so any new owner other than the creating unique name, including the empty one when the service
  // vanished, means the transaction's owner is gone.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (state->service_owner != new_owner) {
    state->service_left = true;
    g_main_loop_quit(state->loop);
  }
}

// A private connection that closes sends nothing more, so the wait ends as if the service had
// left.
void on_connection_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* state = static_cast<TransactionState*>(data);
  state->service_left = true;
  g_main_loop_quit(state->loop);
}

// What on_connected hands back to connect_to_system_bus; done guards the loop against quitting
// before the callback has run.
struct Connecting {
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GError* error = nullptr;
  bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* connecting = static_cast<Connecting*>(data);
  // On failure bus stays null and error is set; ownership of both passes to connect_to_system_bus.
  connecting->bus = g_dbus_connection_new_for_address_finish(result, &connecting->error);
  connecting->done = true;
  g_main_loop_quit(connecting->loop);
}

// Does not quit the loop itself: cancelling makes the pending connect finish with an error through
// on_connected.
gboolean cancel_when_due(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// A connection of this call's own: the shared system bus connection would end the whole process
// if the bus went away. Connecting runs on this thread's loop, so that the deadline can cancel a
// bus that accepts the connection and then says nothing.
std::expected<GObjectPtr<GDBusConnection>, PackageKitFailure> connect_to_system_bus(GMainLoop* loop,
                                                                                    std::chrono::milliseconds deadline) {
  GError* raw_error = nullptr;
  // No address means no system bus, reported with service_absent true so the caller can try
  // another way.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error);
  if (!address) {
    GErrorPtr error(raw_error);
    return std::unexpected(PackageKitFailure{true, error_text(error.get())});
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  Connecting connecting{loop};
  g_dbus_connection_new_for_address(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), on_connected, &connecting);
  g_free(address);
  // Attached to this loop's context, so it fires while the loop below runs.
  GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
  g_source_set_callback(timer, cancel_when_due, cancellable.get(), nullptr);
  g_source_attach(timer, g_main_loop_get_context(loop));
  while (!connecting.done) g_main_loop_run(loop);
  // The timer's callback holds a raw pointer to cancellable, so it is destroyed before cancellable
  // is released.
  g_source_destroy(timer);
  g_source_unref(timer);
  if (!connecting.bus) {
    GErrorPtr error(connecting.error);
    // Only the deadline is reported as a plain failure; every other connection error marks the
    // service absent.
    if (g_cancellable_is_cancelled(cancellable.get())) {
      return std::unexpected(failure("The system bus did not answer within " + duration_text(deadline)));
    }
    return std::unexpected(PackageKitFailure{true, error_text(error.get())});
  }
  return GObjectPtr<GDBusConnection>(connecting.bus);
}

struct CreatedTransaction {
  std::string path;
  std::string service_owner;
};

// CreateTransaction, read from the reply itself so that the answering peer's unique name is known
// and only its signals are trusted.
std::expected<CreatedTransaction, PackageKitFailure> create_transaction(GDBusConnection* bus,
                                                                       std::chrono::milliseconds limit) {
  // A message rather than a call helper, so that the reply's sender can be read.
  GObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call(kService, kServicePath, kService, "CreateTransaction"));
  GError* raw_error = nullptr;
  GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, milliseconds(limit), nullptr, nullptr, &raw_error));
  if (!reply) {
    GErrorPtr error(raw_error);
    return std::unexpected(call_failure(error.get(), limit));
  }
  // The error name is read before conversion, which decides between "no PackageKit" and a refusal.
  if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR) {
    std::string name = g_dbus_message_get_error_name(reply.get()) ? g_dbus_message_get_error_name(reply.get()) : "";
    g_dbus_message_to_gerror(reply.get(), &raw_error);
    GErrorPtr error(raw_error);
    return std::unexpected(PackageKitFailure{means_service_absent(name), error_text(error.get())});
  }
  GVariant* body = g_dbus_message_get_body(reply.get());
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
    return std::unexpected(failure("The package service gave an unexpected answer"));
  }
  const gchar* path = nullptr;
  g_variant_get(body, "(&o)", &path);
  // Both strings are borrowed from the reply and copied here before it is freed.
  return CreatedTransaction{path, sender};
}

std::expected<void, PackageKitFailure> call_transaction(GDBusConnection* bus, const CreatedTransaction& transaction,
                                                        const char* method, GVariant* parameters,
                                                        std::chrono::milliseconds limit) {
  GError* raw_error = nullptr;
  // Addressed to the unique name, so a different process taking over the well-known name cannot
  // answer. No reply type is given, so any reply counts as success. A floating parameters variant
  // is consumed; Cancel passes nullptr.
  GVariantPtr reply(g_dbus_connection_call_sync(bus, transaction.service_owner.c_str(), transaction.path.c_str(),
                                               kTransactionInterface, method, parameters, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, milliseconds(limit), nullptr, &raw_error));
  if (!reply) {
    GErrorPtr error(raw_error);
    return std::unexpected(call_failure(error.get(), limit));
  }
  return {};
}

gboolean end_when_due(gpointer data) {
  auto* state = static_cast<TransactionState*>(data);
  state->timed_out = true;
  g_main_loop_quit(state->loop);
  return G_SOURCE_REMOVE;
}

// nullopt on any error, "no owner" included, which the caller treats as the service having left.
std::optional<std::string> current_owner(GDBusConnection* bus, std::chrono::milliseconds limit) {
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kService),
                                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, milliseconds(limit), nullptr,
                                               nullptr));
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

// Starts the installation and runs this thread's loop until the transaction ends.
std::expected<void, PackageKitFailure> run_transaction(GDBusConnection* bus, const CreatedTransaction& transaction,
                                                       const std::filesystem::path& package, GMainLoop* loop,
                                                       const PackageKitDeadlines& deadlines) {
  // Lives on this stack frame; the subscriptions and handler below take its address with no free
  // function.
  TransactionState state{loop, transaction.service_owner, std::nullopt, std::nullopt, false, false};
  // The first receives any signal from the creating owner on the transaction path; the second
  // watches PackageKit's name changing hands.
  std::array<guint, 2> subscriptions{
      g_dbus_connection_signal_subscribe(bus, transaction.service_owner.c_str(), kTransactionInterface, nullptr,
                                         transaction.path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         on_transaction_signal, &state, nullptr),
      g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                         "/org/freedesktop/DBus", kService, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                         &state, nullptr),
  };
  gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_connection_closed), &state);

  // Interactive: polkit may ask the user for authorisation, as it does for a software centre.
  const gchar* hints[] = {"interactive=true", nullptr};
  // A failed SetHints skips InstallFiles; started then carries that failure to the end.
  auto started = call_transaction(bus, transaction, "SetHints", g_variant_new("(^as)", hints), deadlines.call);
  // The file's origin was checked against the update key before it was staged; PackageKit cannot
  // vouch for a local file, so the transaction does not ask for trusted packages only.
  const gchar* files[] = {package.c_str(), nullptr};
  if (started) {
    started = call_transaction(bus, transaction, "InstallFiles", g_variant_new("(t^as)", guint64{0}, files), deadlines.call);
  }
  // The service may have left between creating the transaction and the subscriptions.
  if (started && current_owner(bus, deadlines.call) != transaction.service_owner) state.service_left = true;
  // The wait runs only if both calls succeeded and the owner is unchanged; signals already
  // received are dispatched once the loop runs.
  if (started && !state.service_left) {
    // Measured from here, after InstallFiles, and sets timed_out before quitting.
    GSource* timer = g_timeout_source_new(static_cast<guint>(deadlines.transaction.count()));
    g_source_set_callback(timer, end_when_due, &state, nullptr);
    g_source_attach(timer, g_main_loop_get_context(loop));
    g_main_loop_run(loop);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  // Removed before returning, since the callbacks point at state.
  g_signal_handler_disconnect(bus, closed);
  for (guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(bus, subscription);
  // A transaction that may still be going (a call or the wait ran out of time) is called off, so
  // that nothing installs after the program said it did not.
  if (!state.exit_value && !state.service_left) {
    (void)call_transaction(bus, transaction, "Cancel", nullptr, deadlines.call);
  }
  // A call failure outranks the transaction's outcome, even after Cancel was sent.
  if (!started) return started;
  if (state.timed_out) {
    return std::unexpected(failure("The installation did not finish within " + duration_text(deadlines.transaction) +
                                   " and was cancelled"));
  }
  // A Finished exit value decides the result even if the owner left afterwards.
  if (state.exit_value) return transaction_outcome(*state.exit_value, state.error_details);
  return std::unexpected(failure("The package service stopped before the installation finished"));
}

}  // namespace

// Success ignores any error details. Non-empty details outrank the cancelled text: exit 3 with no
// details reads "The installation was cancelled", and exit 2 without details gets the generic
// text.
std::expected<void, PackageKitFailure> transaction_outcome(uint32_t exit_value,
                                                           const std::optional<std::string>& error_details) {
  if (exit_value == kPackageKitExitSuccess) return {};
  if (error_details && !error_details->empty()) return std::unexpected(failure(*error_details));
  if (exit_value == kPackageKitExitCancelled) return std::unexpected(failure("The installation was cancelled"));
  return std::unexpected(failure("The package service could not install the update"));
}

// The names a bus daemon gives when no one owns kService or it cannot be started.
bool means_service_absent(const std::string& dbus_error_name) {
  return dbus_error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         dbus_error_name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         dbus_error_name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound";
}

std::expected<void, PackageKitFailure> install_package_file(const std::filesystem::path& package,
                                                            const PackageKitDeadlines& deadlines) {
  // Signals are dispatched to the main context that is the thread's default when subscribing.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  std::expected<void, PackageKitFailure> result;
  auto bus = connect_to_system_bus(loop, deadlines.connect);
  if (!bus) {
    result = std::unexpected(bus.error());
  } else {
    auto transaction = create_transaction(bus->get(), deadlines.call);
    result = transaction ? run_transaction(bus->get(), *transaction, package, loop, deadlines)
                         : std::unexpected(transaction.error());
    // Closed only after run_transaction has finished using the connection; the GObjectPtr then
    // drops it.
    g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
  }

  // Torn down in reverse order; the context is popped before its last reference is dropped.
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

}  // namespace quillet::updater
