// bench_sig: the signature check of a whole package, as a device with a
// trusted key runs it before it reads the package, against sha256sum of the
// same file in the same run.  The key and the signature are made with the
// openssl command line.

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "package/package_sig.h"

namespace {

// An inclusive upper bound: 1.10 s against 1.00 s for sha256sum gives 1.10, which meets it.
constexpr double kGoalOfSha256sum = 1.2;

}  // namespace

int main(int argc, char** argv) {
    bench::Options opt{256, 5, ""};
    if (!bench::ParseOptions(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: bench_sig [--size-mib N] [--repeat N] [--out-dir DIR]\n");
        return 2;
    }
    bench::ScratchDir dir(opt.outDir);
    const std::string file = dir.file("Program.bin");
    const std::string key = dir.file("sign.key");
    const std::string pub = dir.file("sign.pem");
    const std::string sig = file + UPDATE_SIG_SUFFIX;
    // The order matters, as each step needs the files of earlier ones: the public key is derived
    // from the private key, and the signature needs both the private key and the finished package.
    // The chain stops at the first failure.
    if (!dir.ok() || !bench::MakeFile(file, opt.sizeMiB << 20) ||
        !bench::RunTool(
            {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key}) ||
        !bench::RunTool({"openssl", "ec", "-in", key, "-pubout", "-out", pub},
                        dir.file("openssl.out")) ||
        !bench::RunTool({"openssl", "dgst", "-sha256", "-sign", key, "-out", sig, file}) ||
        !bench::WarmCache(file)) {
        std::fprintf(stderr, "bench_sig: cannot prepare %s\n", file.c_str());
        return 1;
    }
    // The key is loaded once, outside the timed call, so the figure covers verification alone and
    // not the parsing of the key file.
    upd::PublicKeys keys;
    std::string why;
    if (!upd::LoadPublicKeyFile(pub.c_str(), &keys, &why)) {
        std::fprintf(stderr, "bench_sig: %s\n", why.c_str());
        return 1;
    }
    std::printf("file %s, %llu MiB, best of %d, %s\n", file.c_str(),
                static_cast<unsigned long long>(opt.sizeMiB), opt.repeat,
                OpenSSL_version(OPENSSL_VERSION));

    const double sha256sum = bench::BestSeconds(opt.repeat, [&] {
        return bench::RunTool({"sha256sum", file});
    });
    bench::Line("sha256sum FILE", sha256sum);
    // The check runs inside this process, while the sha256sum figure also carries the cost of
    // running a separate program. On failure, why holds the reason that is printed below.
    const double t = bench::BestSeconds(opt.repeat, [&] {
        return upd::VerifyFileSignature(file.c_str(), sig.c_str(), keys, &why);
    });
    // Both timings must have succeeded before a ratio is formed. If both failed, the signature's
    // reason is the one reported.
    if (t < 0 || sha256sum < 0) {
        std::fprintf(stderr, "bench_sig: %s\n", t < 0 ? why.c_str() : "sha256sum failed");
        return 1;
    }
    const double ratio = sha256sum > 0 ? t / sha256sum : 0.0;
    std::printf("%-28s %8.4f s  %.2f of sha256sum\n", "signature check", t, ratio);
    std::printf("%-28s goal <= %.2f of sha256sum: %s\n", "", kGoalOfSha256sum,
                ratio <= kGoalOfSha256sum ? "met" : "NOT met");
    // A missed goal is reported in the output only and does not change the exit status.
    return 0;
}
