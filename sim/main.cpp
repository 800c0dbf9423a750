// velmora-sim: the virtual reader-writer. It answers the reader protocol on a pseudo-terminal,
// which it can link as ports/COMn of a program folder, and takes commands on its console.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora::sim;

const char* kUsage =
    "usage: velmora-sim [options]\n"
    "  --program-dir DIR   link the reader as DIR/ports/COMn (with --com, default COM1)\n"
    "  --com N             the COM number of that link\n"
    "  --link PATH         link the reader at PATH instead\n"
    "                      (either way PATH.lock beside the link proves the reader is alive)\n"
    "  --blank CHIP        start with a blank on the reader (q5 5551 5554 5557)\n"
    "  --card FORMAT FFFFFF NUMBER   start with a coded card on the reader\n"
    "  --caps HEX          capability byte (default 3F: every family)\n"
    "  --timing MODE       off, baud, air or both\n"
    "  -e COMMAND          run a console command at start (repeatable)\n"
    "  --run PROGRAM       start PROGRAM once the reader is ready; end when it ends\n"
    "  --quiet             no prompt and no console echo of results\n";

struct Options {
    std::filesystem::path link;
    std::filesystem::path programDir;
    int com = 1;
    std::vector<std::string> commands;
    std::string run;
    bool quiet = false;
};

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string> value;
        if (arg == "--program-dir" && (value = next())) {
            options.programDir = *value;
        } else if (arg == "--com" && (value = next())) {
            options.com = std::atoi(value->c_str());
        } else if (arg == "--link" && (value = next())) {
            options.link = *value;
        } else if (arg == "--blank" && (value = next())) {
            options.commands.push_back("blank " + *value);
        } else if (arg == "--card" && i + 3 < argc) {
            options.commands.push_back(std::string("card ") + argv[i + 1] + " " + argv[i + 2] +
                                       " " + argv[i + 3]);
            i += 3;
        } else if (arg == "--caps" && (value = next())) {
            options.commands.push_back("caps " + *value);
        } else if (arg == "--timing" && (value = next())) {
            options.commands.push_back("timing " + *value);
        } else if (arg == "-e" && (value = next())) {
            options.commands.push_back(*value);
        } else if (arg == "--run" && (value = next())) {
            options.run = *value;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return std::nullopt;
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

}  // namespace

int main(int argc, char** argv) {
    const auto options = Parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }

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
    try {
        PtyServer server(reader, TimingModel{}, options->link);
        Console console(reader, &server);
        for (const auto& command : options->commands) {
            const auto output = console.Execute(command);
            if (!options->quiet) {
                std::cout << output;
            }
        }
        std::cout << "velmora-sim: reader on " << server.SlavePath();
        if (!options->link.empty()) {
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
    } catch (const std::exception& error) {
        std::cerr << "velmora-sim: " << error.what() << "\n";
        return 1;
    }
}
