// The OEM customisation archive: extracted into "/tmp", its parts in
// "/tmp/oem" handed to the device tools that store them.
#include <unistd.h>

#include <mutex>
#include <string>

#include "custom/custom_parts.h"
#include "custom/update_custom.h"
#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kOemDir = "/tmp/oem";
constexpr const char* kResArchive = "res_compress.tar.gz";

// The parts of this run's customisation that were not applied; written by
// the worker, read by the driver after the worker's end.
std::mutex g_outcomeMutex;
std::string g_outcome;

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// unzip reads its member names as patterns, and a word that begins with
// "-" as options ("-j" would put oem/busybox at /tmp/busybox): a name is
// matched as it is once those characters are escaped.
std::string LiteralPattern(std::string_view name) {
    std::string pattern = name.substr(0, 1) == "-" ? "\\" : "";
    for (const char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// "mkdir -p /tmp/oem;unzip ZIP -d /tmp", leaving out the refused entries.
// false when the command does not fit its buffer.
bool ExtractCommand(const char* pszZip, const std::vector<const upd::OemArchiveEntry*>& refused,
                    char (&szCmd)[512]) {
    if (!upd::FormatText(szCmd, sizeof szCmd, "mkdir -p %s;unzip %s -d %s", kOemDir,
                         upd::ShellWord(pszZip).c_str(), "/tmp")) {
        return false;
    }
    if (!refused.empty() && !upd::AppendText(szCmd, " -x")) return false;
    for (const upd::OemArchiveEntry* entry : refused) {
        // Two appends, not " " + ...: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on that.
        if (!upd::AppendText(szCmd, " ") ||
            !upd::AppendText(szCmd, upd::ShellQuote(LiteralPattern(entry->name)))) {
            return false;
        }
    }
    return true;
}

// Step 1: the archive extracted, its refused entries left in it.
int Extract(const char* pszZip) {
    std::vector<upd::OemArchiveEntry> entries;
    const char* pszWhy = nullptr;
    int iRet = upd::ListOemArchive(pszZip, &entries, &pszWhy);
    if (iRet != 0) {
        UPDATE_LOG("custom archive %s refused: %s.\n", pszZip, pszWhy);
        iRet = -1;
    }
    std::vector<const upd::OemArchiveEntry*> refused;
    for (const upd::OemArchiveEntry& entry : entries) {
        if (entry.pszRefused == nullptr) continue;
        UPDATE_LOG("custom archive entry %s refused: %s.\n", entry.name.c_str(), entry.pszRefused);
        refused.push_back(&entry);
    }
    char szCmd[512];
    if (iRet == 0 && !ExtractCommand(pszZip, refused, szCmd)) {
        UPDATE_LOG("custom archive %s refused: too many entries to leave out.\n", pszZip);
        iRet = -1;
    }
    if (iRet == 0 && refused.size() == entries.size()) {
        // unzip fails when nothing is left to extract; the steps still find their directory.
        iRet = upd::FormatText(szCmd, sizeof szCmd, "mkdir -p %s", kOemDir) ? 0 : -1;
    }
    if (iRet == 0) iRet = UPDATE_System(szCmd);
    if (iRet != 0) {
        UPDATE_LOG("tar file %s failed.\n", pszZip);
        upd::CustomOutcomeNote("archive not extracted");
        return iRet;
    }
    if (!refused.empty()) {
        char szNote[64];
        (void)upd::FormatText(szNote, sizeof szNote, "archive entries refused: %zu",
                              refused.size());
        upd::CustomOutcomeNote(szNote);
    }
    return 0;
}

}  // namespace

namespace upd {

void ResetCustomState() {
    const std::lock_guard<std::mutex> lock(g_outcomeMutex);
    g_outcome.clear();
}

void CustomOutcomeNote(std::string_view part) {
    const std::lock_guard<std::mutex> lock(g_outcomeMutex);
    if (!g_outcome.empty()) g_outcome += ", ";
    g_outcome += part;
}

bool CustomNotApplied(char* pszWhat, int iSize) {
    const std::lock_guard<std::mutex> lock(g_outcomeMutex);
    if (iSize > 0) (void)CopyText(pszWhat, static_cast<size_t>(iSize), g_outcome);
    return !g_outcome.empty();
}

}  // namespace upd

int UPDATE_LoadCfgInfo(const char* pszPath) {
    char szCmd[512];
    const bool bFits = upd::FormatText(szCmd, sizeof szCmd, "loadtools %s CfgInfo",
                                       upd::ShellWord(pszPath).c_str());
    if (!Exists(pszPath)) return 0;
    if (!bFits) return -1;
    UPDATE_LOG("%s\n", szCmd);
    return UPDATE_System(szCmd);
}

int UPDATE_LoadLogoFile(const char* pszName) {
    if (!Exists(std::string(kOemDir) + "/" + pszName)) return 0;
    const std::string name = upd::ShellWord(pszName);
    char szCmd[512];
    if (upd::FormatText(szCmd, sizeof szCmd, "mv %s/%s /tmp/", kOemDir, name.c_str())) {
        (void)UPDATE_System(szCmd);  // a failed move shows as the store's failure
    }
    if (!upd::FormatText(szCmd, sizeof szCmd, "flash_tool w /tmp/%s", name.c_str())) return -1;
    UPDATE_LOG("%s\n", szCmd);
    return UPDATE_System(szCmd);
}

int UPDATE_LoadResFile(const char* pszName) {
    if (!Exists(std::string(kOemDir) + "/" + pszName)) return 0;
    char szCmd[512];
    if (upd::FormatText(szCmd, sizeof szCmd, "cd %s;tar zcvf /tmp/%s %s;cd -", kOemDir, kResArchive,
                        upd::ShellWord(pszName).c_str())) {
        (void)UPDATE_System(szCmd);  // a failed pack shows as the store's failure
    }
    (void)upd::FormatText(szCmd, sizeof szCmd, "flash_tool w /tmp/%s", kResArchive);  // fits
    UPDATE_LOG("%s\n", szCmd);
    return UPDATE_System(szCmd);
}

int UPDATE_LoadCustom(const char* pszZip) {
    const int iRet = Extract(pszZip);
    if (iRet != 0) return iRet;
    if (UPDATE_LoadManuInfo("/tmp/oem/manuinfo.txt") != 0) {
        UPDATE_LOG("UPDATE_LoadManuInfo failed.\n");
        upd::CustomOutcomeNote("manuinfo.txt not loaded");
    }
    if (UPDATE_LoadCfgInfo("/tmp/oem/cfginfo.txt") != 0) {
        UPDATE_LOG("UPDATE_LoadCfgInfo failed.\n");
        upd::CustomOutcomeNote("cfginfo.txt not loaded");
    }
    if (UPDATE_LoadLogoFile("bootlogo_non.gz") != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", "bootlogo_non.gz");
        upd::CustomOutcomeNote("bootlogo_non.gz not stored");
    }
    if (UPDATE_LoadResFile("res.zip") != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", "res.zip");
        upd::CustomOutcomeNote("res.zip not stored");
    }
    return 0;
}
