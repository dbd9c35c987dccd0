/*
 * Asks RealtimeKit over the system D-Bus for real-time scheduling of one thread; a build without
 * D-Bus only reports that it cannot. The D-Bus path opens a private system-bus connection and
 * reads the service's MaxRealtimePriority and RTTimeUSecMax properties through the standard
 * Properties interface. It lowers the process's RLIMIT_RTTIME to the latter, then calls
 * MakeThreadRealtime with the thread id and the clamped priority. The connection is closed and
 * released before returning, so each call stands on its own.
 */
#include "backends/realtime_scheduling.h"

#ifdef KLANGSIEB_WITH_DBUS

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace ks {

namespace {

constexpr const char* service = "org.freedesktop.RealtimeKit1";
constexpr const char* path = "/org/freedesktop/RealtimeKit1";
// Each blocking call is bounded by this: the two property reads and the request each wait up to
// it.
constexpr int timeout_ms = 1000;

// Reads an integer property of the service; false when it has none or is not there.
bool property(DBusConnection* c, const char* name, int64_t& value) {
    DBusMessage* m =
        dbus_message_new_method_call(service, path, "org.freedesktop.DBus.Properties", "Get");
    if (m == nullptr) return false;
    // Properties.Get takes the interface name and then the property name; here the interface is
    // the same string as the service name.
    const char* interface = service;
    dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, timeout_ms, &err);
    dbus_message_unref(m);
    // The error is dropped unread: a failed read only leaves the caller's value as it was.
    dbus_error_free(&err);
    if (r == nullptr) return false;
    bool ok = false;
    DBusMessageIter it, v;
    // Get answers with one variant; only a signed 32- or 64-bit integer inside it is taken, and
    // any other type leaves value untouched and returns false.
    if (dbus_message_iter_init(r, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &v);
        const int t = dbus_message_iter_get_arg_type(&v);
        if (t == DBUS_TYPE_INT32) {
            dbus_int32_t x;
            dbus_message_iter_get_basic(&v, &x);
            value = x;
            ok = true;
        } else if (t == DBUS_TYPE_INT64) {
            dbus_int64_t x;
            dbus_message_iter_get_basic(&v, &x);
            value = x;
            ok = true;
        }
    }
    dbus_message_unref(r);
    return ok;
}

}  // namespace

bool rtkit_realtime(pid_t tid, int priority, std::string* why) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection, not the shared one, so closing it at the end affects no other user of
    // the system bus in this process.
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (c == nullptr) {
        if (why != nullptr) *why = err.message != nullptr ? err.message : "no system bus";
        dbus_error_free(&err);
        return false;
    }
    // Connections made by the bus helpers exit the process on disconnect by default; this turns
    // that off.
    dbus_connection_set_exit_on_disconnect(c, FALSE);

    // The service grants real-time only to a process whose real-time CPU time is limited, so
    // that a runaway thread cannot take the machine.
    int64_t max_priority = priority, rttime = 200000;
    // When a property cannot be read its default stays: the requested priority as the ceiling and
    // 200000 µs of real-time CPU time.
    property(c, "MaxRealtimePriority", max_priority);
    property(c, "RTTimeUSecMax", rttime);
    rlimit rl{};
    // The limit is only lowered: with RTTimeUSecMax 200000 and an unlimited hard limit both limits
    // become 200000, while a hard limit of 100000 is left as it is.
    if (getrlimit(RLIMIT_RTTIME, &rl) == 0 &&
        (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(rttime))) {
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(rttime);
        setrlimit(RLIMIT_RTTIME, &rl);
    }

    bool granted = false;
    DBusMessage* m = dbus_message_new_method_call(service, path, service, "MakeThreadRealtime");
    if (m != nullptr) {
        dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
        // The priority is clamped to 1..MaxRealtimePriority: asking for 99 with a ceiling of 20
        // sends 20, asking for 0 sends 1.
        dbus_uint32_t allowed = static_cast<dbus_uint32_t>(
            std::max<int64_t>(1, std::min<int64_t>(priority, max_priority)));
        dbus_message_append_args(m, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &allowed,
                                 DBUS_TYPE_INVALID);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, timeout_ms, &err);
        dbus_message_unref(m);
        if (r != nullptr) {
            // An error reply also arrives as a message, so only a method return counts as granted;
            // an error reply leaves why unset.
            granted = dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            dbus_message_unref(r);
        } else if (why != nullptr) {
            *why = err.message != nullptr ? err.message : "no answer";
        }
    }
    dbus_error_free(&err);
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return granted;
}

}  // namespace ks

#else

namespace ks {

// Without D-Bus the service cannot be reached, so every request fails.
bool rtkit_realtime(pid_t, int, std::string* why) {
    if (why != nullptr) *why = "built without D-Bus";
    return false;
}

}  // namespace ks

#endif
