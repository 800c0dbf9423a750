// velmora-sim: the virtual reader-writer. It answers the reader protocol on a pseudo-terminal,
// which it can link as ports/COMn of a program folder, and takes commands on its console.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Console.h"
#include "HidSocketServer.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora::sim;

struct Options {
    std::filesystem::path link;
    std::filesystem::path programDir;
    int com = 1;
    std::vector<std::string> commands;
    std::string run;
    bool quiet = false;
    std::string device = "native";
    std::string chameleonFirmware = ChameleonFirmware::kReleaseNames[0].first;
    std::string flipperFirmware = FlipperFirmware::kReleaseNames[0].first;
};

template <typename Firmware>
std::vector<std::string> ReleaseNames() {
    std::vector<std::string> names;
    for (const auto& [name, release] : Firmware::kReleaseNames) {
        names.emplace_back(name);
    }
    return names;
}

// The options, or the exit code when the command line asks for help or is wrong.
std::variant<Options, int> Parse(int argc, char** argv) {
    CLI::App app{
        "velmora-sim: the virtual reader-writer. It answers the reader protocol on a "
        "pseudo-terminal and takes commands on its console (type help)."};
    Options options;
    std::vector<std::string> blanks, cards, caps, timings, commands;
    app.add_option("--program-dir", options.programDir,
                   "link the reader as DIR/ports/COMn (with --com, default COM1)");
    app.add_option("--com", options.com, "the COM number of that link");
    app.add_option("--link", options.link,
                   "link the reader at PATH instead (either way PATH.lock beside the link proves "
                   "the reader is alive)");
    auto* blank =
        app.add_option("--blank", blanks, "start with a blank on the reader (q5 5551 5554 5557)")
            ->allow_extra_args(false);
    auto* card = app.add_option("--card", cards, "start with a coded card: FORMAT FFFFFF NUMBER")
                     ->type_size(3)
                     ->allow_extra_args(false);
    auto* capsOption = app.add_option("--caps", caps, "capability byte (default 3F: every family)")
                           ->allow_extra_args(false);
    auto* timing =
        app.add_option("--timing", timings, "off, baud, air or both")->allow_extra_args(false);
    auto* command = app.add_option("-e", commands, "run a console command at start (repeatable)")
                        ->allow_extra_args(false);
    app.add_option("--run", options.run,
                   "start PROGRAM once the reader is ready; end when it ends");
    app.add_flag("--quiet", options.quiet,
                 "no prompt (commands, from -e or typed, still print their results)");
    app.add_option("--device", options.device,
                   "the device the line speaks as: native (default), proxmark3 (the open "
                   "Proxmark3 firmware's frames), chameleon (the Chameleon Ultra's) or flipper "
                   "(the Flipper Zero's command line), idrw-serial (the USB-serial desk writer's "
                   "frames), idrw (the USB HID desk writer's feature reports, on a Unix socket at "
                   "--link, in the vendor's markers) or idrw-pyrfidhid (the same in the Python "
                   "library's markers)")
        ->check(CLI::IsMember({"native", "proxmark3", "chameleon", "flipper", "idrw-serial", "idrw",
                               "idrw-pyrfidhid"}));
    app.add_option("--chameleon-firmware", options.chameleonFirmware,
                   "as a Chameleon Ultra, the firmware release it runs: v2.2.0 (default, with "
                   "the raw T5577 block write), v2.1.0 (HID Prox; only the device's own clone "
                   "commands write) or v2.0.0 (EM-Marine only, clone command)")
        ->check(CLI::IsMember(ReleaseNames<ChameleonFirmware>()));
    app.add_option("--flipper-firmware", options.flipperFirmware,
                   "as a Flipper Zero, the firmware release its shell speaks: 1.3 (default, the "
                   "rewritten shell, rfid from the SD card) or 1.2")
        ->check(CLI::IsMember(ReleaseNames<FlipperFirmware>()));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    // The start commands run in the order they were given, whichever option gave them. CLI11
    // lists an option once for each value it took.
    std::size_t nextBlank = 0, nextCard = 0, nextCaps = 0, nextTiming = 0, nextCommand = 0;
    for (const CLI::Option* option : app.parse_order()) {
        if (option == blank) {
            options.commands.push_back("blank " + blanks.at(nextBlank++));
        } else if (option == card && ++nextCard % 3 == 0) {
            options.commands.push_back("card " + cards.at(nextCard - 3) + " " +
                                       cards.at(nextCard - 2) + " " + cards.at(nextCard - 1));
        } else if (option == capsOption) {
            options.commands.push_back("caps " + caps.at(nextCaps++));
        } else if (option == timing) {
            options.commands.push_back("timing " + timings.at(nextTiming++));
        } else if (option == command) {
            options.commands.push_back(commands.at(nextCommand++));
        }
    }
    if (options.link.empty() && !options.programDir.empty()) {
        options.link = options.programDir / "ports" / ("COM" + std::to_string(options.com));
    }
    return options;
}

pid_t StartProgram(const std::string& program) {
    const pid_t child = ::fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        std::perror(program.c_str());
        ::_exit(127);
    }
    return child;
}

int Main(int argc, char** argv) {
    const auto parsed = Parse(argc, argv);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    const Options* options = &std::get<Options>(parsed);

    // Signals arrive as readable events, so the console loop can end cleanly and take the link
    // and its lock file away again. Only SIGKILL (and a crash) leave them behind; the lock file
    // is then no longer locked, which is how the device library knows the link is stale.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&handled, signal);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("velmora-sim: signalfd");
        return 1;
    }
    // A console whose reader went away must not end the process before it has cleaned up.
    ::signal(SIGPIPE, SIG_IGN);

    VirtualReader reader;
    Proxmark3Firmware proxmark3(reader);
    ChameleonFirmware chameleon(reader);
    for (const auto& [name, release] : ChameleonFirmware::kReleaseNames) {
        if (options->chameleonFirmware == name) {
            chameleon.SetRelease(release);
        }
    }
    FlipperFirmware flipper(reader);
    for (const auto& [name, release] : FlipperFirmware::kReleaseNames) {
        if (options->flipperFirmware == name) {
            flipper.SetRelease(release);
        }
    }
    auto* const asProxmark3 = options->device == "proxmark3" ? &proxmark3 : nullptr;
    auto* const asChameleon = options->device == "chameleon" ? &chameleon : nullptr;
    auto* const asFlipper = options->device == "flipper" ? &flipper : nullptr;
    IdrwSerialFirmware idrwSerial(reader);
    auto* const asIdrwSerial = options->device == "idrw-serial" ? &idrwSerial : nullptr;
    const bool asHid = options->device == "idrw" || options->device == "idrw-pyrfidhid";
    IdrwHidFirmware idrwHid(reader, options->device == "idrw-pyrfidhid"
                                        ? velmora::protocol::idrwhid::Markers::Pyrfidhid
                                        : velmora::protocol::idrwhid::Markers::Vendor);
    if (asHid && options->link.empty()) {
        std::cerr << "velmora-sim: the HID writer needs --link (its socket)\n";
        return 1;
    }
    // The HID writer has no terminal: its feature reports go over the socket instead.
    std::unique_ptr<PtyServer> server;
    std::unique_ptr<HidSocketServer> hidServer;
    if (asHid) {
        hidServer = std::make_unique<HidSocketServer>(idrwHid, options->link);
    } else {
        server = std::make_unique<PtyServer>(reader, TimingModel{}, options->link, asProxmark3,
                                             asChameleon, asFlipper, asIdrwSerial);
    }
    Console console(reader, server.get(), asProxmark3, asChameleon, asFlipper);
    console.SetIdrwSerial(asIdrwSerial);
    console.SetIdrwHid(asHid ? &idrwHid : nullptr);
    // Their results print as those of commands typed on the console do, quiet or not: a `dump`
    // asked for on the command line is asked to be seen.
    for (const auto& command : options->commands) {
        std::cout << console.Execute(command);
    }
    const char* speaks = asProxmark3 != nullptr    ? "Proxmark3"
                         : asChameleon != nullptr  ? "Chameleon Ultra"
                         : asFlipper != nullptr    ? "Flipper Zero"
                         : asIdrwSerial != nullptr ? "serial desk writer"
                         : asHid                   ? "HID desk writer"
                                                   : "reader";
    std::cout << "velmora-sim: " << speaks << " on "
              << (server ? server->SlavePath() : "socket " + options->link.string());
    if (server && !options->link.empty()) {
        std::cout << ", linked as " << options->link.string();
    }
    std::cout << "\ntype help for commands" << std::endl;

    pid_t child = options->run.empty() ? -1 : StartProgram(options->run);
    bool consoleOpen = true;
    const bool prompt = !options->quiet && ::isatty(STDIN_FILENO);
    std::string pending;
    int exitCode = 0;
    for (bool running = true; running;) {
        if (prompt && consoleOpen && pending.empty()) {
            std::cout << "sim> " << std::flush;
        }
        pollfd fds[2] = {{signals, POLLIN, 0}, {consoleOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGCHLD) {
                    int status = 0;
                    if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                        child = -1;
                        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                        running = false;
                    }
                } else {
                    running = false;
                }
            }
        }
        if (running && (fds[1].revents & (POLLIN | POLLHUP))) {
            char chunk[512];
            const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                consoleOpen = false;  // no console: serve until a signal or the program ends
                if (child < 0 && options->run.empty() && ::isatty(STDIN_FILENO)) {
                    running = false;
                }
                continue;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == "quit" || line == "exit") {
                    running = false;
                    break;
                }
                std::cout << console.Execute(line) << std::flush;
            }
        }
    }
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    return exitCode;
}

}  // namespace

// Whatever fails, in the set-up or while the reader runs, ends the process with a message and
// status 1, not with std::terminate; the link and its lock go with the objects that own them.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "velmora-sim: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "velmora-sim: unexpected failure\n";
    }
    return 1;
}
