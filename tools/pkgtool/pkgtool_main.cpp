// pkgtool: builds, shows, signs, verifies and unpacks firmware packages on
// the workstation, and audits a simulated device after an update.  It links
// the updater's package code and never opens the updater's log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "package/package_format.h"
#include "package/package_sig.h"
#include "pkg_audit.h"
#include "pkg_audit_report.h"
#include "pkg_build.h"
#include "pkg_inspect.h"
#include "pkg_layout.h"
#include "pkg_manifest.h"
#include "pkg_roles.h"
#include "pkg_show.h"
#include "pkg_sign.h"
#include "pkg_updater_check.h"
#include "platform/unique_fd.h"

namespace {

// Status 1 covers a command that could not do its work and also a negative verdict, such as show
// on an unsound package or audit without a match. Status 2 is returned only when the command line
// does not parse.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the failure status after printing, so a command can report and leave with one return
// statement. Errors go to stderr, which keeps stdout free for results and JSON.
int Error(const std::string& what) {
    std::fprintf(stderr, "pkgtool: %s\n", what.c_str());
    return kExitFailed;
}

// Gives nullopt both when the file cannot be opened and when counting fails, so callers can tell
// an unreadable file from a checksum that happens to be 0.
std::optional<uint32_t> ComputeCrc(const std::string& path) {
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    uint32_t crc = 0;
    if (!fd || UPDATE_CountFileCrc(fd.get(), &crc) != 0) return std::nullopt;
    return crc;
}

// The manifest's table as the package will hold it, lengths from the files.
std::vector<pkgtool::Entry> PlannedEntries(const pkgtool::Manifest& manifest) {
    // Needs a manifest that ParseManifest accepted: count is dereferenced without a test, and each
    // component's position indexes the vector, so it must be below count. With a count of 14 and
    // components at positions 0 and 3, the result has 14 entries, of which two are filled in
    // below.
    std::vector<pkgtool::Entry> entries(*manifest.count);
    for (const pkgtool::Component& c : manifest.components) {
        // With an error_code, file_size reports failure in ec instead of throwing. Its return
        // value is then the largest uintmax_t, so ec has to be consulted before size is used.
        std::error_code ec;
        const auto size = std::filesystem::file_size(c.file, ec);
        entries[c.position].position = c.position;
        // An unreadable file is reported by the build itself.
        entries[c.position].length = ec ? 0 : static_cast<uint32_t>(size);
        entries[c.position].flashOffset = c.flashOffset;
    }
    return entries;
}

// BuildPackage is the first call that receives outPath, so a manifest that does not parse, or does
// not fit the requested layout, leaves an existing output file as it was.
int Create(const std::string& manifestPath, const std::string& outPath,
           const std::optional<uint32_t>& layout) {
    std::ifstream in(manifestPath);
    if (!in) return Error(manifestPath + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    // A manifest at fw/list.txt gives the base "fw". A bare list.txt has an empty parent path,
    // which is passed on as "." instead.
    const std::string baseDir = std::filesystem::path(manifestPath).parent_path().string();
    pkgtool::Manifest manifest;
    std::string error;
    std::vector<std::string> warnings;
    const bool parsed = pkgtool::ParseManifest(text.str(), baseDir.empty() ? "." : baseDir,
                                               &manifest, &error, &warnings);
    if (parsed) {
        if (auto w = pkgtool::CarriedUpdaterWarning(manifest)) warnings.push_back(std::move(*w));
    }
    // Printed before the parse result is acted on, so warnings collected ahead of a parse error
    // still reach the user. They do not change the exit status.
    for (const std::string& w : warnings)
        std::fprintf(stderr, "pkgtool: %s: warning: %s\n", manifestPath.c_str(), w.c_str());
    if (!parsed) return Error(manifestPath + ": " + error);
    // This tests whether --layout was given, not its value, so a layout id of 0 is checked too.
    if (layout && !pkgtool::CheckLayout(*layout, PlannedEntries(manifest), &error))
        return Error(manifestPath + ": " + error);
    pkgtool::BuildResult result;
    if (!pkgtool::BuildPackage(manifest, outPath, &result, &error)) return Error(error);
    std::printf("%s: %u sub-images, %llu bytes, checksum %u (0x%08X)\n", outPath.c_str(),
                *manifest.count, static_cast<unsigned long long>(result.size), result.crc,
                result.crc);
    return kExitOk;
}

// The report is printed before the verdict: a package that can be inspected but is not sound still
// gets its full output, and the exit status alone tells a script about it. A checksum that could
// not be computed is handed to the printers as nullopt rather than ending the command.
int Show(const std::string& path, bool json) {
    pkgtool::PackageInfo info;
    std::string error;
    if (!pkgtool::InspectPackage(path, &info, &error)) return Error(error);
    const auto crc = ComputeCrc(path);
    if (json)
        pkgtool::ShowJson(stdout, path, info, crc);
    else
        pkgtool::ShowText(stdout, path, info, crc);
    return info.sound() ? kExitOk : kExitFailed;
}

// The signature first, as a device with a trusted key checks it.
int Verify(const std::string& path, const std::vector<std::string>& trust, std::string sig,
           const std::optional<uint32_t>& layout) {
    std::string error;
    std::string signedBy;
    // Without --trust this whole step is skipped and --sig has no effect. signedBy then stays
    // empty, so the final OK line mentions no signature.
    if (!trust.empty()) {
        upd::PublicKeys keys;
        // Every --trust file is loaded into the same key set before the one signature check. A
        // single file that fails to load ends the command, even if others loaded.
        for (const std::string& t : trust)
            if (!upd::LoadPublicKeyFile(t.c_str(), &keys, &error)) return Error(error);
        if (sig.empty()) sig = path + UPDATE_SIG_SUFFIX;
        if (!upd::VerifyFileSignature(path.c_str(), sig.c_str(), keys, &error)) return Error(error);
        signedBy = ", signature " + sig + " good";
    }
    pkgtool::PackageInfo info;
    if (!pkgtool::InspectPackage(path, &info, &error)) return Error(error);
    // InspectPackage can succeed while single entries are bad, because each entry carries its own
    // problem text. The first nonempty one fails the verification.
    for (const pkgtool::Entry& e : info.entries)
        if (!e.problem.empty())
            return Error(path + ": position " + std::to_string(e.position) + ": " + e.problem);
    if (layout && !pkgtool::CheckLayout(*layout, info.entries, &error))
        return Error(path + ": " + error);
    // Has to come before the comparison, which dereferences expectedCrc.
    if (!info.expectedCrc) return Error(path + ": the version head has no crcSum field");
    if (UPDATE_CheckPkgCrc(*info.expectedCrc, path.c_str()) != 0) {
        // The check above is used only as a yes or no, so the payload checksum is computed again
        // to show both numbers in the message.
        const auto crc = ComputeCrc(path);
        return Error(path + ": checksum mismatch: crcSum " + std::to_string(*info.expectedCrc) +
                     ", payload " + (crc ? std::to_string(*crc) : std::string("unreadable")));
    }
    std::printf("%s: OK, checksum %u%s\n", path.c_str(), *info.expectedCrc, signedBy.c_str());
    return kExitOk;
}

int Sign(const std::string& path, const std::string& key, std::string sig) {
    // The same default as in Verify, so a signature written without -o is found by verify without
    // --sig.
    if (sig.empty()) sig = path + UPDATE_SIG_SUFFIX;
    std::string error;
    if (!pkgtool::SignFile(path, key, sig, &error)) return Error(error);
    std::printf("%s: signature of %s\n", sig.c_str(), path.c_str());
    return kExitOk;
}

int Extract(const std::string& path, const std::string& positionText, const std::string& outPath) {
    // Accepts a number or a role name, and is settled before the package is read.
    const auto position = pkgtool::ParsePosition(positionText);
    if (!position) return Error("unknown position \"" + positionText + "\"");
    pkgtool::PackageInfo info;
    std::string error;
    if (!pkgtool::InspectPackage(path, &info, &error)) return Error(error);
    // Guards the indexing below: with a count of 10, position 9 is the last one accepted. It
    // relies on entries holding at least count elements.
    if (*position >= info.count)
        return Error(path + ": position " + std::to_string(*position) + " is beyond the table (" +
                     std::to_string(info.count) + " entries)");
    const pkgtool::Entry& e = info.entries[*position];
    // The entry's offset and length are used for unpacking only once its problem text is known to
    // be empty. A length of 0 is then reported separately, as a position without a component, and
    // no output is written for it.
    if (!e.problem.empty())
        return Error(path + ": position " + std::to_string(e.position) + ": " + e.problem);
    if (e.length == 0)
        return Error(path + ": position " + std::to_string(e.position) + " carries no component");
    if (UPDATE_UnpackFile(path.c_str(), e.offset, e.length, outPath.c_str()) != 0)
        return Error("cannot unpack position " + std::to_string(e.position) + " to " + outPath);
    std::printf("%s: %u bytes from position %u\n", outPath.c_str(), e.length, e.position);
    return kExitOk;
}

int Audit(const std::string& path, const std::string& state, std::string devsim, bool json) {
    pkgtool::PackageInfo info;
    std::string error;
    if (!pkgtool::InspectPackage(path, &info, &error)) return Error(error);
    // The default path is looked up only when --devsim was not given, and it may come back empty.
    // Testing for an executable here gives a message that names the option to use, before any
    // audit work starts.
    if (devsim.empty()) devsim = pkgtool::DefaultDevsimPath();
    if (devsim.empty() || ::access(devsim.c_str(), X_OK) != 0)
        return Error("cannot find devsim (" + (devsim.empty() ? "no path" : devsim) +
                     "); name it with --devsim");
    pkgtool::AuditReport report;
    // A false return means the audit could not be carried out, and no report is printed. An audit
    // that ran but found differences returns true, prints its report and fails through match() at
    // the end.
    if (!pkgtool::AuditDevice(path, info, devsim, state, &report, &error))
        return Error(state + ": " + error);
    if (json)
        pkgtool::AuditJson(stdout, path, state, report);
    else
        pkgtool::AuditText(stdout, report);
    return report.match() ? kExitOk : kExitFailed;
}

// The roles that extract takes for a position, as its help shows them.
std::string PositionHelp() {
    // The number range is literal text, while the role names and their positions are read from
    // Roles(), so a changed role list shows up in the help by itself.
    std::string text = "a table position (0 to 13) or one of:";
    for (const pkgtool::Role& r : pkgtool::Roles())
        text += " " + r.name + "(" + std::to_string(r.position) + ")";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Builds, shows, verifies, unpacks and audits firmware packages.", "pkgtool"};
    // Exactly one subcommand must be given. This lets the commands share variables such as
    // package, output, sig, json and layout, since only the chosen one fills and reads them.
    app.require_subcommand(1);

    std::string manifest;
    std::string package;
    std::string output;
    std::string position;
    std::string state;
    std::string devsim;
    bool json = false;
    std::optional<uint32_t> layout;
    const char* const layoutHelp =
        "also check that each component fits its partition on the board of this layout id";
    CLI::App* create = app.add_subcommand("create", "build a package from a manifest");
    create->add_option("MANIFEST", manifest, "the manifest (see tools/pkgtool/README.md)")
        ->required();
    create->add_option("-o", output, "the package to write")->required();
    create->add_option("--layout", layout, layoutHelp);
    CLI::App* show = app.add_subcommand("show", "print head, boards, table and checksum state");
    show->add_option("PACKAGE", package, "the package")->required();
    show->add_flag("--json", json, "print JSON instead of text");
    std::string key;
    std::string sig;
    std::vector<std::string> trust;
    CLI::App* verify = app.add_subcommand(
        "verify", "check the entries and the payload checksum, and with --trust the signature");
    verify->add_option("PACKAGE", package, "the package")->required();
    // An option bound to a vector would otherwise take several values in a row, and "--trust
    // key.pem fw.pkg" would swallow the package name as a second key. With extra arguments off,
    // each --trust takes one value and is repeated for more keys.
    verify->add_option("--trust", trust, "a trusted public key (PEM; repeatable)")
        ->allow_extra_args(false);
    verify->add_option("--sig", sig, "the signature (default: PACKAGE.sig)");
    CLI::App* sign = app.add_subcommand("sign", "sign a package or image for keyed devices");
    sign->add_option("PACKAGE", package, "the package or image")->required();
    sign->add_option("--key", key, "the P-256 private key (PEM)")->required();
    sign->add_option("-o", sig, "the signature to write (default: PACKAGE.sig)");
    verify->add_option("--layout", layout, layoutHelp);
    CLI::App* extract = app.add_subcommand("extract", "copy one sub-image into a file");
    extract->add_option("PACKAGE", package, "the package")->required();
    extract->add_option("POSITION", position, PositionHelp())->required();
    extract->add_option("OUT", output, "the file to write")->required();
    CLI::App* audit = app.add_subcommand(
        "audit", "check that a simulated device's flash holds the package's components");
    audit->add_option("PACKAGE", package, "the package that was installed")->required();
    audit->add_option("--device", state, "the device's state directory")->required();
    audit->add_option("--devsim", devsim, "the simulator (default: <build>/sim/devsim)");
    audit->add_flag("--json", json, "print JSON instead of text");

    try {
        // A request for help also arrives as an exception, and CallForHelp derives from
        // ParseError. Its handler must stay first, or --help would be printed as an error on
        // stderr with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command that was asked for.
        const CLI::App* asked = &app;
        // get_subcommands() yields the subcommands that were parsed, so the loop picks the one in
        // use. If none was named, asked still points to the whole program and its general help is
        // shown.
        for (const CLI::App* sub : app.get_subcommands()) asked = sub;
        std::printf("%s", asked->help().c_str());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        const CLI::App* failed = &app;
        for (const CLI::App* sub : app.get_subcommands()) failed = sub;
        std::fprintf(stderr, "pkgtool: %s\n%s", e.what(), failed->help().c_str());
        return kExitUsage;
    }
    if (create->parsed()) return Create(manifest, output, layout);
    if (show->parsed()) return Show(package, json);
    if (verify->parsed()) return Verify(package, trust, sig, layout);
    if (sign->parsed()) return Sign(package, key, sig);
    if (audit->parsed()) return Audit(package, state, devsim, json);
    // Reached when none of the tests above matched, which leaves extract. A new subcommand needs
    // its own test above this line, or it would run Extract.
    return Extract(package, position, output);
}
