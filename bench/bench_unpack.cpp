// bench_unpack: copying a large region out of a package against `cp` of a
// file holding exactly those bytes.

#include <sys/stat.h>

#include <cstdio>

#include "bench_util.h"
#include "package/package_format.h"

int main(int argc, char** argv) {
    bench::Options opt{256, 5, ""};
    if (!bench::ParseOptions(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: bench_unpack [--size-mib N] [--repeat N] [--out-dir DIR]\n");
        return 2;
    }
    // The package and the reference region stay in the default scratch directory; --out-dir moves
    // only the two output files.
    bench::ScratchDir dir;
    bench::ScratchDir outDir(opt.outDir);
    const std::string package = dir.file("Program.bin");
    const std::string region = dir.file("region.bin");
    const std::string viaUnpack = outDir.file("unpacked.bin");
    const std::string viaCp = outDir.file("copied.bin");
    // The region starts at an odd place, as a sub-image does.
    const uint64_t size = opt.sizeMiB << 20;
    const uint32_t offset = UPDATE_PKG_PAYLOAD_OFFSET + 12345;
    // Leaves 777 bytes of the package after the region, so the copy has to stop at length and not
    // at the end of the file. For 256 MiB, that is 268422334 bytes less UPDATE_PKG_PAYLOAD_OFFSET.
    const uint32_t length = static_cast<uint32_t>(size - offset - 777);
    if (!dir.ok() || !outDir.ok() || !bench::MakeFile(package, size) ||
        UPDATE_UnpackFile(package.c_str(), offset, length, region.c_str()) != 0 ||
        !bench::WarmCache(package) || !bench::WarmCache(region)) {
        std::fprintf(stderr, "bench_unpack: cannot prepare the files\n");
        return 1;
    }
    std::printf("package %s, region of %u bytes, output in %s, best of %d\n", package.c_str(),
                length, viaUnpack.c_str(), opt.repeat);

    const double cp = bench::BestSeconds(opt.repeat, [&] {
        return bench::RunTool({"cp", region, viaCp});
    });
    std::printf("%-30s %8.4f s\n", "cp REGION OUT", cp);
    // Both passes write the same output path, so the size check has to follow each pass before the
    // next one overwrites the file.
    for (const bool copyRange : {true, false}) {
        upd::UnpackUseCopyRangeForTest(copyRange);
        const double t = bench::BestSeconds(opt.repeat, [&] {
            return UPDATE_UnpackFile(package.c_str(), offset, length, viaUnpack.c_str()) == 0;
        });
        struct stat st {};
        // Only the size is compared, not the contents, and only for the file the last repeat left.
        // The size is read only if stat succeeded.
        const bool whole =
            stat(viaUnpack.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == length;
        std::printf("%-30s %8.4f s  %.2f of cp%s\n",
                    copyRange ? "UPDATE_UnpackFile" : "UPDATE_UnpackFile, buffer only", t,
                    cp > 0 ? t / cp : 0.0, whole ? "" : "  (output has the wrong size)");
        // Comes after the print, so a failed or short copy still shows its line before the run
        // ends.
        if (t < 0 || !whole) return 1;
    }
    upd::UnpackUseCopyRangeForTest(true);
    // A failed cp does not stop the unpack runs; it shows up only here, as exit status 1.
    return cp < 0 ? 1 : 0;
}
