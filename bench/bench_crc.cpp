// bench_crc: the payload checksum on the path the product selects, against
// GNU cksum (same polynomial; its algorithm also folds in the length, so it
// is only the time reference) and against a plain read of the same file
// through the same buffer size; the other paths follow for comparison.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench_util.h"
#include "package/crc32_mpeg2.h"
#include "package/package_format.h"
#include "platform/unique_fd.h"

namespace {

// The bytes are discarded, so this times only opening the file and copying it out of the kernel.
// Opening anew on each call starts at offset 0, so every repeat covers the whole file. Any read
// error fails the run.
bool PlainRead(const std::string& path) {
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    const auto buf = std::make_unique<unsigned char[]>(UPDATE_PKG_BUF_SIZE);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf.get(), UPDATE_PKG_BUF_SIZE);
        if (got < 0) return false;
        if (got == 0) return true;
    }
}

// The open is part of the timed work here just as in PlainRead, which keeps the two figures
// comparable. A result of 0 from UPDATE_CountFileCrc means success.
bool CountCrc(const std::string& path, uint32_t* crc) {
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && UPDATE_CountFileCrc(fd.get(), crc) == 0;
}

// Both goals are strict upper bounds on time ratios. With 0.30 s for the checksum, 0.50 s for
// cksum and 0.25 s for the plain read, the ratios are 0.60 and 1.20, and both goals are met.
constexpr double kGoalOfCksum = 0.75;
constexpr double kGoalOfRead = 1.5;

}  // namespace

int main(int argc, char** argv) {
    bench::Options opt{256, 5, ""};
    if (!bench::ParseOptions(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: bench_crc [--size-mib N] [--repeat N] [--out-dir DIR]\n");
        return 2;
    }
    bench::ScratchDir dir(opt.outDir);
    const std::string file = dir.file("Program.bin");
    if (!dir.ok() || !bench::MakeFile(file, opt.sizeMiB << 20) || !bench::WarmCache(file)) {
        std::fprintf(stderr, "bench_crc: cannot prepare %s\n", file.c_str());
        return 1;
    }
    std::printf("file %s, %llu MiB, best of %d\n", file.c_str(),
                static_cast<unsigned long long>(opt.sizeMiB), opt.repeat);

    const double cksum = bench::BestSeconds(opt.repeat, [&] {
        return bench::RunTool({"cksum", file});
    });
    const double read = bench::BestSeconds(opt.repeat, [&] { return PlainRead(file); });
    bench::Line("cksum FILE", cksum);
    bench::Line("plain read", read);

    // The product's own choice first, with the goals; the other paths the
    // processor has beside it, for comparison.
    const upd::Crc32Path selected = upd::Crc32PathInUse();
    struct PathRun {
        const char* name;
        upd::Crc32Path path;
    };
    const PathRun runs[] = {
        {"wide folding", upd::Crc32Path::kClmulWide},
        {"folding",      upd::Crc32Path::kClmul    },
        {"table",        upd::Crc32Path::kTable    },
    };
    // Two passes put the selected path first and keep the table's order for the rest: with kClmul
    // selected, the order is folding, wide folding, table.
    std::vector<const PathRun*> order;
    for (const PathRun& r : runs)
        if (r.path == selected) order.push_back(&r);
    for (const PathRun& r : runs)
        if (r.path != selected) order.push_back(&r);

    uint32_t first = 0;
    bool haveFirst = false;
    int status = 0;
    for (const PathRun* r : order) {
        char label[64];
        std::snprintf(label, sizeof label, "crc, %s%s", r->name,
                      r->path == selected ? " (selected)" : "");
        // A path that cannot be selected is skipped: it adds no checksum to the comparison and
        // leaves the exit status alone.
        if (!upd::Crc32SelectPath(r->path)) {
            std::printf("%-28s (not on this processor)\n", label);
            continue;
        }
        uint32_t crc = 0;
        const double t = bench::BestSeconds(opt.repeat, [&] { return CountCrc(file, &crc); });
        const double ofCksum = cksum > 0 ? t / cksum : 0.0;
        const double ofRead = read > 0 ? t / read : 0.0;
        std::printf("%-28s %8.4f s  %.2f of cksum, %.2f of plain read  crc 0x%08X\n", label, t,
                    ofCksum, ofRead, crc);
        if (r->path == selected) {
            const bool met = ofCksum < kGoalOfCksum && ofRead < kGoalOfRead;
            std::printf("%-28s goals < %.2f of cksum and < %.2f of plain read: %s\n", "",
                        kGoalOfCksum, kGoalOfRead, met ? "met" : "NOT met");
        }
        // Despite its name, first holds the checksum of the path run just before this one.
        // Comparing neighbours is enough, since a run of equal neighbours means all are equal. A
        // mismatch sets the exit status, but the remaining paths still run.
        if (haveFirst && crc != first) {
            std::fprintf(stderr, "bench_crc: the paths disagree\n");
            status = 1;
        }
        first = crc;
        haveFirst = true;
    }
    (void)upd::Crc32SelectPath(upd::Crc32Path::kAuto);  // always possible
    // A failed reference run also gives exit status 1, whereas a missed goal is only printed.
    if (cksum < 0 || read < 0) status = 1;
    return status;
}
