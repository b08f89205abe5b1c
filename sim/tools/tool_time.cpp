// reboot and sleep: the tools that deal with device time.

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "device_time.h"
#include "file_util.h"
#include "state_dir.h"
#include "tools.h"

namespace devsim {
namespace {

int64_t BootNs() {
    const auto text = ReadFile(kBootStampPath);
    return text ? std::strtoll(text->c_str(), nullptr, 10) : MonotonicNs();
}

double SleepScale() {
    const auto conf = ReadFile(StateFile("device.conf"));
    const std::string v = DeviceConf::Parse(conf.value_or("")).Get("sleep_scale", "1");
    char* end = nullptr;
    const double scale = std::strtod(v.c_str(), &end);
    return end == v.c_str() || !(scale >= 0) ? 1.0 : scale;
}

// "1", "0.5", "2m": seconds, with the suffixes s, m, h and d.
bool ParseInterval(const std::string& text, double* seconds) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(v >= 0)) return false;
    const std::string suffix = end;
    double unit = 1;
    if (suffix == "m") {
        unit = 60;
    } else if (suffix == "h") {
        unit = 3600;
    } else if (suffix == "d") {
        unit = 86400;
    } else if (!suffix.empty() && suffix != "s") {
        return false;
    }
    *seconds = v * unit;
    return true;
}

}  // namespace

// Records a "reboot-call" event; the device goes on until its command ends.
int ToolReboot(ToolCall& call) {
    try {
        const VClock vclock(StateFile("vclock"));
        AppendEvent(StateFile("events"), TimeSince(BootNs(), vclock), "reboot-call");
    } catch (const std::exception& e) {
        return Fail(call, e.what());
    }
    return 0;
}

// sleep INTERVAL...: scaled by the device's sleep_scale; the part a scale
// below 1 skips goes to vclock.  The system call is used directly so that
// the preloaded library does not scale the sleep a second time.
int ToolSleep(ToolCall& call) {
    if (call.argv.size() < 2) return Fail(call, "missing operand");
    double seconds = 0;
    for (size_t i = 1; i < call.argv.size(); ++i) {
        double s = 0;
        if (!ParseInterval(call.argv[i], &s))
            return Fail(call, "invalid time interval '" + call.argv[i] + "'");
        seconds += s;
    }
    const double scale = SleepScale();
    const double real = seconds * scale;
    if (scale < 1) {
        try {
            VClock vclock(StateFile("vclock"));
            vclock.Add(static_cast<uint64_t>(std::llround((seconds - real) * 1000)));
        } catch (const std::exception& e) {
            return Fail(call, e.what());
        }
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(real);
    ts.tv_nsec = static_cast<long>((real - static_cast<double>(ts.tv_sec)) * 1e9);
    while (syscall(SYS_nanosleep, &ts, &ts) != 0) {
        if (errno != EINTR) return FailSys(call, "cannot sleep");
    }
    return 0;
}

}  // namespace devsim
