#pragma once
// Packages for the runs of the real updater, made as a release makes them:
// a manifest handed to the package tool.

#include <string>
#include <vector>

#include "file_text.h"
#include "sim_device.h"

namespace upd::test {

// What the manifest says.  Each component is its line after "component ":
// role and file, then where the role needs them the flash offset and the
// entry's name ("kernel uImage 0x0 uImage").  The files are named relative
// to the manifest's directory.
struct Manifest {
    std::string inner = "SIMNVR7N128B1016P01";
    std::string field1;  // no field1 line when empty
    std::string pub = "B1016P01";
    std::string board = "SIM-NVR-B7";
    std::vector<std::string> components;
};

// Writes the manifest to manifest_path and makes the package `out` of it
// with the package tool at pkgtool; the tool's run.
inline DeviceRun MakeManifestPackage(const std::string& pkgtool, const std::string& manifest_path,
                                     const Manifest& m, const std::string& out) {
    std::string text = "inner = " + m.inner + "\n";
    if (!m.field1.empty()) text += "field1 = " + m.field1 + "\n";
    text += "public = " + m.pub + "\nboard = " + m.board + "\n";
    for (const std::string& c : m.components) text += "component " + c + "\n";
    if (!WriteText(manifest_path, text)) return {-1, "", "cannot write " + manifest_path};
    return RunProgram({pkgtool, "create", manifest_path, "-o", out});
}

}  // namespace upd::test
