#pragma once
// Inside a simulated device: the events its init records at
// /.devsim/events (signals to process 1, restart triggers).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"

namespace upd::test {

// The event lines of one kind ("signal", "trigger").
inline std::vector<std::string> DeviceEvents(const std::string& kind) {
    std::vector<std::string> lines;
    const std::string events = ReadText("/.devsim/events").value_or("");
    size_t begin = 0;
    while (begin < events.size()) {
        size_t end = events.find('\n', begin);
        if (end == std::string::npos) end = events.size();
        const std::string line = events.substr(begin, end - begin);
        if (line.find("\"event\":\"" + kind + "\"") != std::string::npos) lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// init records what it has seen a moment after it happened: the lines of
// one kind once there are count of them (or a minute passed).
inline std::vector<std::string> AwaitDeviceEvents(const std::string& kind, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> events = DeviceEvents(kind);
        if (events.size() >= count) return events;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return DeviceEvents(kind);
}

// Restart triggers written so far: recorded by init, or still waiting in
// the file.  While init moves one from the file to its record, neither may
// show it for a moment.
inline size_t TriggersSoFar() {
    return DeviceEvents("trigger").size() +
           (ReadText("/proc/rmc/test").value_or("").empty() ? 0 : 1);
}

// True once count triggers were written (false after a minute without).
inline bool AwaitTriggers(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TriggersSoFar() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace upd::test
