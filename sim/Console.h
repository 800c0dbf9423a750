#pragma once

#include <string>

#include "PtyServer.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The virtual reader-writer's commands, typed on its console or given with -e at start.
class Console {
  public:
    Console(VirtualReader& reader, PtyServer* server) : reader_(reader), server_(server) {}

    // Runs one command line and returns what to print. `quit` is not handled here.
    std::string Execute(const std::string& line);

    static const char* Help();

  private:
    VirtualReader& reader_;
    PtyServer* server_;
    TimingModel timing_;
};

}  // namespace velmora::sim
