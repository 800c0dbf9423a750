#pragma once

// The console of a Linux velmora-sim that the Wine harness runs beside a Windows test program: the
// sim serves COM1 and reads console commands from a FIFO. VELMORA_SIM_CONSOLE is the FIFO's
// Windows path, VELMORA_SIM_OUTPUT that of the file the sim prints its replies to.
// tests/windows/README-for-harness.md says what the harness provides.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::testing {

class WindowsSimConsole {
  public:
    WindowsSimConsole() {
        const char* console = std::getenv("VELMORA_SIM_CONSOLE");
        const char* output = std::getenv("VELMORA_SIM_OUTPUT");
        if (console == nullptr || output == nullptr) {
            throw std::runtime_error(
                "VELMORA_SIM_CONSOLE and VELMORA_SIM_OUTPUT are not set: this test runs in the "
                "Wine harness beside a Linux velmora-sim (tests/windows/README-for-harness.md)");
        }
        console_ = console;
        output_ = output;
    }

    // Types each line on the sim's console and returns once the sim has carried out the last one.
    // The sim answers a line it does not know with "unknown command"; one such line after the
    // commands, counted in its output, shows that everything before it is done, since the console
    // takes its lines in order.
    void Run(const std::string& lines) {
        if (lines.empty()) {
            return;
        }
        const auto before = Acknowledgements();
        {
            std::FILE* fifo = std::fopen(console_.c_str(), "wb");
            if (fifo == nullptr) {
                throw std::runtime_error("cannot open the sim's console " + console_);
            }
            const auto text = lines + "\n" + kMarker + "\n";
            std::fwrite(text.data(), 1, text.size(), fifo);
            std::fclose(fifo);
        }
        // A bound for a sim that has died, not a measure of its speed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Acknowledgements() <= before) {
            if (std::chrono::steady_clock::now() > giveUp) {
                throw std::runtime_error("the sim never carried out: " + lines);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // What the sim has printed so far.
    std::string Output() const {
        std::ifstream file(output_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    static constexpr const char* kMarker = "velmora-test-sync";

    std::size_t Acknowledgements() const {
        const auto text = Output();
        std::size_t count = 0;
        for (auto at = text.find("unknown command"); at != std::string::npos;
             at = text.find("unknown command", at + 1)) {
            ++count;
        }
        return count;
    }

    std::string console_;
    std::string output_;
};

}  // namespace velmora::testing
