// Real-time scheduling for one thread through RealtimeKit, the system service through which
// desktop sound servers get it, over D-Bus. Linux only.
#pragma once

#include <sys/types.h>

#include <string>

namespace ks {

// Asks RealtimeKit to run thread `tid` (a kernel thread id of this process) with round-robin
// real-time scheduling at `priority`, or at the highest priority the service allows if that is
// lower. Limits the process's real-time CPU time as the service demands first. True when
// granted; otherwise `why` (if given) says why not. Waits at most about a second for the bus.
bool rtkit_realtime(pid_t tid, int priority, std::string* why = nullptr);

}  // namespace ks
