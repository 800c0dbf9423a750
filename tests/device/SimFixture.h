#pragma once

#include <memory>

#include "PtyServer.h"
#include "TempDir.h"
#include "VirtualReader.h"

namespace velmora::testing {

// A virtual reader-writer on a pseudo-terminal, linked as <folder>/COMn.
class SimFixture {
  public:
    explicit SimFixture(std::filesystem::path portsFolder, int com = 1)
        : link_(portsFolder / ("COM" + std::to_string(com))) {
        Start();
    }

    sim::VirtualReader& reader() { return reader_; }
    sim::PtyServer& server() { return *server_; }
    // Takes the reader away (as when it is unplugged) and brings it back on a new terminal.
    void Stop() { server_.reset(); }
    void Start() { server_ = std::make_unique<sim::PtyServer>(reader_, sim::TimingModel{}, link_); }

  private:
    std::filesystem::path link_;
    sim::VirtualReader reader_;
    std::unique_ptr<sim::PtyServer> server_;
};

}  // namespace velmora::testing
