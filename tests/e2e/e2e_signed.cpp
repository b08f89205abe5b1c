// Signed packages in a simulated NAND device that trusts one key: what that
// key signed installs (by TFTP with the signature fetched beside the
// package, and from a local directory), and anything else is refused
// before the package is read, before the early relaunch runs the package's
// updater and before any flash tool is called.  A device without a key
// installs as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_text.h"
#include "manifest_package.h"
#include "signing_keys.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

namespace fs = std::filesystem;
using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

// The same path serves on the host, where SetUp copies the file, and inside the device, where
// Update starts it, so it has to resolve in both places.
constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;
// The tests use this directory only to build the messages they expect, so it has to be the one the
// updater itself prints.
constexpr const char* kKeyDir = UPDATE_TEST_TRUSTED_KEY_DIR;
// Not a whole number of 2048-byte pages: 97 pages hold 198656 bytes and the last 1344 start a
// 98th, so each kernel write also covers a partly filled page.
constexpr size_t kKernelLen = 200000;

// Each test gets a fresh directory, fresh keys and a fresh device from this fixture. A test builds
// a package with MakePackage, signs and serves it as its case needs, boots the device once per
// Update, and judges the console text, the journal and the flash.
class E2eSigned : public testing::Test {
  protected:
    void SetUp() override {
        // The keys were made by the member initialisers, before this runs. They are checked first
        // because the device was already created with key_.pub, so a missing key is reported as
        // such and not as a device problem.
        ASSERT_FALSE(key_.pub.empty() || other_.pub.empty()) << "openssl cannot make keys";
        ASSERT_TRUE(device_.created()) << device_.creation().err;
        fs::create_directories(dir_.file("parts"));
        // Each part has its own seed, so that a part written to another's partition would show in
        // the audit.
        upd::test::WriteFile(dir_.file("parts/uImage"), upd::test::PatternBytes(kKernelLen, 1));
        upd::test::WriteFile(dir_.file("parts/program.img"), upd::test::PatternBytes(24 * 2048, 2));
        upd::test::WriteFile(dir_.file("parts/activex.img"), upd::test::PatternBytes(2 * 2048, 3));
        // The carried updater is the program under test itself, so an accepted package hands over
        // to an updater that can finish the installation.
        fs::copy_file(kUpdater, dir_.file("parts/update"));
        // A carried updater that only leaves a mark: it must never run for a
        // package that is refused.
        ASSERT_TRUE(upd::test::WriteText(dir_.file("parts/mark.sh"),
                                         "#!/bin/sh\ntouch /tmp/carried-ran\n"));
        // Update copies the log out of the device after each run, and the updater needs this
        // directory to keep one. A test that creates its own device and reads its log has to make
        // the directory there too.
        fs::create_directories(device_.state() + "/runtime/log");
    }

    // DIR/Program.bin with the given carried updater and inner version.
    [[nodiscard]] std::string MakePackage(const std::string& sub, const std::string& updater,
                                          const std::string& inner = "SIMNVR7N128B1016P01") const {
        // A directory per package lets two packages exist side by side under the same file name,
        // which the updater expects to find in the directory it is given.
        const std::string dir = dir_.file(sub);
        fs::create_directories(dir);
        upd::test::Manifest manifest;
        manifest.inner = inner;
        // Each entry is a role, a file name and an offset. The names carry no directory because
        // the manifest is written into "parts", beside the files it lists.
        manifest.components = {"kernel uImage 0x0", "program program.img 0x0",
                               "activex activex.img 0x0", "updater " + updater};
        // A failure here is an EXPECT, since gtest's ASSERT cannot be used in a function that
        // returns a value. The test goes on with the directory name and is marked as failed.
        const DeviceRun made = upd::test::MakeManifestPackage(kPkgtool, dir_.file("parts/manifest"),
                                                              manifest, dir + "/Program.bin");
        EXPECT_EQ(made.status, 0) << made.err;
        return dir;
    }

    // Signs with the private half of the key the device trusts and leaves the signature in
    // FILE.sig, replacing an older one. Callers have to assert the status, or a later refusal
    // could come from a signature that was never made.
    [[nodiscard]] DeviceRun Sign(const std::string& file) const {
        return upd::test::RunProgram({kPkgtool, "sign", file, "--key", key_.priv});
    }

    // One boot running the updater with words; then whether the package's
    // updater was unpacked or ran.
    [[nodiscard]] DeviceRun Update(const std::string& words, const SimDevice& device,
                                   const std::vector<std::string>& run_options = {}) const {
        SimDevice::RunOptions opts;
        opts.run_options = run_options;
        // Another device is shown the packages and the log's place too.
        if (&device != &device_) opts.binds = {dir_.path().string()};
        // The status is echoed at once, because the commands after it would replace it; the run's
        // own exit status is that of the final cp. The ls names only those of the two files that
        // exist, so output ending in "status=252" shows both the status and that neither file is
        // there. Successful runs are searched for "status=0" instead, as names may follow it. With
        // standard input from /dev/null no question can hold up the run.
        return device.Sh(std::string(kUpdater) + " " + words +
                             " </dev/null; echo \"status=$?\"; cd /tmp; ls busybox carried-ran "
                             "2>/dev/null; cp /var/log/update.log " +
                             dir_.file("update.log"),
                         opts);
    }
    [[nodiscard]] DeviceRun Update(const std::string& words,
                                   const std::vector<std::string>& run_options = {}) const {
        return Update(words, device_, run_options);
    }
    // Run options hold for one boot, so the server has to be requested again with each Update that
    // downloads.
    const std::vector<std::string> kTftp = {"--serve", "tftp"};

    // Compares the package's components with the flash image in the device's state directory, from
    // the host and without a boot. Status 0 means that all of them match.
    [[nodiscard]] DeviceRun Audit(const std::string& pkg_dir, const SimDevice& device) const {
        return upd::test::RunProgram(
            {kPkgtool, "audit", pkg_dir + "/Program.bin", "--device", device.state()});
    }

    // Earlier contents of the component partitions, which a refused update
    // leaves as they are (an erase shows as well as a write).
    void ProgramFlash() const {
        for (const char* node : {"mtd4", "mtd5", "mtd6"}) device_.Program(node, 0, Earlier(node));
    }
    // The seed is the last character of the node name, so "mtd4" gives '4', which is 52, and
    // "mtd5" gives 53. The contents can thus be computed again for the comparison and need not be
    // stored.
    static std::string Earlier(const std::string& node) {
        const std::vector<unsigned char> bytes =
            upd::test::PatternBytes(65536, static_cast<unsigned>(node.back()));
        return {bytes.begin(), bytes.end()};
    }

    // No flash tool was called and the component partitions hold what
    // ProgramFlash put there.
    void ExpectNothingWritten() const {
        // The substring "write" covers the tools named after writing, such as nandwrite; the
        // others are listed because their names lack it. An erase is left to the comparison below,
        // where erased flash would read as 0xff bytes instead of the pattern.
        for (const auto& call : device_.Journal()) {
            const std::string tool = call.Str("tool");
            EXPECT_TRUE(tool.find("write") == std::string::npos && tool != "ubiupdatevol" &&
                        tool != "flash_tool" && tool != "loadtools" && tool != "busybox")
                << call.line;
        }
        // Holds only if the test called ProgramFlash before its first run. The comparison sits
        // inside EXPECT_TRUE so that a failure names the node and does not print 64 KiB of binary
        // data.
        for (const char* node : {"mtd4", "mtd5", "mtd6"})
            EXPECT_TRUE(device_.Dump(node, 0, 65536) == Earlier(node)) << node << " changed";
        EXPECT_TRUE(device_.Violations().empty());
    }

    // The order of these members matters, since C++ initialises them as declared: the keys are
    // written into dir_, and device_ is given key_.pub. Destruction runs backwards, so the
    // directory outlives the device that uses it.
    TempDir dir_;
    upd::test::SigningKey key_ = upd::test::MakeSigningKey(dir_, "sign");
    // Never passed to the device, so a signature made with it is well formed but not trusted.
    upd::test::SigningKey other_ = upd::test::MakeSigningKey(dir_, "other");
    SimDevice device_{
        dir_, {"--updater", kUpdater, "--sleep-scale", "0.05", "--trust", key_.pub}
    };
};

TEST_F(E2eSigned, TftpFetchesTheSignatureBesideThePackageAndInstalls) {
    const std::string pkg = MakePackage("pkg", "update");
    ASSERT_EQ(Sign(pkg + "/Program.bin").status, 0);
    // "--dir fw" has to agree with "-path fw" in the request below, which turns the remote names
    // into "fw/Program.bin" and "fw/Program.bin.sig".
    ASSERT_EQ(
        device_.Devsim("serve", {"--dir", "fw", pkg + "/Program.bin", pkg + "/Program.bin.sig"})
            .status,
        0);
    const DeviceRun run = Update("-tftp 127.0.0.1 -path fw all -w", kTftp);
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    // The first updater before it reads the package, the carried one again
    // on the same files.
    EXPECT_NE(run.out.find("done!\n/tmp/Program.bin is signed by a trusted key.\n"),
              std::string::npos)
        << run.out;
    // The double slash tells the two checks apart: the carried updater prints "/tmp//Program.bin",
    // and the first updater's "/tmp/Program.bin" does not contain that text.
    EXPECT_NE(run.out.find("/tmp//Program.bin is signed by a trusted key.\n"), std::string::npos)
        << run.out;
    // The whole list is compared, in journal order, so a signature fetched before the package, or
    // a second download by the carried updater, would fail the test.
    std::vector<std::vector<std::string>> fetched;
    for (const auto& call : device_.Journal())
        if (call.Str("tool") == "tftp") fetched.push_back(call.argv);
    const std::vector<std::vector<std::string>> expected = {
        {"tftp", "-g", "-r", "fw/Program.bin",     "-l", "/tmp/Program.bin",     "127.0.0.1", "-b", "8192"},
        {"tftp", "-g", "-r", "fw/Program.bin.sig", "-l", "/tmp/Program.bin.sig", "127.0.0.1", "-b",
         "8192"                                                                                           },
    };
    EXPECT_EQ(fetched, expected);
    const DeviceRun audit = Audit(pkg, device_);
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
    EXPECT_TRUE(device_.Violations().empty());
}

// The same client, server and account as the package; the password stays
// one word that no shell reads.
TEST_F(E2eSigned, FtpFetchesTheSignatureWithThePackagesAccount) {
    const std::string user = "nvr";
    // The space, the semicolon and the command substitution would each change the command if a
    // shell read the password again on its way to ftpget.
    const std::string password = "p w;$(id)";
    const std::string pkg = MakePackage("pkg", "update");
    ASSERT_EQ(Sign(pkg + "/Program.bin").status, 0);
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin", pkg + "/Program.bin.sig"}).status, 0);
    // The single quotes are for the shell that starts the updater and keep the password one word
    // there. The server option is passed as an argument of its own and needs none.
    const DeviceRun run =
        Update("-ftp 127.0.0.1 -u " + user + " -p '" + password + "' all -w",
               {"--serve", "ftp", "--ftp-user=" + user, "--ftp-password=" + password});
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    std::vector<std::vector<std::string>> fetched;
    for (const auto& call : device_.Journal())
        if (call.Str("tool") == "ftpget") fetched.push_back(call.argv);
    // The journal masks the password; the server took it, or nothing came.
    const std::vector<std::vector<std::string>> expected = {
        {"ftpget", "-u", user, "-p", "***", "127.0.0.1", "/tmp/Program.bin",     "Program.bin"    },
        {"ftpget", "-u", user, "-p", "***", "127.0.0.1", "/tmp/Program.bin.sig", "Program.bin.sig"},
    };
    EXPECT_EQ(fetched, expected);
    const DeviceRun audit = Audit(pkg, device_);
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
}

// Over HTTPS the signature is the address with ".sig", from the same server.
TEST_F(E2eSigned, HttpsFetchesTheSignatureBesideThePackageAndInstalls) {
    const std::string pkg = MakePackage("pkg", "update");
    ASSERT_EQ(Sign(pkg + "/Program.bin").status, 0);
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin", pkg + "/Program.bin.sig"}).status, 0);
    // Unlike TFTP and FTP, the address names the package file itself, so the signature's address
    // is formed from the full URL.
    const DeviceRun run =
        Update("-mycloud https://127.0.0.1/Program.bin all -w", {"--serve", "https"});
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("/tmp/Program.bin is signed by a trusted key.\n"), std::string::npos)
        << run.out;
    const DeviceRun audit = Audit(pkg, device_);
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
}

// The failed signature download does not end the run by itself. The check that follows finds no
// file and refuses the package, and the three lines are matched as one text so that nothing may
// come between them.
TEST_F(E2eSigned, HttpsWithoutASignatureOnTheServerIsRefused) {
    const std::string pkg = MakePackage("pkg", "mark.sh");
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    ProgramFlash();
    const DeviceRun run =
        Update("-mycloud https://127.0.0.1/Program.bin all", {"--serve", "https"});
    EXPECT_NE(run.out.find("download error: The requested URL returned error: 404\n"
                           "authenticity check failed: no signature /tmp/Program.bin.sig\n"
                           "/tmp/Program.bin refused, nothing written.\n"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("status=252\n")) << run.out;
    ExpectNothingWritten();
}

TEST_F(E2eSigned, OpensslSignedLocalPackageInstalls) {
    const std::string pkg = MakePackage("pkg", "update");
    // This signature comes from openssl and not from pkgtool, which shows that the updater accepts
    // a plain openssl signature and does not depend on its own tool.
    ASSERT_TRUE(upd::test::OpensslSign(key_, pkg + "/Program.bin", pkg + "/Program.bin.sig"));
    const DeviceRun run = Update("-local " + pkg + " all -w");
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find(pkg + "/Program.bin is signed by a trusted key.\n"), std::string::npos)
        << run.out;
    const DeviceRun audit = Audit(pkg, device_);
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
}

// Each refusal for the worker's run and for the early relaunch (an unknown
// word), which would otherwise run the package's own updater.
TEST_F(E2eSigned, AnythingButTheKeysSignatureIsRefusedBeforeAnythingIsWritten) {
    const std::string pkg = MakePackage("pkg", "mark.sh");
    // The different inner version makes the two packages differ. With equal bytes the other
    // package's signature would be valid for this one, and the last case below would install.
    const std::string other = MakePackage("other", "mark.sh", "SIMNVR7N128B1016P02");
    const std::string file = pkg + "/Program.bin";
    const std::string sig = file + ".sig";
    // Kept in memory, as is the good signature below, because the cases damage the files on disk
    // and each run has to start from an intact pair.
    const std::vector<unsigned char> original = upd::test::ReadFile(file);
    ASSERT_EQ(Sign(file).status, 0);
    ASSERT_EQ(Sign(other + "/Program.bin").status, 0);
    const std::vector<unsigned char> good = upd::test::ReadFile(sig);
    const std::string notSigned = sig + " is not a signature of " + file + " by a trusted key";
    ProgramFlash();
    // prepare damages the intact pair in one way, and why is the exact reason the updater has to
    // print for it.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string why;  // after "authenticity check failed: "
    };
    const std::vector<Case> cases = {
        {"one byte changed after signing",
         [&] {
             // Works on a copy, so original stays intact for the next run. Flipping one bit keeps
             // the length the same, which leaves the signature as the only thing that can reveal
             // the change.
             std::vector<unsigned char> bytes = original;
             bytes[bytes.size() - 100] ^= 1;
             upd::test::WriteFile(file, bytes);
         },                                                                                                   notSigned},
        {"signed by another key",            [&] { ASSERT_TRUE(upd::test::OpensslSign(other_, file, sig)); },
         notSigned                                                                                                     },
        {"no signature",                     [&] { fs::remove(sig); },
         "signature " + sig + ": No such file or directory"                                                            },
        {"an empty signature",               [&] { upd::test::WriteFile(sig, {}); },
         "signature " + sig + ": empty"                                                                                },
        {"a truncated signature",
         [&] {
             // 40 bytes are neither empty nor above the 1024-byte limit, so the size checks let
             // this file through and the verification itself has to reject it.
             upd::test::WriteFile(sig, std::vector<unsigned char>(good.begin(), good.begin() + 40));
         },                                                                                                   notSigned},
        {"an oversized signature",
         [&] { upd::test::WriteFile(sig, upd::test::PatternBytes(64 * 1024, 5)); },
         "signature " + sig + ": larger than 1024 bytes"                                                               },
        {"the signature of another package",
         [&] {
             // The loop has just put the good signature back, and copy_file would throw on an
             // existing target without the overwrite option. This signature is by the trusted key,
             // but for other bytes.
             fs::copy_file(other + "/Program.bin.sig", sig, fs::copy_options::overwrite_existing);
         },                                                                                                   notSigned},
    };
    for (const Case& c : cases) {
        // Seven cases with two requests each make 14 boots. The empty word keeps the worker's
        // path, and " -web x" adds the unknown word that leads to the early relaunch.
        for (const char* extra : {"", " -web x"}) {
            SCOPED_TRACE(std::string(c.what) + (*extra != '\0' ? ", early relaunch" : ""));
            // Both files are restored before every run, since a case may change the package or
            // change, replace or remove the signature.
            upd::test::WriteFile(file, original);
            upd::test::WriteFile(sig, good);
            c.prepare();
            const DeviceRun run = Update("-local " + pkg + " all" + extra);
            EXPECT_NE(run.out.find("authenticity check failed: " + c.why + "\n" + file +
                                   " refused, nothing written.\n"),
                      std::string::npos)
                << run.out << run.err;
            // -4 reaches the shell as 252; neither busybox nor the mark is there.
            EXPECT_TRUE(run.out.ends_with("status=252\n")) << run.out;
        }
    }
    // Once after the loop is enough for the flash: the pattern is not programmed again between the
    // runs, so damage done by an earlier one would still be there.
    ExpectNothingWritten();
}

TEST_F(E2eSigned, TftpWithoutASignatureOnTheServerIsRefused) {
    const std::string pkg = MakePackage("pkg", "mark.sh");
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    ProgramFlash();
    // The package is served once and fetched in both boots. Each has to refuse it with the same
    // lines and status, whether the worker or the early relaunch makes the check.
    for (const char* extra : {"", " -web x"}) {
        SCOPED_TRACE(*extra != '\0' ? "early relaunch" : "worker");
        const DeviceRun run = Update(std::string("-tftp 127.0.0.1 all") + extra, kTftp);
        EXPECT_NE(run.out.find("load signature file Program.bin.sig failed!\n"
                               "authenticity check failed: no signature /tmp/Program.bin.sig\n"
                               "/tmp/Program.bin refused, nothing written.\n"),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("status=252\n")) << run.out;
    }
    ExpectNothingWritten();
}

// A file that is no key must not count as having no key, which would let packages in unchecked.
// The package is properly signed, so the refusal can only come from the key directory.
TEST_F(E2eSigned, KeyDirectoryWithoutAUsableKeyRefusesEveryPackage) {
    TempDir dir;
    ASSERT_TRUE(upd::test::WriteText(dir.file("junk.pem"), "not a key\n"));
    // This device needs a directory of its own, since dir_ already holds the fixture's device.
    const SimDevice device(
        dir, {"--updater", kUpdater, "--sleep-scale", "0.05", "--trust", dir.file("junk.pem")});
    ASSERT_TRUE(device.created()) << device.creation().err;
    const std::string pkg = MakePackage("pkg", "mark.sh");
    ASSERT_EQ(Sign(pkg + "/Program.bin").status, 0);
    const DeviceRun run = Update("-local " + pkg + " all", device);
    EXPECT_NE(
        run.out.find("authenticity check failed: no usable key in " + std::string(kKeyDir) + "\n"),
        std::string::npos)
        << run.out << run.err;
    // 255 is -1 as the shell sees it, a different result from the 252 of a package whose signature
    // is missing or wrong.
    EXPECT_TRUE(run.out.ends_with("status=255\n")) << run.out;
}

// "-debug" writes one bare image without a package around it, so the signature belongs to the
// image file. The same request is first refused and then accepted, with the signature as the only
// difference.
TEST_F(E2eSigned, DebugImageIsVerifiedByItsOwnSignature) {
    const std::string dir = dir_.file("images");
    fs::create_directories(dir);
    const std::vector<unsigned char> image = upd::test::PatternBytes(kKernelLen, 9);
    upd::test::WriteFile(dir + "/uImage", image);
    const std::string request = "-local " + dir + " uImage -debug -w";
    ProgramFlash();

    DeviceRun run = Update(request);
    EXPECT_NE(run.out.find("authenticity check failed: signature " + dir +
                           "/uImage.sig: No such file or directory\n" + dir +
                           "/uImage refused, nothing written.\nupdate uImage failed.\n"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("status=252\n")) << run.out;
    // Has to come before the signed run, which does write the kernel partition.
    ExpectNothingWritten();

    ASSERT_TRUE(upd::test::OpensslSign(key_, dir + "/uImage", dir + "/uImage.sig"));
    run = Update(request);
    EXPECT_NE(run.out.find(dir + "/uImage is signed by a trusted key.\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("Write flash over.\nstatus=0\n")) << run.out << run.err;
    // Reads back exactly the image's length, so the filling of the last page plays no part in the
    // comparison.
    EXPECT_EQ(device_.Dump("mtd4", 0, kKernelLen), std::string(image.begin(), image.end()));

    // By TFTP the signature comes from the server beside the image.
    const std::vector<unsigned char> second = upd::test::PatternBytes(kKernelLen, 10);
    // The new seed gives bytes unlike those just installed, so the final comparison cannot pass on
    // what the local run left in flash. It also makes the old signature invalid, hence the new
    // one.
    upd::test::WriteFile(dir + "/uImage", second);
    ASSERT_EQ(Sign(dir + "/uImage").status, 0);
    ASSERT_EQ(device_.Devsim("serve", {dir + "/uImage", dir + "/uImage.sig"}).status, 0);
    run = Update("-tftp 127.0.0.1 uImage -debug -w", kTftp);
    EXPECT_NE(run.out.find("/tmp/uImage is signed by a trusted key.\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("Write flash over.\nstatus=0\n")) << run.out << run.err;
    EXPECT_EQ(device_.Dump("mtd4", 0, kKernelLen), std::string(second.begin(), second.end()));
}

TEST_F(E2eSigned, DeviceWithoutAKeyInstallsAsBeforeAndSaysSo) {
    TempDir dir;
    // Without "--trust" there is no key to check against, which is the one case where an unsigned
    // package installs.
    const SimDevice device(dir, {"--updater", kUpdater, "--sleep-scale", "0.05"});
    ASSERT_TRUE(device.created()) << device.creation().err;
    fs::create_directories(device.state() + "/runtime/log");
    const std::string pkg = MakePackage("pkg", "update");
    const DeviceRun run = Update("-local " + pkg + " all -w", device);
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    // The console stays silent about keys; the notice that nothing was checked goes to the log,
    // which is examined below.
    EXPECT_EQ(run.out.find("trusted key"), std::string::npos) << run.out;
    const DeviceRun audit = Audit(pkg, device);
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
    // Update left this copy in dir_, though the run was on the other device. A log that cannot be
    // read becomes an empty string and fails the search below.
    const std::string log = upd::test::ReadText(dir_.file("update.log")).value_or("");
    EXPECT_NE(log.find("no trusted key in " + std::string(kKeyDir) + ": authenticity of " + pkg +
                       "/Program.bin not checked\n"),
              std::string::npos)
        << log;
}

}  // namespace
