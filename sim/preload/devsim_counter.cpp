#include "devsim_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

uint64_t* devsim_counter_map(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Growing with ftruncate is idempotent, so two processes creating the
    // counter at once both end with the same zero counter.
    if (fstat(fd, &st) != 0 || (st.st_size < 8 && ftruncate(fd, 8) != 0)) {
        const int saved = errno;
        (void)close(fd);  // the failing step's errno is reported
        errno = saved;
        return nullptr;
    }
    void* p = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int saved = errno;
    (void)close(fd);  // the mapping outlives the descriptor
    errno = saved;
    return p == MAP_FAILED ? nullptr : static_cast<uint64_t*>(p);
}

uint64_t devsim_counter_add(uint64_t* counter, uint64_t delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_SEQ_CST);
}

uint64_t devsim_counter_load(const uint64_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

uint64_t devsim_counter_read(const char* path) {
    uint64_t value = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (pread(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
    (void)close(fd);  // only read
    return value;
}
