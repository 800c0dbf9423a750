#pragma once

// A PostgreSQL server of the test's own: its data folder and Unix socket in a fresh temporary
// folder, no TCP port, password authentication, stopped and removed with the object. Run as root
// (as CI does), the server runs as `nobody`, since PostgreSQL refuses to run as root. Clients find
// it through a libpq service file and a password file that `UseClientFiles` names in the
// environment, as an administrator would set up a station.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace velmora::testing {

class PostgresServer {
  public:
    static constexpr const char* kService = "velmora-test";
    static constexpr const char* kUser = "velmora";
    static constexpr const char* kPassword = "issue-cards-7";

    PostgresServer() {
        const auto bin = BinFolder();
        initdb_ = (bin / "initdb").string();
        pgCtl_ = (bin / "pg_ctl").string();
        // The server's folder belongs to its own user; ours only needs to let it pass.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0711));
        std::filesystem::create_directory(Home());
        WriteText(Home() / "password", std::string(kPassword) + "\n");
        if (::geteuid() == 0) {
            const std::string owner = "chown -R nobody: " + Home().string();
            Run(owner);
        }
        ::chmod(Home().c_str(), 0700);
        Run(AsServer(initdb_ + " -D " + Data().string() + " -U " + kUser +
                     " --pwfile=" + (Home() / "password").string() +
                     " --auth=scram-sha-256 -E UTF8 --no-locale --no-sync"));
        WriteText(dir_ / "pg_service.conf",
                  std::string("[") + kService + "]\nhost=" + Home().string() +
                      "\nport=5432\ndbname=postgres\n" + "user=" + kUser + "\n");
        WriteText(dir_ / "pgpass", Home().string() + ":5432:*:" + kUser + ":" + kPassword + "\n");
        ::chmod((dir_ / "pgpass").c_str(), 0600);
        Start();
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer() {
        try {
            Stop();
        } catch (...) {
        }
    }

    void Start() {
        if (running_) {
            return;
        }
        Run(AsServer(pgCtl_ + " -D " + Data().string() + " -l " + (Home() / "log").string() +
                     " -w -o \"-c listen_addresses= -k " + Home().string() + " -p 5432\" start"));
        running_ = true;
    }

    // Disconnects every client, as an administrator's restart or a crash would.
    void Stop() {
        if (running_) {
            running_ = false;
            Run(AsServer(pgCtl_ + " -D " + Data().string() + " -m fast -w stop"));
        }
    }

    // Names the service file and the password file in this process's environment.
    void UseClientFiles() const {
        ::setenv("PGSERVICEFILE", (dir_ / "pg_service.conf").c_str(), 1);
        ::setenv("PGPASSFILE", (dir_ / "pgpass").c_str(), 1);
    }

    const std::filesystem::path& Folder() const { return dir_.path(); }

  private:
    static std::filesystem::path BinFolder() {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
                found.push_back(entry.path() / "bin");
            }
        }
        if (found.empty()) {
            throw std::runtime_error(
                "no PostgreSQL server under /usr/lib/postgresql (package postgresql)");
        }
        std::sort(found.begin(), found.end());
        return found.back();
    }

    std::filesystem::path Home() const { return dir_ / "pg"; }
    std::filesystem::path Data() const { return Home() / "data"; }

    static std::string AsServer(const std::string& command) {
        return ::geteuid() == 0 ? "runuser -u nobody -- " + command : command;
    }

    void Run(const std::string& command) const {
        const auto output = dir_ / "command.log";
        // From a folder the server's user may enter: the test's own may lie under a home folder
        // closed to it.
        const auto line =
            "cd " + dir_.path().string() + " && " + command + " >" + output.string() + " 2>&1";
        if (std::system(line.c_str()) != 0) {
            throw std::runtime_error(command + " failed:\n" + ReadText(output) +
                                     ReadText(Home() / "log"));
        }
    }

    TempDir dir_;
    std::string initdb_;
    std::string pgCtl_;
    bool running_ = false;
};

}  // namespace velmora::testing
