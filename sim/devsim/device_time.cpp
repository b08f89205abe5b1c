/*
 * Measures a device's real and virtual time and stamps its events with both. VClock maps a counter
 * file of skipped milliseconds, TimeSince adds that counter to the monotonic time elapsed since
 * boot, and AppendEvent writes the pair as one JSON line. Processes mapping the same file see each
 * other's additions.
 */
#include "device_time.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "file_util.h"
#include "json_text.h"
#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {

VClock::VClock(const std::string& path) {
    const upd::UniqueFd fd = OpenStateFile(path, O_RDWR | O_CREAT, 0644, path);
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) ThrowSys("cannot open " + path);
    // Touching a mapped page wholly past the end of the file would raise SIGBUS, so an empty file
    // is grown first; the added bytes read as zero.
    if (st.st_size < 8 && ftruncate(fd.get(), 8) != 0) ThrowSys("cannot size " + path);
    void* p = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) ThrowSys("cannot map " + path);
    counter_ = static_cast<uint64_t*>(p);
}

// The source is left null, so its destructor unmaps nothing and its Load returns 0.
VClock::VClock(VClock&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}

VClock& VClock::operator=(VClock&& other) noexcept {
    if (this != &other) {
        if (counter_ != nullptr) (void)munmap(counter_, 8);  // nothing to do on failure
        counter_ = std::exchange(other.counter_, nullptr);
    }
    return *this;
}

VClock::~VClock() {
    if (counter_ != nullptr) (void)munmap(counter_, 8);  // nothing to do on failure
}

uint64_t VClock::Load() const {
    return counter_ == nullptr ? 0 : __atomic_load_n(counter_, __ATOMIC_SEQ_CST);
}

void VClock::Add(uint64_t ms) {
    if (counter_ != nullptr) (void)__atomic_fetch_add(counter_, ms, __ATOMIC_SEQ_CST);
}

void VClock::Reset() {
    if (counter_ != nullptr) __atomic_store_n(counter_, 0, __ATOMIC_SEQ_CST);
}

int64_t MonotonicNs() {
    timespec ts{};
    (void)syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);  // cannot fail for this clock
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

DeviceTime TimeSince(int64_t boot_ns, const VClock& vclock) {
    DeviceTime t;
    t.t_ms = (MonotonicNs() - boot_ns) / 1000000;
    // With boot_ns 2000000000, a clock of 5500000000 and a counter of 4000, t_ms is 3500 and v_ms
    // 7500.
    t.v_ms = t.t_ms + static_cast<int64_t>(vclock.Load());
    return t;
}

void AppendEvent(const std::string& events_path, DeviceTime t, std::string_view event,
                 const JsonRecord& fields) {
    JsonRecord line = {
        {"t_ms",  t.t_ms            },
        {"v_ms",  t.v_ms            },
        {"event", std::string(event)},
    };
    // A field keyed t_ms, v_ms or event replaces the value set above.
    for (const auto& [key, value] : fields.items()) line[key] = value;
    AppendLine(events_path, JsonLine(line));
}

}  // namespace devsim
