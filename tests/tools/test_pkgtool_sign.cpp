// pkgtool sign and verify --trust, both ways with the openssl command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkgtool_run.h"
#include "signing_keys.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::RunPkgtool;

// Builds a fresh package and two key pairs for each test: key_ signs, and other_ stands for a key
// that did not.
class PkgtoolSign : public testing::Test {
  protected:
    void SetUp() override {
        key_ = upd::test::MakeSigningKey(dir_, "sign");
        other_ = upd::test::MakeSigningKey(dir_, "other");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // key path.
        ASSERT_FALSE(key_.pub.empty() || other_.pub.empty()) << "openssl cannot make keys";
        upd::test::WriteFile(dir_.file("uImage"), upd::test::PatternBytes(300000, 1));
        upd::test::WriteText(dir_.file("manifest"),
                             "inner = V1\npublic = B1\nboard = NVR\ncomponent kernel uImage\n");
        const auto made = RunPkgtool(dir_, {"create", dir_.file("manifest"), "-o", pkg_});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Must stay above pkg_ and sig_: members are initialised in declaration order, and both of
    // those call dir_.file.
    upd::test::TempDir dir_;
    upd::test::SigningKey key_, other_;
    std::string pkg_ = dir_.file("Program.bin");
    // The name sign writes to when given none, the package's name plus ".sig"; the tests rely on
    // that default.
    std::string sig_ = dir_.file("Program.bin.sig");
};

TEST_F(PkgtoolSign, SignaturesAgreeWithOpensslBothWays) {
    auto run = RunPkgtool(dir_, {"sign", pkg_, "--key", key_.priv});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, sig_ + ": signature of " + pkg_ + "\n");
    EXPECT_TRUE(upd::test::OpensslVerify(key_, pkg_, sig_));
    // The negative check shows that the helper can fail at all, which gives the check above its
    // meaning.
    EXPECT_FALSE(upd::test::OpensslVerify(other_, pkg_, sig_));

    // A name of its own, so that sig_ stays in place for the later verify that passes no --sig.
    const std::string made = dir_.file("by-openssl.sig");
    ASSERT_TRUE(upd::test::OpensslSign(key_, pkg_, made));
    run = RunPkgtool(dir_, {"verify", pkg_, "--trust", key_.pub, "--sig", made});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": OK, checksum "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", signature " + made + " good\n"), std::string::npos) << run.out;
    // Either of two keys; the default signature name.
    run = RunPkgtool(dir_, {"verify", pkg_, "--trust", other_.pub, "--trust", key_.pub});
    // The key that does not match comes first, so success shows that one failed key does not end
    // the search.
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --trust the signature is not looked at.
    std::filesystem::remove(sig_);
    EXPECT_EQ(RunPkgtool(dir_, {"verify", pkg_}).status, 0);
}

TEST_F(PkgtoolSign, VerifyRefusesWhatTheKeyDidNotSign) {
    ASSERT_EQ(RunPkgtool(dir_, {"sign", pkg_, "--key", key_.priv}).status, 0);
    const std::vector<unsigned char> bytes = upd::test::ReadFile(pkg_);
    std::vector<unsigned char> changed = bytes;
    // Flips one bit of the last byte; the length stays the same, so only the content can give the
    // change away.
    changed.back() ^= 0x80;
    struct Case {
        const char* what;
        std::vector<unsigned char> package;
        std::string trust;
        std::string sig;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another key",                      bytes,   other_.pub, sig_,                  "is not a signature of"},
        {"a changed byte",                   changed, key_.pub,   sig_,                  "is not a signature of"},
        {"no signature",                     bytes,   key_.pub,   dir_.file("none.sig"), "No such file"         },
        {"a private key as the trusted one", bytes,   key_.priv,  sig_,                  "no PEM public key"    },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten in each round, because the changed bytes of one case would otherwise spoil the
        // next.
        upd::test::WriteFile(pkg_, c.package);
        const auto run = RunPkgtool(dir_, {"verify", pkg_, "--trust", c.trust, "--sig", c.sig});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

TEST_F(PkgtoolSign, SignRefusesKeysThatAreNoP256PrivateKey) {
    // A sound EC private key on another curve, so that the curve alone can be the reason for
    // refusal.
    const upd::test::SigningKey p384 = upd::test::MakeSigningKey(dir_, "p384", "secp384r1");
    ASSERT_FALSE(p384.priv.empty());
    struct Case {
        std::string key;
        std::string error;
    };
    const std::vector<Case> cases = {
        {p384.priv,             "not an EC P-256 key"},
        {key_.pub,              "no PEM private key" },
        {dir_.file("none.key"), "No such file"       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto run = RunPkgtool(dir_, {"sign", pkg_, "--key", c.key});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // SetUp makes no signature, so a file here could only come from the refused run.
        EXPECT_FALSE(std::filesystem::exists(sig_));
    }
}

}  // namespace
