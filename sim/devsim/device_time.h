#pragma once
// Device time: real milliseconds since the device booted, and virtual
// milliseconds, which add the sleep time that sleep scaling skipped (the
// shared "vclock" counter of the state directory).

#include <cstdint>
#include <string>
#include <string_view>

#include "json_text.h"

namespace devsim {

// The boot instant of the running device, written by its init.
inline constexpr const char* kBootStampPath = "/run/devsim/boot_ns";

// The 8-byte counter file, mapped shared; every add is atomic so that all
// processes of a device may add at once.
class VClock {
  public:
    VClock() = default;
    // Maps path, creating a zero counter when it is missing; throws Failure.
    explicit VClock(const std::string& path);
    VClock(VClock&& other) noexcept;
    VClock& operator=(VClock&& other) noexcept;
    VClock(const VClock&) = delete;
    VClock& operator=(const VClock&) = delete;
    ~VClock();

    [[nodiscard]] uint64_t Load() const;
    void Add(uint64_t ms);
    void Reset();

  private:
    uint64_t* counter_ = nullptr;
};

// CLOCK_MONOTONIC through the system call itself, past any interposed clock.
[[nodiscard]] int64_t MonotonicNs();

struct DeviceTime {
    int64_t t_ms = 0;
    int64_t v_ms = 0;
};

[[nodiscard]] DeviceTime TimeSince(int64_t boot_ns, const VClock& vclock);

// Appends {"t_ms":N,"v_ms":N,"event":"<event>", then the fields} to the
// events file.  Throws Failure.
void AppendEvent(const std::string& events_path, DeviceTime t, std::string_view event,
                 const JsonRecord& fields = JsonRecord::object());

}  // namespace devsim
