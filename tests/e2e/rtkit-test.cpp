// The request for real-time scheduling through RealtimeKit, against a stand-in for the service
// on a private message bus: what is asked for, the limit set first, and a bus without it.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "backends/realtime_scheduling.h"

using namespace ks;

namespace {

// A private dbus-daemon, made the "system bus" of this process.
class PrivateBus {
  public:
    PrivateBus() {
        int fds[2];
        // If the pipe fails, no daemon is started and address stays empty, which the tests assert
        // against.
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon's standard output becomes the pipe, so --print-address=1 writes the bus
            // address into it.
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--print-address=1", static_cast<char*>(nullptr));
            // Reached only if exec fails; _exit leaves the child without running the parent's
            // destructors or flushing its buffers.
            _exit(127);
        }
        // The parent closes its write end, so the read meets end of file if the daemon exits
        // without printing. The same happens if fork fails, and then the address stays empty.
        close(fds[1]);
        char buf[512];
        std::string line;
        ssize_t n;
        // Reads until the first newline arrives or the pipe reaches end of file.
        while (line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
            line.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        address = line.substr(0, line.find('\n'));
        // Connections this process makes to the system bus now go to this daemon.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            // Stops and reaps the daemon, then clears the variable so later code does not reach a
            // bus that is gone.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::string address;

  private:
    pid_t pid_ = -1;
};

// Answers as RealtimeKit does: its two limits as properties, and MakeThreadRealtime, whose
// arguments it keeps (without changing any thread).
class FakeRtkit {
  public:
    explicit FakeRtkit(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        c_ = dbus_connection_open_private(address.c_str(), &err);
        // If the connection or registration fails, no name is taken and no thread serves, so every
        // call to the service goes unanswered.
        if (c_ == nullptr || !dbus_bus_register(c_, &err)) return;
        dbus_bus_request_name(c_, "org.freedesktop.RealtimeKit1", 0, &err);
        dbus_error_free(&err);
        // Replies come from this thread, while the test thread blocks in its call to
        // rtkit_realtime.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRtkit() {
        // The 50 ms read timeout in serve bounds how long the join waits after quit_ is set.
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        if (c_ != nullptr) {
            dbus_connection_close(c_);
            dbus_connection_unref(c_);
        }
    }
    std::atomic<uint64_t> thread{0};
    std::atomic<uint32_t> priority{0};
    std::atomic<int> calls{0};

  private:
    void serve() {
        // Stops on quit_ or when read_write reports the connection closed, answering each queued
        // message in turn.
        while (!quit_ && dbus_connection_read_write(c_, 50)) {
            while (DBusMessage* m = dbus_connection_pop_message(c_)) {
                answer(m);
                dbus_message_unref(m);
            }
        }
    }
    void answer(DBusMessage* m) {
        DBusMessage* r = nullptr;
        if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char *interface = nullptr, *name = nullptr;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                  DBUS_TYPE_INVALID);
            r = dbus_message_new_method_return(m);
            DBusMessageIter it, v;
            dbus_message_iter_init_append(r, &it);
            // MaxRealtimePriority answers 15 as an int32. Any other property name gets the int64
            // 150000, which the test then expects as the RTTIME hard limit.
            if (std::string(name) == "MaxRealtimePriority") {
                dbus_int32_t x = 15;
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &v);
                dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &x);
            } else {
                dbus_int64_t x = 150000;
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &v);
                dbus_message_iter_append_basic(&v, DBUS_TYPE_INT64, &x);
            }
            dbus_message_iter_close_container(&it, &v);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1",
                                               "MakeThreadRealtime")) {
            dbus_uint64_t t = 0;
            dbus_uint32_t p = 0;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &t, DBUS_TYPE_UINT32, &p,
                                  DBUS_TYPE_INVALID);
            // Keeps the last thread id and priority asked for; calls counts every request.
            thread = t;
            priority = p;
            ++calls;
            r = dbus_message_new_method_return(m);
        }
        // Messages that match neither method get no reply.
        if (r != nullptr) {
            dbus_connection_send(c_, r, nullptr);
            dbus_message_unref(r);
        }
    }

    DBusConnection* c_ = nullptr;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace

TEST(Rtkit, AsksForThisThreadAtTheAllowedPriorityWithTheCpuTimeLimited) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    FakeRtkit service(bus.address);
    std::string why;
    // gettid is passed, so the service must receive this thread's kernel id, and the priority
    // asked for is 10, within the maximum of 15.
    EXPECT_TRUE(rtkit_realtime(gettid(), 10, &why)) << why;
    EXPECT_EQ(service.thread.load(), static_cast<uint64_t>(gettid()));
    EXPECT_EQ(service.priority.load(), 10u);
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rl), 0);
    // The CPU-time limit is set as the hard RLIMIT_RTTIME from the value the service reported.
    EXPECT_EQ(rl.rlim_max, 150000u);
    // Above the service's highest priority: its highest.
    EXPECT_TRUE(rtkit_realtime(gettid(), 50, &why)) << why;
    EXPECT_EQ(service.priority.load(), 15u);
}

TEST(Rtkit, ABusWithoutTheServiceOrNoBusIsARefusal) {
    std::string why;
    {
        PrivateBus bus;
        ASSERT_FALSE(bus.address.empty());
        // The bus runs but no one owns the RealtimeKit name, so the call must fail and give a
        // reason.
        EXPECT_FALSE(rtkit_realtime(gettid(), 10, &why));
        EXPECT_FALSE(why.empty());
    }
    // The bus has ended, and its destructor cleared the variable; this path reaches no bus at all,
    // which must also fail with a reason.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    why.clear();
    EXPECT_FALSE(rtkit_realtime(gettid(), 10, &why));
    EXPECT_FALSE(why.empty());
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
