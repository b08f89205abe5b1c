// devsim: simulated recorders for rehearsing firmware updates.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli.h"

namespace devsim {

// The callback only stores run in *chosen; main calls it once the parse has succeeded, so a usage
// error is reported before any command acts. chosen must stay valid until the parse is over.
CLI::App* AddCommand(CLI::App* app, const std::string& name, const std::string& help,
                     Action* chosen, Action run) {
    CLI::App* cmd = app->add_subcommand(name, help);
    cmd->callback([chosen, run = std::move(run)] { *chosen = run; });
    return cmd;
}

// Used both by main, to split the line at "--", and by Formatter, to show that in the usage, so
// the two agree on the names.
bool TakesDeviceCommand(const std::string& name) {
    return name == "run" || name == "exec";
}

}  // namespace devsim

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitDevsim = 125;

// The command whose words the parse reached last: its help is the one asked for.
std::string HelpOfReached(const CLI::App& app) {
    const CLI::App* at = &app;
    std::string path;  // "devsim nvram" for get
    // Without a filter, get_subcommands() gives the subcommands met in this parse, not those
    // declared, so the walk ends at the deepest one reached.
    while (!at->get_subcommands().empty()) {
        path += (path.empty() ? "" : " ") + at->get_name();
        at = at->get_subcommands().back();
    }
    return at->help(path);
}

// The usage line shows the "--" that run and exec need before CMD.
class Formatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        if (app->get_parent() != nullptr && devsim::TakesDeviceCommand(app->get_name()))
            usage.insert(usage.rfind('\n'), " -- CMD...");
        return usage;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Runs commands in simulated recorders.", "devsim"};
    app.require_subcommand(1);
    app.formatter(std::make_shared<Formatter>());
    int parsed = argc;
    std::optional<devsim::Args> command;
    // The device command is cut off before CLI11 sees it, or its options would be taken for
    // devsim's. For "devsim run x -- ls -l", parsed becomes 3 and command holds "ls" and "-l".
    if (argc > 1 && devsim::TakesDeviceCommand(argv[1])) {
        const auto dashes = std::find(argv + 2, argv + argc, std::string_view("--"));
        if (dashes != argv + argc) {
            parsed = static_cast<int>(dashes - argv);
            // A "--" with nothing after it gives an empty command, which differs from no "--" at
            // all, where command stays nullopt.
            command.emplace(dashes + 1, argv + argc);
        }
    }
    devsim::Action chosen;
    devsim::AddBootCommands(&app, &command, &chosen);
    devsim::AddInspectCommands(&app, &chosen);
    // Set after the commands, which would inherit it.
    app.footer(
        "COMMAND --help shows a command's options.  Exit status: the command's own (128 + N\n"
        "when signal N killed it); 125 when devsim fails; 2 for an unknown command or a\n"
        "usage error.");
    // The handlers must stay in this order: CallForHelp is a ParseError, and ParseError is a
    // std::exception. The chosen action runs inside the try as well, so a Failure it throws ends
    // in kExitDevsim.
    try {
        app.parse(parsed, argv);
        return chosen();
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", HelpOfReached(app).c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        if (argc < 2) {
            std::fprintf(stderr, "%s", app.help().c_str());
        } else if (app.get_subcommands().empty() && argv[1][0] != '-') {
            // No subcommand was reached and the first word is not an option, so that word is the
            // unknown name; CLI11's own message serves for the other errors.
            std::fprintf(stderr, "devsim: unknown command %s\n", argv[1]);
        } else {
            std::fprintf(stderr, "devsim: %s\n", e.what());
        }
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return kExitDevsim;
    }
}
