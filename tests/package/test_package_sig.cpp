// The signature check and the trusted key directory, against keys and
// signatures made by the openssl command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_text.h"
#include "package/package_format.h"
#include "package/package_sig.h"
#include "signing_keys.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

namespace fs = std::filesystem;
using upd::test::PatternBytes;
using upd::test::ReadFile;
using upd::test::WriteFile;

// Holds two key pairs, a package, and in good_ the package's signature by the first key. sig_ is
// just a path at first: each test that verifies puts there what it wants checked. dir_ has to stay
// the first member, because the path members are initialised from it in the order of declaration,
// and it is then also destroyed last.
class PackageSig : public testing::Test {
  protected:
    void SetUp() override {
        a_ = upd::test::MakeSigningKey(dir_, "a");
        b_ = upd::test::MakeSigningKey(dir_, "b");
        // A fatal failure in SetUp keeps the test body from running, so a workstation without a
        // working openssl reports this message and not a row of wrong verifications.
        ASSERT_FALSE(a_.pub.empty() || b_.pub.empty()) << "openssl cannot make keys";
        // More than one read buffer, and not a multiple of it.
        WriteFile(pkg_, PatternBytes(UPDATE_PKG_BUF_SIZE + 4097, 1));
        WriteFile(other_, PatternBytes(5000, 2));
        ASSERT_TRUE(upd::test::OpensslSign(a_, pkg_, good_));
    }

    // Loads the files one after the other into a single key set. A file that does not load is
    // reported by EXPECT and the rest still follow; ASSERT cannot be used in a function that
    // returns a value.
    [[nodiscard]] upd::PublicKeys Keys(const std::vector<std::string>& pems) const {
        upd::PublicKeys keys;
        std::string why;
        for (const std::string& p : pems)
            EXPECT_TRUE(upd::LoadPublicKeyFile(p.c_str(), &keys, &why)) << why;
        return keys;
    }

    upd::test::TempDir dir_;
    upd::test::SigningKey a_, b_;
    std::string pkg_ = dir_.file("Program.bin");
    std::string other_ = dir_.file("Other.bin");
    std::string good_ = dir_.file("good.sig");
    std::string sig_ = dir_.file("Program.bin.sig");
};

TEST_F(PackageSig, OnlyTheWholeFileSignedByATrustedKeyVerifies) {
    const std::vector<unsigned char> good = ReadFile(good_);
    // The truncated case below takes end() - 1, which needs at least one byte.
    ASSERT_FALSE(good.empty());
    // prepare builds the situation on disk, and why is looked for as a part of the reported
    // reason, so the rest of the message may change freely.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* why;  // part of the reason; nullptr: verifies
    };
    // The link and the last two entries are refused for their kind, whatever they lead to: the
    // link points to a signature that would verify. A FIFO without a writer would hold up an
    // ordinary open for reading, so a check that opens it that way hangs here.
    const std::vector<Case> cases = {
        {"the openssl signature",                                [this] { fs::copy_file(good_, sig_); },                          nullptr                },
        {"one byte of the file changed",
         [this] {
             fs::copy_file(good_, sig_);
             std::vector<unsigned char> bytes = ReadFile(pkg_);
             // The changed byte lies in the second read buffer, so a check that hashes just the
             // first one would still accept the file.
             bytes[UPDATE_PKG_BUF_SIZE + 10] ^= 1;
             WriteFile(pkg_, bytes);
         },                                                                                                                       "is not a signature of"},
        {"signed by another key",                                [this] { ASSERT_TRUE(upd::test::OpensslSign(b_, pkg_, sig_)); },
         "is not a signature of"                                                                                                                         },
        {"the signature of another file",
         [this] { ASSERT_TRUE(upd::test::OpensslSign(a_, other_, sig_)); },
         "is not a signature of"                                                                                                                         },
        {"no signature",                                         [] {},                                                           "No such file"         },
        {"an empty signature",                                   [this] { WriteFile(sig_, {}); },                                 "empty"                },
        {"a truncated signature",
         [this,                                                                                                                   &good] {
             // One byte short is still under the size limit, so the refusal has to come from the
             // verification itself.
             WriteFile(sig_, std::vector<unsigned char>(good.begin(), good.end() - 1));
         },                                                                                                                                 "is not a signature of"},
        {"a byte after the signature",
         [this,                                                                                          &good] {
             // The whole good signature is still there in front; the check must not ignore what
             // follows it.
             std::vector<unsigned char> bytes = good;
             bytes.push_back(0);
             WriteFile(sig_, bytes);
         },                                                                                                                                            "is not a signature of"},
        {"an oversized signature",
         [this,                                                                                              &good] {
             std::vector<unsigned char> bytes = good;
             // The first size over the limit, 1025 bytes, with the good signature at its start.
             bytes.resize(UPDATE_SIG_MAX_SIZE + 1, 0);
             WriteFile(sig_, bytes);
         },"larger than 1024 bytes"},
        {"a huge signature",                                             [this] { WriteFile(sig_, PatternBytes(8 << 20, 3)); },
         "larger than 1024 bytes"                                                                                                                                                        },
        {"a link to the good signature",[this] { fs::create_symlink(good_, sig_); },                                                                                                "a link"},
        {"a directory",                                                       [this] { fs::create_directory(sig_); },               "not a regular file"                                                                       },
        {"a FIFO, which must not block",[this] { ASSERT_EQ(mkfifo(sig_.c_str(), 0644), 0); },
         "not a regular file"},
    };
    const upd::PublicKeys keys = Keys({a_.pub});
    // Read before the first case, because one case changes the package on disk. Writing it back in
    // each round keeps that change out of the later ones.
    const std::vector<unsigned char> original = ReadFile(pkg_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes whatever the last case left, be it file, link, directory or FIFO. A link is
        // removed itself and its target good_ stays. Without this step copy_file would fail on an
        // existing file.
        fs::remove_all(sig_);
        WriteFile(pkg_, original);
        // An ASSERT that fails inside prepare leaves the lambda and not the test, so the checks
        // below still run for that case.
        c.prepare();
        std::string why;
        const bool ok = upd::VerifyFileSignature(pkg_.c_str(), sig_.c_str(), keys, &why);
        if (c.why == nullptr) {
            EXPECT_TRUE(ok) << why;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

TEST_F(PackageSig, AnyOfSeveralKeysMayHaveSigned) {
    // Signed with the second key of the list, so the check must go on after the first key has
    // failed.
    ASSERT_TRUE(upd::test::OpensslSign(b_, pkg_, sig_));
    std::string why;
    EXPECT_TRUE(upd::VerifyFileSignature(pkg_.c_str(), sig_.c_str(), Keys({a_.pub, b_.pub}), &why))
        << why;
    // The same signature without a key: an empty set must accept nothing.
    EXPECT_FALSE(upd::VerifyFileSignature(pkg_.c_str(), sig_.c_str(), upd::PublicKeys(), &why));
}

TEST_F(PackageSig, OnlyP256PublicKeysAreTaken) {
    // A well-formed public key on another curve, to show that the curve is checked and not just
    // the PEM form.
    const upd::test::SigningKey other = upd::test::MakeSigningKey(dir_, "p384", "secp384r1");
    ASSERT_FALSE(other.pub.empty());
    upd::test::WriteText(dir_.file("junk.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n");
    // All three attempts share this set, and it must be empty at the end: a refused file adds no
    // key.
    upd::PublicKeys keys;
    std::string why;
    EXPECT_FALSE(upd::LoadPublicKeyFile(other.pub.c_str(), &keys, &why));
    EXPECT_NE(why.find("not an EC P-256 key"), std::string::npos) << why;
    // A private key is no public key.
    EXPECT_FALSE(upd::LoadPublicKeyFile(a_.priv.c_str(), &keys, &why));
    EXPECT_FALSE(upd::LoadPublicKeyFile(dir_.file("junk.pem").c_str(), &keys, &why));
    EXPECT_NE(why.find("no PEM public key"), std::string::npos) << why;
    EXPECT_TRUE(keys.empty());
}

// Tells apart three outcomes. Without a directory or without a visible *.pem name the state is
// kNoKey; with at least one usable key it is kKeys, even beside bad entries; with *.pem entries of
// which none is usable, or with something other than a directory in its place, it is kBroken.
TEST_F(PackageSig, KeyDirectoryTakesOnlyRegularPemFiles) {
    const std::string keys = dir_.file("keys");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        upd::KeyDirState state;
        size_t usable;
        std::vector<std::string> skipped;  // a word of each passed-over entry, in name order
    };
    // One byte over the limit for a key file.
    const std::string big(UPDATE_KEY_MAX_SIZE + 1, 'x');
    const std::vector<Case> cases = {
        {"no directory",                      [] {},               upd::KeyDirState::kNoKey,  0, {}               },
        {"an empty directory",
         [&] { fs::create_directory(keys); },
         upd::KeyDirState::kNoKey,
         0,                                                                                      {}               },
        {"no *.pem name",
         [&] {
             // None of these names counts as a key entry, although two of the files hold a good
             // key. They are not listed as skipped either.
             fs::create_directory(keys);
             fs::copy_file(a_.pub, keys + "/a.pub");
             fs::copy_file(a_.pub, keys + "/.hidden.pem");
             upd::test::WriteText(keys + "/README", "keys here\n");
         },                                                        upd::KeyDirState::kNoKey,
         0,                                                                                      {}               },
        {"one key",
         [&] {
             fs::create_directory(keys);
             fs::copy_file(a_.pub, keys + "/a.pem");
         },                                                        upd::KeyDirState::kKeys,
         1,                                                                                      {}               },
        {"a key among entries that are none",
         [&] {
             // Seven entries, of which b.pem is usable and six are skipped. The first letters fix
             // the order in which the skipped ones are expected. The link leads to a good key and
             // is refused all the same.
             fs::create_directory(keys);
             fs::copy_file(b_.pub, keys + "/b.pem");
             fs::create_symlink(a_.pub, keys + "/a-link.pem");
             fs::create_directory(keys + "/c-dir.pem");
             upd::test::WriteText(keys + "/d-big.pem", big);
             upd::test::WriteText(keys + "/e-junk.pem", "junk\n");
             ASSERT_EQ(mkfifo((keys + "/f-fifo.pem").c_str(), 0644), 0);
             fs::copy_file(a_.priv, keys + "/g-private.pem");
         },                                                        upd::KeyDirState::kKeys,
         1,                                                                                      {"a-link.pem: a link", "c-dir.pem: not a regular file", "d-big.pem: larger than",
          "e-junk.pem: no PEM public key", "f-fifo.pem: not a regular file",
          "g-private.pem: no PEM public key"}                                                          },
        {"only a link to a key",
         [&] {
             // One *.pem entry exists but cannot be used, so the result is kBroken and not kNoKey.
             fs::create_directory(keys);
             fs::create_symlink(a_.pub, keys + "/a.pem");
         },                                                        upd::KeyDirState::kBroken,
         0,                                                                                      {"a.pem: a link"}},
        {"a file in the directory's place",
         [&] { upd::test::WriteText(keys, "not a directory\n"); },
         upd::KeyDirState::kBroken,
         0,                                                                                      {}               },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also clears the plain file that one case puts in the directory's place.
        fs::remove_all(keys);
        c.prepare();
        upd::PublicKeys loaded;
        std::vector<std::string> skipped;
        std::string why;
        EXPECT_EQ(upd::LoadKeyDir(keys.c_str(), &loaded, &skipped, &why), c.state) << why;
        EXPECT_EQ(loaded.size(), c.usable);
        // Has to be an ASSERT, because the loop below uses the same index for both lists.
        ASSERT_EQ(skipped.size(), c.skipped.size()) << testing::PrintToString(skipped);
        for (size_t i = 0; i < skipped.size(); ++i)
            EXPECT_NE(skipped[i].find(c.skipped[i]), std::string::npos) << skipped[i];
        if (c.state == upd::KeyDirState::kBroken) {
            EXPECT_FALSE(why.empty());
        }
    }
}

}  // namespace
