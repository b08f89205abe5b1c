// Every outside value of every command line, hostile: quotes, command
// substitution, shell operators, a line end, blanks, a leading dash, bytes
// that are not UTF-8 and a value longer than any buffer.  Each form of the
// command line runs in one boot of a device, once per value; every run must
// leave no planted file, hand the value to its tools whole (or refuse it
// with its own message), keep a password out of everything it leaves, and
// end with its message, not a crash.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_usage.h"
#include "update_runs.h"

namespace {

using upd::test::JsonRecord;
using upd::test::runs::Argv;
using upd::test::runs::kUpdater;
using upd::test::runs::LastOfEachLine;
using upd::test::runs::Package;

// Every value names the marker: a shell that reads one runs "touch
// /tmp/pwned", or leaves a word holding "pwned" but not the whole value.
constexpr const char* kMarker = "pwned";

struct Hostile {
    const char* name;
    std::string value;
};

// Longer than any buffer of the updater (512 bytes at most).
const std::string kLong = std::string(600, 'x') + "pwned";

const std::vector<Hostile> kValues = {
    {"squote",    "x';touch /tmp/pwned;'"    },
    {"dquote",    "x\";touch /tmp/pwned;\""  },
    {"subst",     "$(touch /tmp/pwned)"      },
    {"backticks", "`touch /tmp/pwned`"       },
    {"operators", "x;touch /tmp/pwned|y&"    },
    {"lineend",   "x\ntouch /tmp/pwned"      },
    {"blanks",    "a b\tpwned"               },
    {"dash",      "-upwned"                  },
    {"bytes",     "\xff\xfe;touch /tmp/pwned"},
    {"long",      kLong                      },
};

// What one run of a case left.
struct CaseRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string log;
    std::string files;  // every small file in /tmp and /var, each after "==FILE path"
    std::string procs;  // the device's processes' argv while the FTP client ran
    bool planted = false;
    std::vector<JsonRecord> calls;
};

struct Env {
    std::string updater;
    std::string pkg_dir;  // a package carrying an updater, at a plain path
    std::string workdir;  // the case's own directory, its working directory
};

struct Form {
    const char* name;
    std::vector<std::string> serve;  // devsim run options
    const char* sleep_scale;
    bool secret;  // the value is a password
    std::function<Argv(const std::string& v, const Env& env)> argv;
    // Checks the run of one value (SCOPED_TRACE names it).
    std::function<void(const std::string& v, const CaseRun& run)> expect;
    // Files the value's case needs in its working directory.
    std::function<void(const std::string& v, const Env& env)> prepare = {};
};

// The run refused a value too long for its field, naming only the word.
bool RefusedTooLong(const CaseRun& run, const std::string& word, size_t len, size_t most) {
    return run.out.find("value of " + word + " too long (" + std::to_string(len) +
                        " characters, at most " + std::to_string(most) + ")\n") !=
           std::string::npos;
}

// The calls of one tool, named as the updater names it (the FTP client
// of the secret forms runs from where its spy put it).
std::vector<Argv> CallsOf(const CaseRun& run, const std::string& tool) {
    std::vector<Argv> out;
    for (const auto& c : run.calls) {
        if (c.Str("tool") != tool) continue;
        out.push_back(c.argv);
        if (out.back()[0] == "/var/real/" + tool) out.back()[0] = tool;
    }
    return out;
}

// A directory or file name the way the updater hands it to a tool: a
// relative one that begins with a dash behind "./", so that no tool takes
// it for an option.
std::string Operand(const std::string& path) {
    return path.starts_with("-") ? "./" + path : path;
}

std::string PercentEncoded(const std::string& v) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

bool IsLong(const std::string& v) {
    return v.size() > 255;
}

// The failed fetch of a package that is not on the server, three times.
void ExpectFetchFailed(const CaseRun& run, const std::string& tool, const Argv& call) {
    EXPECT_NE(run.out.find("load bin file failed! please try again!\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(CallsOf(run, tool), std::vector<Argv>(3, call));
}

// The applets' refusal of a name that is no file of the device.
std::string CantOpen(const std::string& v) {
    return "update: can't open '" + v + "' (error " +
           (IsLong(v) ? "File name too long" : "No such file or directory") + ")\n";
}

// flashcp takes a name that begins with a dash for an option, as getopt
// does: the usage, not a file.
void ExpectFlashcpRefused(const std::string& v, const CaseRun& run) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, v.starts_with("-")
                           ? "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"
                           : CantOpen(v));
}

// A package made for this test's board, carrying this build's updater.
void PlacePackage(const std::string& dir, const Env& env) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(env.pkg_dir + "/Program.bin", dir + "/Program.bin");
}

// The FTP user (word "-u") or password ("-p"): refused beyond its 31
// characters, else handed to the client, the password masked in the journal.
Form FtpCredential(const char* name, const char* word, bool secret) {
    return {name,
            {},
            "0.01",
            secret,
            [word](const std::string& v, const Env& e) {
                return Argv{e.updater, "-ftp", "127.0.0.1", word, v, "all", "-w"};
            },
            [word, secret](const std::string& v, const CaseRun& run) {
                if (v.size() > 31) {
                    EXPECT_TRUE(RefusedTooLong(run, word, v.size(), 31)) << run.out;
                    return;
                }
                ExpectFetchFailed(run, "ftpget",
                                  {"ftpget", "-u", secret ? "admin" : v, "-p", "***", "127.0.0.1",
                                   "/tmp/Program.bin", "Program.bin"});
            }};
}

// The table crashes clang-format 14 (its alignment of arrays of structures).
// clang-format off
const std::vector<Form> kForms = {
    {"TftpServer", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-tftp", v, "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (v.size() > 31) {
             EXPECT_TRUE(RefusedTooLong(run, "-tftp", v.size(), 31)) << run.out;
         } else {
             EXPECT_TRUE(run.out.ends_with("invalid remote address: " + v + "\n")) << run.out;
         }
         EXPECT_EQ(run.status, 255);
         EXPECT_TRUE(CallsOf(run, "tftp").empty());
     }},
    {"TftpPath", {"--serve", "tftp"}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-tftp", "127.0.0.1", "-path", v, "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-path", v.size(), 499)) << run.out;
             return;
         }
         ExpectFetchFailed(run, "tftp",
                           {"tftp", "-g", "-r", Operand(v) + "/Program.bin", "-l",
                            "/tmp/Program.bin", "127.0.0.1", "-b", "8192"});
     }},
    {"FtpPath", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-ftp", "127.0.0.1", "-u", "nvrftp", "-p", "nvrftp",
                     "-path", v, "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-path", v.size(), 499)) << run.out;
             return;
         }
         ExpectFetchFailed(run, "ftpget",
                           {"ftpget", "-u", "nvrftp", "-p", "***", "127.0.0.1",
                            "/tmp/Program.bin", Operand(v) + "/Program.bin"});
     }},
    FtpCredential("FtpUser", "-u", false),
    FtpCredential("FtpPassword", "-p", true),
    // A real directory of that name beside the working directory, holding a
    // package whose updater takes over.
    {"LocalDirectory", {}, "0.05", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-local", v, "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-local", v.size(), 499)) << run.out;
             return;
         }
         EXPECT_EQ(run.status, 0);
         EXPECT_NE(run.out.find("update relocate " + Operand(v) + "/Program.bin -> "
                                "/tmp/Program.bin\n"),
                   std::string::npos);
         EXPECT_NE(run.out.find("update all success!\n"), std::string::npos);
     },
     [](const std::string& v, const Env& e) {
         if (!IsLong(v)) PlacePackage(e.workdir + "/" + v, e);
     }},
    {"DownloadAddress", {"--serve", "http"}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-mycloud", "http://127.0.0.1/" + v, "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-mycloud", v.size() + 17, 255)) << run.out;
             return;
         }
         EXPECT_NE(run.out.find("download version failed.\n"), std::string::npos) << run.out;
     }},
    {"DownloadPassword", {"--serve", "http"}, "0.01", true,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-mycloud",
                     "http://nvr:" + PercentEncoded(v) + "@127.0.0.1/none/Program.bin", "all",
                     "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_NE(run.out.find("value of -mycloud too long ("), std::string::npos)
                 << run.out;
             return;
         }
         EXPECT_NE(run.out.find("File too small, maybe no file on website."), std::string::npos)
             << run.out;
     }},
    // An unknown word sends the request to the package's updater: the
    // fetch for it runs with the password given.
    {"RelaunchFtpPassword", {}, "0.01", true,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-ftp", "127.0.0.1", "-p", v, "all", "-web", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (v.size() > 31) {
             EXPECT_TRUE(RefusedTooLong(run, "-p", v.size(), 31)) << run.out;
             return;
         }
         EXPECT_NE(run.out.find("Get File failed.\n"), std::string::npos) << run.out;
         ExpectFetchFailed(run, "ftpget",
                           {"ftpget", "-u", "admin", "-p", "***", "127.0.0.1",
                            "/tmp/Program.bin", "Program.bin"});
     }},
    {"SingleTftpPath", {"--serve", "tftp"}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-debug", "-tftp", "127.0.0.1", "-path", v, "uImage", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-path", v.size(), 499)) << run.out;
             return;
         }
         EXPECT_NE(run.out.find("load image file failed! please try again!\n"
                                "load or update failed!\n"),
                   std::string::npos)
             << run.out;
         EXPECT_EQ(CallsOf(run, "tftp"),
                   std::vector<Argv>(3, {"tftp", "-g", "-r", Operand(v) + "/uImage", "-l",
                                         "/tmp/uImage", "127.0.0.1", "-b", "8192"}));
     }},
    {"SingleFtpPassword", {}, "0.01", true,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-debug", "-ftp", "127.0.0.1", "-p", v, "uImage", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (v.size() > 31) {
             EXPECT_TRUE(RefusedTooLong(run, "-p", v.size(), 31)) << run.out;
             return;
         }
         EXPECT_NE(run.out.find("load image file failed! please try again!\n"), std::string::npos)
             << run.out;
         EXPECT_EQ(CallsOf(run, "ftpget"),
                   std::vector<Argv>(3, {"ftpget", "-u", "admin", "-p", "***", "127.0.0.1",
                                         "/tmp/uImage", "uImage"}));
     }},
    // The image in a directory of that name: written by the tool that gets
    // its path as one word, or refused when it is none.
    {"SingleLocalDirectory", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-debug", "-local", v, "activex", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             EXPECT_TRUE(RefusedTooLong(run, "-local", v.size(), 499)) << run.out;
             return;
         }
         const std::string file = Operand(v) + "/activex.img";
         if (file.find_first_of(" \t") != std::string::npos) {
             EXPECT_NE(run.out.find("image file " + file +
                                    " is no single word of at most 63 characters, nothing "
                                    "written.\nupdate uImage failed.\n"),
                       std::string::npos)
                 << run.out;
             EXPECT_TRUE(CallsOf(run, "nandwrite").empty());
             return;
         }
         EXPECT_EQ(run.status, 0) << run.out;
         EXPECT_EQ(CallsOf(run, "nandwrite"),
                   (std::vector<Argv>{{"/usr/sbin/nandwrite", "-o", "/dev/mtd6", "-g", "0", "-l",
                                       "2048", "-m", file}}));
     },
     [](const std::string& v, const Env& e) {
         if (IsLong(v)) return;
         std::filesystem::create_directories(e.workdir + "/" + v);
         (void)upd::test::WriteText(e.workdir + "/" + v + "/activex.img", std::string(2048, 'a'));
     }},
    // Words the updater does not know go to the package's updater as they
    // are; that one knows them no better.
    {"UnknownWord", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "-local", e.pkg_dir, "all", v, "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (IsLong(v)) {
             // A word that no longer fits the 512 bytes is left out of the
             // list: the package's updater gets the words before it.
             EXPECT_NE(run.out.find("/pkg/' all -w -loop)\n"), std::string::npos);
             return;
         }
         EXPECT_NE(run.out.find("\nunknown words: " + upd::ShellWord(v) + "\n"), std::string::npos)
             << run.out;
         EXPECT_EQ(run.status, 255);
     }},
    // The program name, as another program may start it.
    {"ProgramName", {"--serve", "tftp"}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{"/bin/bash", "-c",      "exec -a \"$0\" \"$@\"", v,   e.updater, "-tftp",
                     "127.0.0.1", "-path", "none",                   "all", "-w"};
     },
     [](const std::string& v, const CaseRun& run) {
         if (!IsLong(v)) {
             EXPECT_NE(run.out.find("Start update process: " + v + " -tftp 127.0.0.1 -path none "
                                    "all -w \n"),
                       std::string::npos)
                 << run.out;
         }
         ExpectFetchFailed(run, "tftp",
                           {"tftp", "-g", "-r", "none/Program.bin", "-l", "/tmp/Program.bin",
                            "127.0.0.1", "-b", "8192"});
         const std::vector<Argv> counted = CallsOf(run, "pidof");
         ASSERT_FALSE(counted.empty());
         EXPECT_EQ(counted.back(), (Argv{"pidof", v}));
     }},
    // A first word that names no applet is a word for the parser.
    {"AppletName", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, v};
     },
     [](const std::string&, const CaseRun& run) {
         EXPECT_EQ(run.out, upd::test::kFullUsage);
         EXPECT_EQ(run.status, 255);
     }},
    {"FlashcpFile", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "flashcp", "-g", "0", "-l", "0", "-o", "0", v, "/dev/mtd4"};
     },
     [](const std::string& v, const CaseRun& run) {
         ExpectFlashcpRefused(v, run);
     }},
    {"FlashcpDevice", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "flashcp", "-g", "0", "-l", "0", "-o", "0", e.updater, v};
     },
     [](const std::string& v, const CaseRun& run) {
         ExpectFlashcpRefused(v, run);
     }},
    {"EraseallDevice", {}, "0.01", false,
     [](const std::string& v, const Env& e) {
         return Argv{e.updater, "flash_eraseall", v};
     },
     [](const std::string& v, const CaseRun& run) {
         EXPECT_EQ(run.status, 1);
         EXPECT_EQ(run.err, CantOpen(v));
     }},
};
// clang-format on

void PrintTo(const Form& form, std::ostream* os) {
    *os << form.name;
}

std::string ArgvFile(const Argv& argv) {
    std::string text;
    for (const std::string& a : argv) text += a + '\0';
    return text;
}

// The shell that starts a case, in the operator's place: it was given the
// words.
constexpr const char* kLauncher = "\"$@\" </dev/null >$R.out 2>$R.err; echo $? >$R.status";

// Where the password may stand: the shell of the case that typed it, the
// FTP client's own words, which the device's client takes it in, and the
// shell line that starts it.
bool MayHoldPassword(const std::string& argv) {
    static const std::string kCase = std::string("sh\0-c\0", 6) + kLauncher;
    static const std::string kClient("/bin/sh\0/usr/sbin/ftpget\0", 25);
    static const std::string kShell("sh\0-c\0mkdir -p /tmp;ftpget ", 27);
    return argv.starts_with(kCase) || argv.starts_with(kClient) || argv.starts_with(kShell);
}

// Put in the device's place of its FTP client: notes every process's words
// (NUL-separated, each list ended by a line "==PROC"), then fetches.
constexpr const char* kFtpSpy =
    "#!/bin/sh\n"
    "for p in /proc/.kernel/[0-9]*; do cat $p/cmdline; printf '\\n==PROC\\n'; done >>\"$R.procs\"\n"
    "exec /var/real/ftpget \"$@\"\n";

class E2eHostileInputs : public upd::test::runs::E2eUpdateRuns,
                         public testing::WithParamInterface<Form> {
  protected:
    // Runs every value's case in one boot; returns the runs in value order.
    std::vector<CaseRun> RunAll(const Form& form) {
        const std::string cases = dir_.file("cases");
        std::filesystem::create_directories(cases);
        Env env{kUpdater, MakePackage("pkg", Package{.updater = "update"}), {}};
        for (size_t i = 0; i < kValues.size(); ++i) {
            const std::string n = std::to_string(i);
            env.workdir = dir_.file("work/" + n);
            std::filesystem::create_directories(env.workdir);
            if (form.prepare) form.prepare(kValues[i].value, env);
            EXPECT_TRUE(upd::test::WriteText(cases + "/case." + n,
                                             ArgvFile(form.argv(kValues[i].value, env))));
        }
        EXPECT_TRUE(upd::test::WriteText(dir_.file("ftpget"), kFtpSpy));
        const std::string ftp_spy =
            "F=$(command -v ftpget); mkdir -p /var/real && mv $F /var/real/ftpget && cp " +
            dir_.file("ftpget") + " $F && chmod +x $F; ";
        const std::string script =
            "C=" + cases + "; W=" + dir_.file("work") + "; " + ftp_spy + "for i in $(seq 0 " +
            std::to_string(kValues.size() - 1) +
            "); do R=$C/r.$i; export R; "
            "wc -l </.devsim/journal >$R.jstart 2>/dev/null || echo 0 >$R.jstart; "
            "rm -rf /tmp/Program.bin /tmp/Program.bin.sig /tmp/pwned /tmp/update_rate.log "
            "/tmp/download_stat.log /var/log/update.log; "
            "(cd $W/$i && xargs -0 -a $C/case.$i sh -c '" +
            kLauncher +
            "' sh); "
            "find /tmp /var -xdev -type f -size -2000k -exec sh -c "
            "'for f; do printf \"\\n==FILE %s\\n\" \"$f\"; cat \"$f\"; done' sh {} + >$R.files; "
            "cat /var/log/update.log >$R.log 2>/dev/null; "
            "if [ -e /tmp/pwned ]; then echo >$R.planted; fi; done; wc -l </.devsim/journal "
            ">$C/jend";
        upd::test::SimDevice::RunOptions opts;
        opts.run_options = form.serve;
        opts.sleep_scale = form.sleep_scale;
        const upd::test::DeviceRun boot = device_.Sh(script, opts);
        EXPECT_EQ(boot.status, 0) << boot.out << boot.err;

        const std::vector<JsonRecord> journal = device_.Journal();
        std::vector<CaseRun> runs;
        for (size_t i = 0; i < kValues.size(); ++i) {
            const std::string r = cases + "/r." + std::to_string(i);
            CaseRun run;
            const auto read = [&](const std::string& ext) {
                return upd::test::ReadText(r + ext).value_or("");
            };
            const std::string status = read(".status");
            run.status = status.empty() ? -1 : std::stoi(status);
            run.out = LastOfEachLine(read(".out"));
            run.err = read(".err");
            run.log = read(".log");
            run.files = read(".files");
            run.procs = read(".procs");
            run.planted = upd::test::ReadText(r + ".planted").has_value();
            const std::string next = i + 1 < kValues.size()
                                         ? cases + "/r." + std::to_string(i + 1) + ".jstart"
                                         : cases + "/jend";
            const size_t from = std::stoul(read(".jstart").empty() ? "0" : read(".jstart"));
            const size_t to = std::stoul(upd::test::ReadText(next).value_or("0"));
            for (size_t k = from; k < to && k < journal.size(); ++k)
                run.calls.push_back(journal[k]);
            runs.push_back(std::move(run));
        }
        return runs;
    }
};

TEST_P(E2eHostileInputs, EveryValueStaysOneUninterpretedWord) {
    const Form& form = GetParam();
    const std::vector<CaseRun> runs = RunAll(form);
    ASSERT_EQ(runs.size(), kValues.size());
    for (size_t i = 0; i < kValues.size(); ++i) {
        const std::string& v = kValues[i].value;
        const CaseRun& run = runs[i];
        SCOPED_TRACE(std::string(form.name) + " with the value " + kValues[i].name + "\n" +
                     run.out + run.err);
        EXPECT_FALSE(run.planted) << "a shell ran the value: " << run.out;
        // A run ends with its own words: no signal, no sanitizer report.
        EXPECT_TRUE(run.status >= 0 && (run.status < 129 || run.status > 191)) << run.status << "\n"
                                                                               << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        // No tool got a piece of the value as a word of its own.
        for (const JsonRecord& call : run.calls) {
            for (const std::string& word : call.argv) {
                if (word.find(kMarker) != std::string::npos) {
                    EXPECT_NE(word.find(v), std::string::npos) << call.line;
                }
            }
        }
        if (form.secret) {
            const auto expect_absent = [&v](const char* what, const std::string& text) {
                EXPECT_EQ(text.find(v), std::string::npos) << "the password in the " << what;
            };
            expect_absent("console", run.out);
            expect_absent("errors", run.err);
            expect_absent("log", run.log);
            expect_absent("files in /tmp and /var", run.files);
            EXPECT_EQ(device_.ReadState("runtime/log/update_record.log").find(v),
                      std::string::npos);
            for (const JsonRecord& call : run.calls) {
                EXPECT_EQ(call.line.find(v), std::string::npos) << call.line;
                for (const std::string& word : call.argv) EXPECT_NE(word, v) << call.line;
            }
            // The FTP client saw the words of every process of the device.
            if (!CallsOf(run, "ftpget").empty()) {
                EXPECT_NE(run.procs.find(kUpdater), std::string::npos);
            }
            const std::string& text = run.procs;
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find("\n==PROC\n", at);
                if (end == std::string::npos) end = text.size();
                const std::string argv = text.substr(at, end - at);
                if (argv.find(v) != std::string::npos) {
                    EXPECT_TRUE(MayHoldPassword(argv))
                        << "a process's words hold the password: " << argv;
                }
                at = end + 8;
            }
        }
        form.expect(v, run);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, E2eHostileInputs, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& form) {
                             return std::string(form.param.name);
                         });

}  // namespace
