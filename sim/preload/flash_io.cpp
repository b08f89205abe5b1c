#include "flash_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devsim_counter.h"
#include "real_calls.h"
#include "violations.h"

namespace devsim {

namespace {

// Serialises the read-modify-write of flash writes and erases within a
// process; the worker thread of the updater writes while its driver reads.
pthread_mutex_t g_io_lock = PTHREAD_MUTEX_INITIALIZER;

constexpr size_t kChunk = 16384;
constexpr unsigned char kFlipMask = 0x01;

class IoLock {
  public:
    IoLock() { (void)pthread_mutex_lock(&g_io_lock); }  // a default mutex does not fail here
    ~IoLock() { (void)pthread_mutex_unlock(&g_io_lock); }
    IoLock(const IoLock&) = delete;
    IoLock& operator=(const IoLock&) = delete;
};

// The image, opened for one operation: the user's descriptor may be
// write-only, and a descriptor of our own kept open would be visible to (and
// closable by) the program.
class Image {
  public:
    Image(const Node& n, int flags) {
        char path[kPathMax];
        fd_ = DataImagePath(path, sizeof path, n) ? REAL(open)(path, flags | O_CLOEXEC) : -1;
        if (fd_ < 0) errno = EIO;
    }
    ~Image() {
        const int saved = errno;
        if (fd_ >= 0) (void)REAL(close)(fd_);  // the data is in the page cache already
        errno = saved;
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

// Bytes past the end of a short image read as holes (zero).
bool PreadFull(int fd, unsigned char* buf, size_t count, uint64_t offset) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n =
            REAL(pread64)(fd, buf + got, count - got, static_cast<off64_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    memset(buf + got, 0, count - got);
    return true;
}

bool PwriteFull(int fd, const unsigned char* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n =
            REAL(pwrite64)(fd, buf + done, count - done, static_cast<off64_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FdReadable(int fd) {
    const int fl = REAL(fcntl)(fd, F_GETFL);
    return fl >= 0 && (fl & O_PATH) == 0 && (fl & O_ACCMODE) != O_WRONLY;
}

// The knob sync_required names nodes whose writers must open them O_SYNC;
// the kernel takes the write either way, so a missing flag is recorded.
bool WrittenUnsynced(const Node& n, int fd) {
    if (!SyncRequired(n)) return false;
    const int fl = REAL(fcntl)(fd, F_GETFL);
    return fl >= 0 && (fl & O_SYNC) != O_SYNC;
}

bool RangeHasBadBlock(const Node& n, uint64_t offset, uint64_t count) {
    if (!IsNand(n) || count == 0) return false;
    const uint64_t first = offset / n.erasesize;
    const uint64_t last = (offset + count - 1) / n.erasesize;
    for (int i = 0; i < n.bad_count; ++i) {
        if (n.bad[i] >= first && n.bad[i] <= last) return true;
    }
    return false;
}

// The smallest NAND write the kernel takes: a subpage on SLC NAND, whose
// software ECC covers 256-byte steps and lets a page of 2, 4, 8 or 16 steps
// be programmed in halves or quarters (nand_scan_tail); a whole page on MLC.
uint32_t NandWriteUnit(const Node& n) {
    constexpr uint32_t kEccStep = 256;
    constexpr uint32_t kSlc = 4;
    const uint32_t steps = n.writesize / kEccStep;
    if (n.type != kSlc || n.writesize % kEccStep != 0) return n.writesize;
    if (steps == 2) return n.writesize / 2;
    if (steps == 4 || steps == 8 || steps == 16) return n.writesize / 4;
    return n.writesize;
}

// How many of count bytes the device may still write before its power cut;
// *cut tells whether the cut comes with this write.
size_t PowerAllowance(size_t count, bool* cut) {
    *cut = false;
    if (g_state.written == nullptr) {
        char path[kPathMax];
        if (StatePath(path, sizeof path, "flash_written")) {
            g_state.written = devsim_counter_map(path);
        }
    }
    if (g_state.written == nullptr) return count;
    const uint64_t before = devsim_counter_add(g_state.written, count);
    if (!g_state.powercut_set || before + count < g_state.powercut_after) return count;
    *cut = true;
    const size_t allowed =
        before >= g_state.powercut_after
            ? 0
            : static_cast<size_t>(std::min<uint64_t>(count, g_state.powercut_after - before));
    // The counter holds what reached the flash; the add above reserved the
    // whole count so that concurrent writers share one allowance.
    (void)devsim_counter_add(g_state.written,
                             static_cast<uint64_t>(allowed) - count);  // wraps down
    return allowed;
}

// Counts one erase or write of the device; true when it is the one that the
// power cut stops before it changes anything.
bool OperationCut() {
    if (g_state.ops == nullptr) {
        char path[kPathMax];
        if (StatePath(path, sizeof path, "flash_ops")) g_state.ops = devsim_counter_map(path);
    }
    if (g_state.ops == nullptr) return false;
    const uint64_t before = devsim_counter_add(g_state.ops, 1);
    return g_state.powercut_op_set && before + 1 >= g_state.powercut_op;
}

// Flash writes only clear bits: flash = old AND new, so the stored
// complement becomes old_complement OR NOT new.  Block nodes overwrite.
bool StoreData(const Node& n, int img, const unsigned char* data, size_t count, uint64_t offset,
               bool* over_unerased) {
    unsigned char cur[kChunk];
    for (size_t done = 0; done < count;) {
        const size_t len = std::min(kChunk, count - done);
        if (n.kind == NodeKind::kMtd) {
            if (!PreadFull(img, cur, len, offset + done)) return false;
            for (size_t i = 0; i < len; ++i) {
                if ((cur[i] & data[done + i]) != 0) *over_unerased = true;
                cur[i] = static_cast<unsigned char>(cur[i] | ~data[done + i]);
            }
        } else {
            for (size_t i = 0; i < len; ++i) cur[i] = static_cast<unsigned char>(~data[done + i]);
        }
        if (!PwriteFull(img, cur, len, offset + done)) return false;
        done += len;
    }
    return true;
}

// The checks a read and a write share; errno is set when they fail.  The
// NVRAM node answers only its requests, as the driver does.
bool TransferAllowed(const Node& n, bool bFdAllows, off64_t offset) {
    if (n.kind != NodeKind::kNvram && !bFdAllows) {
        errno = EBADF;
        return false;
    }
    if (n.kind == NodeKind::kNvram || offset < 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

ssize_t WriteAt(const Node& n, int fd, const void* buf, size_t count, off64_t offset) {
    if (!TransferAllowed(n, FdWritable(fd), offset)) return -1;
    const uint64_t off = static_cast<uint64_t>(offset);
    if (off >= n.size) {
        errno = ENOSPC;
        return -1;
    }
    count = static_cast<size_t>(std::min<uint64_t>(count, n.size - off));
    if (count == 0) return 0;
    if (IsNand(n) && (off % NandWriteUnit(n) != 0 || count % NandWriteUnit(n) != 0)) {
        RecordViolation(n, "misaligned-write", off, count);
        errno = EINVAL;
        return -1;
    }
    // The kernel's NAND write does not look at the bad-block table: the data
    // goes into the bad block and reads back.  A writer must skip bad blocks
    // itself, so the write is recorded rather than refused.
    if (RangeHasBadBlock(n, off, count)) RecordViolation(n, "write-into-bad-block", off, count);
    if (WrittenUnsynced(n, fd)) RecordViolation(n, "write-without-sync", off, count);
    IoLock lock;
    Image img(n, O_RDWR);
    if (img.fd() < 0) return -1;
    if (OperationCut()) (void)kill(getpid(), SIGKILL);  // the power cut: nothing after it runs
    bool cut = false;
    const size_t allowed = PowerAllowance(count, &cut);
    bool over = false;
    const bool ok = StoreData(n, img.fd(), static_cast<const unsigned char*>(buf), allowed,
                              n.offset + off, &over);
    if (over) RecordViolation(n, "write-over-unerased", off, count);
    if (cut) (void)kill(getpid(), SIGKILL);  // the power cut: nothing after it runs
    if (!ok) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(allowed);
}

ssize_t ReadAt(const Node& n, int fd, void* buf, size_t count, off64_t offset) {
    if (!TransferAllowed(n, FdReadable(fd), offset)) return -1;
    const uint64_t off = static_cast<uint64_t>(offset);
    if (off >= n.size || count == 0) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, n.size - off));
    Image img(n, O_RDONLY);
    auto* out = static_cast<unsigned char*>(buf);
    const uint64_t at = n.offset + off;
    if (img.fd() < 0 || !PreadFull(img.fd(), out, count, at)) {
        errno = EIO;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(~out[i]);
    if (g_state.flip_set && strcmp(g_state.flip_image, DataImageName(n)) == 0 &&
        g_state.flip_image_offset >= at && g_state.flip_image_offset - at < count) {
        out[g_state.flip_image_offset - at] ^= kFlipMask;
    }
    return static_cast<ssize_t>(count);
}

off64_t CurrentPosition(int fd) {
    return REAL(lseek64)(fd, 0, SEEK_CUR);
}

bool Punch(int img, uint64_t start, uint64_t length) {
    if (REAL(fallocate64)(img, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                          static_cast<off64_t>(start), static_cast<off64_t>(length)) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    static const unsigned char zeros[kChunk] = {};
    for (uint64_t done = 0; done < length;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
        if (!PwriteFull(img, zeros, len, start + done)) return false;
        done += len;
    }
    return true;
}

void LockForFork() {
    (void)pthread_mutex_lock(&g_io_lock);
}  // see IoLock
void UnlockForFork() {
    (void)pthread_mutex_unlock(&g_io_lock);
}  // see IoLock

}  // namespace

bool FdWritable(int fd) {
    const int fl = REAL(fcntl)(fd, F_GETFL);
    return fl >= 0 && (fl & O_PATH) == 0 && (fl & O_ACCMODE) != O_RDONLY;
}

ssize_t NodeRead(const Node& n, int fd, void* buf, size_t count) {
    const off64_t pos = CurrentPosition(fd);
    if (pos < 0) return -1;
    const ssize_t got = ReadAt(n, fd, buf, count, pos);
    if (got > 0 && REAL(lseek64)(fd, pos + got, SEEK_SET) < 0) return -1;
    return got;
}

ssize_t NodeWrite(const Node& n, int fd, const void* buf, size_t count) {
    const off64_t pos = CurrentPosition(fd);
    if (pos < 0) return -1;
    const ssize_t put = WriteAt(n, fd, buf, count, pos);
    if (put > 0 && REAL(lseek64)(fd, pos + put, SEEK_SET) < 0) return -1;
    return put;
}

ssize_t NodePread(const Node& n, int fd, void* buf, size_t count, off64_t offset) {
    return ReadAt(n, fd, buf, count, offset);
}

ssize_t NodePwrite(const Node& n, int fd, const void* buf, size_t count, off64_t offset) {
    return WriteAt(n, fd, buf, count, offset);
}

off64_t NodeSeek(const Node& n, int fd, off64_t offset, int whence) {
    off64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = CurrentPosition(fd);
            if (base < 0) return -1;
            break;
        case SEEK_END:
            base = static_cast<off64_t>(n.size);
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    const off64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > n.size) {
        errno = EINVAL;
        return -1;
    }
    return REAL(lseek64)(fd, target, SEEK_SET);
}

bool BlockIsBad(const Node& n, uint64_t offset) {
    return RangeHasBadBlock(n, offset, 1);
}

int NodeErase(const Node& n, uint64_t start, uint64_t length) {
    if (start >= n.size || length > n.size - start) {
        errno = EINVAL;
        return -1;
    }
    if (length == 0) return 0;
    if (start % n.erasesize != 0 || length % n.erasesize != 0) {
        errno = EINVAL;
        return -1;
    }
    IoLock lock;
    Image img(n, O_RDWR);
    if (img.fd() < 0) return -1;
    if (OperationCut()) (void)kill(getpid(), SIGKILL);  // the power cut: nothing after it runs
    for (uint64_t block = start; block < start + length; block += n.erasesize) {
        if (BlockIsBad(n, block)) {
            errno = EIO;
            return -1;
        }
        if (!Punch(img.fd(), n.offset + block, n.erasesize)) {
            errno = EIO;
            return -1;
        }
    }
    return 0;
}

void InstallForkHandlers() {
    (void)pthread_atfork(LockForFork, UnlockForFork, UnlockForFork);  // fails only without memory
}

}  // namespace devsim
