// bench_crc: the payload checksum against GNU cksum (same polynomial; its
// algorithm also folds in the length, so it is only the time reference) and
// against a plain read of the same file through the same buffer size.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench_util.h"
#include "crc32_mpeg2.h"
#include "package_format.h"
#include "unique_fd.h"

namespace {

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

bool CountCrc(const std::string& path, uint32_t* crc) {
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && UPDATE_CountFileCrc(fd.get(), crc) == 0;
}

void Line(const char* what, double seconds) {
    std::printf("%-22s %8.4f s\n", what, seconds);
}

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
    Line("cksum FILE", cksum);
    Line("plain read", read);

    struct PathRun {
        const char* name;
        upd::Crc32Path path;
    };
    const PathRun runs[] = {
        {"crc, wide folding", upd::Crc32Path::kClmulWide},
        {"crc, folding",      upd::Crc32Path::kClmul    },
        {"crc, table",        upd::Crc32Path::kTable    },
    };
    uint32_t first = 0;
    bool haveFirst = false;
    int status = 0;
    for (const PathRun& r : runs) {
        if (!upd::Crc32SelectPath(r.path)) {
            std::printf("%-22s (not on this processor)\n", r.name);
            continue;
        }
        uint32_t crc = 0;
        const double t = bench::BestSeconds(opt.repeat, [&] { return CountCrc(file, &crc); });
        std::printf(
            "%-22s %8.4f s  %.2f of cksum (goal < 0.75), %.2f of plain read (goal < 1.5)"
            "  crc 0x%08X\n",
            r.name, t, cksum > 0 ? t / cksum : 0.0, read > 0 ? t / read : 0.0, crc);
        if (haveFirst && crc != first) {
            std::fprintf(stderr, "bench_crc: the two paths disagree\n");
            status = 1;
        }
        first = crc;
        haveFirst = true;
    }
    (void)upd::Crc32SelectPath(upd::Crc32Path::kAuto);  // always possible
    if (cksum < 0 || read < 0) status = 1;
    return status;
}
