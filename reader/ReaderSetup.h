#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Codes.h"
#include "Data.h"
#include "DllTypes.h"
#include "ReaderDevice.h"

namespace velmora {

using protocol::kAllCapabilities;

TProtocolParams MakeProtocolParams();
TPortParams MakePortParams(std::int32_t port, std::int32_t totalTimeout,
                           std::int32_t nextCharTimeout);
// A path longer than the record's field leaves the field empty, which turns the log off, rather
// than logging to a cut-off path somewhere else.
TLogParams MakeLogParams(const std::filesystem::path& logFile);

// The chip a write with the card flag programs, as the register records it: the blank setting
// for a desk writer, whose commands name the chip, and an EM4305 blank wherever it is named (a
// device that cannot write one refuses), else the chip the flag names (empty: none).
std::string ProgrammedChip(const ReaderSettings& reader, std::uint8_t cardFlag);

struct CapabilityQuery {
    std::uint8_t result = 0;        // 0: the reader answered
    std::uint8_t capabilities = 0;  // bits 0..5; every family when the query failed
    std::string model;              // the name the reader gives itself; empty when unknown
    std::string firmware;           // "major.minor[.patch]"; empty when the reader gives none
};

// Hands the three records to the library and asks the reader which card families it handles.
CapabilityQuery SetUpReader(ReaderDevice& device, const TData& settings,
                            const std::filesystem::path& logFile);

// The operator's text for a failed capability query.
std::string QueryFailureText(std::uint8_t result);

}  // namespace velmora
