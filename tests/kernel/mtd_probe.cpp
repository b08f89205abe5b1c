/*
 * Puts a fixed run of ioctls, reads and writes to an MTD character device and prints each answer
 * as text that can be compared between two systems. Small helpers turn the outcome of a call into
 * a string: a count, an errno name or the bytes read. The questions in ProbeMtd share the flash
 * and so depend on their order: blocks are erased first, then written and read back, and later
 * answers show what earlier ones left. RunApplets starts the updater as a child process for each
 * applet and reads the flash itself between two of them.
 */
#include "mtd_probe.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/unique_fd.h"

namespace kernel_tier {
namespace {

// The offsets below are built from this geometry, not from what MEMGETINFO reports; only the
// device's end is taken from there.
constexpr uint32_t kBlock = 128 * 1024;
constexpr uint32_t kPage = 2048;
constexpr uint32_t kBadBlock = 1;

void Answer(const char* name, const std::string& answer) {
    std::printf("probe %s: %s\n", name, answer.c_str());
    std::fflush(stdout);
}

// A result: the count or 0, or the errno's name.
std::string Result(long r) {
    if (r >= 0) return std::to_string(r);
    const char* name = strerrorname_np(errno);
    return name != nullptr ? name : "errno " + std::to_string(errno);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string Range(int fd, unsigned long request, uint32_t start, uint32_t length) {
    erase_info_user r{start, length};
    return Result(ioctl(fd, request, &r));
}

std::string Write(int fd, uint64_t offset, size_t length, unsigned char byte) {
    const std::vector<unsigned char> data(length, byte);
    return Result(pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)));
}

std::string Read(int fd, uint64_t offset, size_t length) {
    std::vector<unsigned char> data(length);
    const ssize_t n = pread(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) return Result(n);
    // A short read shows as fewer hex digits, and a read that returns 0 as an empty answer, rather
    // than as padding zeros.
    data.resize(static_cast<size_t>(n));
    return Hex(data);
}

// The write's answer, then what the flash holds after it.
std::string WriteThenRead(int fd, uint64_t offset, size_t length, unsigned char byte,
                          uint64_t readAt, size_t readLength) {
    // The write needs its own statement: the operands of + have no fixed order, and the read could
    // otherwise run first.
    const std::string written = Write(fd, offset, length, byte);
    return written + " " + Read(fd, readAt, readLength);
}

}  // namespace

void ProbeMtd(const std::string& path) {
    upd::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        Answer("open", Result(-1));
        return;
    }
    mtd_info_user info{};
    if (ioctl(fd.get(), MEMGETINFO, &info) != 0) {
        Answer("MEMGETINFO", Result(-1));
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "type=%u flags=%#x size=%u erasesize=%u writesize=%u oobsize=%u", info.type,
                  info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
    Answer("MEMGETINFO", text);
    const uint32_t end = info.size;
    const int f = fd.get();

    for (const uint32_t block : {0u, kBadBlock, 2u}) {
        // The request takes a byte offset, not a block number: block 2 becomes 262144. Widening
        // before the multiplication keeps the arithmetic in 64 bits.
        loff_t at = loff_t{block} * kBlock;
        const std::string name = "MEMGETBADBLOCK block " + std::to_string(block);
        Answer(name.c_str(), Result(ioctl(f, MEMGETBADBLOCK, &at)));
    }
    loff_t past = end;
    Answer("MEMGETBADBLOCK past the end", Result(ioctl(f, MEMGETBADBLOCK, &past)));

    // Held in a variable so that block 0 is erased before block 2; within one expression the order
    // would be open.
    const std::string first = Range(f, MEMERASE, 0, kBlock);
    Answer("MEMERASE blocks 0 and 2", first + " " + Range(f, MEMERASE, 2 * kBlock, kBlock));
    Answer("MEMERASE the bad block", Range(f, MEMERASE, kBadBlock * kBlock, kBlock));
    Answer("MEMERASE unaligned", Range(f, MEMERASE, kPage, kBlock));
    Answer("MEMERASE past the end", Range(f, MEMERASE, end - kBlock, 2 * kBlock));
    Answer("MEMERASE empty", Range(f, MEMERASE, 0, 0));

    // Reads bytes 2046 to 2049, the last two of the written page and the first two of the next, so
    // a write that spills over or stops short shows.
    Answer("write a page", WriteThenRead(f, 0, kPage, 0x5a, kPage - 2, 4));
    // The subpage covers 2048 to 2559; the read at 2558 takes two bytes on each side of its end.
    Answer("write a 512-byte subpage", WriteThenRead(f, kPage, 512, 0x3c, kPage + 510, 4));
    Answer("write the next subpage", WriteThenRead(f, kPage + 512, 512, 0xc3, kPage + 1022, 4));
    Answer("write 100 bytes", Write(f, 2 * kPage, 100, 0x11));
    Answer("write at an odd offset", Write(f, 2 * kPage + 100, 512, 0x11));
    // Page 0 holds 0x5a if the first write took. Programming NAND without an erase can only clear
    // bits, so 0x0f over it would give 0x0a, a plain overwrite 0x0f and a refusal 0x5a.
    Answer("write over written flash", WriteThenRead(f, 0, kPage, 0x0f, 0, 2));
    const uint64_t bad = uint64_t{kBadBlock} * kBlock;
    Answer("write into the bad block", WriteThenRead(f, bad, kPage, 0xa5, bad, 2));
    Answer("write at the end", Write(f, end, kPage, 0));
    // Block 2 was erased above, and no write since has been aimed at it.
    Answer("read of erased flash", Read(f, 2 * kBlock, 4));
    Answer("read at the end", Read(f, end, 4));

    Answer("MEMLOCK", Range(f, MEMLOCK, 0, kBlock));
    Answer("MEMUNLOCK", Range(f, MEMUNLOCK, 0, end));
    Answer("MEMUNLOCK past the end", Range(f, MEMUNLOCK, 0, end + kBlock));
    Answer("MEMUNLOCK empty", Range(f, MEMUNLOCK, 0, 0));
    Answer("MEMISLOCKED", Range(f, MEMISLOCKED, 0, kBlock));

    // Starts at a value no count can have, so a success that leaves it unset shows as count=-1.
    int regions = -1;
    const long rc = ioctl(f, MEMGETREGIONCOUNT, &regions);
    Answer("MEMGETREGIONCOUNT", Result(rc) + (rc == 0 ? " count=" + std::to_string(regions) : ""));
    region_info_user region{};
    Answer("MEMGETREGIONINFO 0", Result(ioctl(f, MEMGETREGIONINFO, &region)));
    mtd_ecc_stats stats{};
    const long ecc = ioctl(f, ECCGETSTATS, &stats);
    std::snprintf(text, sizeof text, " badblocks=%u bbtblocks=%u", stats.badblocks,
                  stats.bbtblocks);
    Answer("ECCGETSTATS", Result(ecc) + (ecc == 0 ? text : ""));

    // A second descriptor without write access shows which requests depend on how the device was
    // opened.
    upd::UniqueFd ro(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Answer("MEMERASE on a read-only descriptor", Range(ro.get(), MEMERASE, 0, kBlock));
    Answer("MEMUNLOCK on a read-only descriptor", Range(ro.get(), MEMUNLOCK, 0, kBlock));
    int roRegions = -1;
    Answer("MEMGETREGIONCOUNT on a read-only descriptor",
           Result(ioctl(ro.get(), MEMGETREGIONCOUNT, &roRegions)));
    Answer("unknown request", Result(ioctl(f, _IO('M', 0x7f))));
}

namespace {

// The updater's exit status, or 128 + the signal that ended it.
int RunUpdater(const std::vector<std::string>& args) {
    // Text still in the buffer would otherwise come out after the updater's own output, which goes
    // to the same descriptor.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::printf("cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    // Without WUNTRACED, waitpid reports only children that have ended, so one that did not exit
    // was ended by a signal: signal 9 gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void Status(const std::string& applet, int status) {
    // The applets end their progress lines with carriage returns only.
    std::printf("\napplet %s: status %d\n", applet.c_str(), status);
    std::fflush(stdout);
}

}  // namespace

void RunApplets(const std::string& updater, const std::string& image, const std::string& acrossBad,
                const std::string& path) {
    Status("flash_eraseall", RunUpdater({updater, "flash_eraseall", path}));
    Status("flashcp", RunUpdater({updater, "flashcp", image, path}));
    std::ifstream in(image, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::string flash(expected.size(), '\0');
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t n = fd ? pread(fd.get(), flash.data(), flash.size(), 0) : -1;
    Answer("flash after flashcp", n != static_cast<ssize_t>(flash.size()) ? Result(-1)
                                  : flash == expected                     ? "the image"
                                                                          : "not the image");
    // Comes last because it writes over the flash that the comparison above reads.
    Status("flashcp across the bad block", RunUpdater({updater, "flashcp", acrossBad, path}));
}

}  // namespace kernel_tier
