// Lurenta232.dll as a Windows program sees it: loaded with LoadLibraryW, its four functions found
// with GetProcAddress, exchanging over COM1 with a Linux velmora-sim that the Wine harness maps
// there. The same table of result codes as the library's own test on Linux.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NativeResultCases.h"
#include "ProgramPath.h"
#include "ReaderSetup.h"
#include "ScopeExit.h"
#include "TempDir.h"
#include "WindowsSimConsole.h"
#include "lurenta232.h"

namespace velmora {
namespace {

using testing::NativeResultCase;

// The DLL and its four functions, bound by name as any Windows caller binds them.
class Library {
  public:
    Library() {
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const auto dll = std::filesystem::path(self).parent_path() / L"Lurenta232.dll";
        module_ = ::LoadLibraryW(dll.wstring().c_str());
        if (module_ == nullptr) {
            throw std::runtime_error("LoadLibraryW(" + dll.string() +
                                     ") failed: " + std::to_string(::GetLastError()));
        }
        Bind(setProtocol, "W_SetProtocolParams");
        Bind(setPort, "W_SetPortParams");
        Bind(setLog, "W_SetLogParams");
        Bind(io, "W_IO");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { ::FreeLibrary(module_); }

    decltype(&W_SetProtocolParams) setProtocol = nullptr;
    decltype(&W_SetPortParams) setPort = nullptr;
    decltype(&W_SetLogParams) setLog = nullptr;
    decltype(&W_IO) io = nullptr;

  private:
    template <typename Function>
    void Bind(Function& function, const char* name) {
        // GetProcAddress gives a generic pointer; the exported function has exactly this type.
        function =
            reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
        if (function == nullptr) {
            throw std::runtime_error(std::string("no export ") + name);
        }
    }

    HMODULE module_ = nullptr;
};

struct Exchange {
    std::uint8_t result = 0;
    std::vector<std::uint8_t> data;
};

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WindowsDllTest : public ::testing::Test {
  protected:
    WindowsDllTest() {
        const auto protocol = MakeProtocolParams();
        EXPECT_EQ(dll_.setProtocol(&protocol), 0);
        const auto log = MakeLogParams(logFile_);
        EXPECT_EQ(dll_.setLog(&log), 0);
        UsePort(1);
    }

    void UsePort(int number) {
        const auto port =
            MakePortParams(number, testing::kTableTotalTimeout, testing::kTableNextCharTimeout);
        ASSERT_EQ(dll_.setPort(&port), 0);
    }

    // An exchange with a guard area behind the caller's capacity, which must stay untouched.
    Exchange Transfer(std::uint8_t command, std::int32_t capacity,
                      std::vector<std::uint8_t> request = {}) {
        std::array<std::uint8_t, 64> buffer{};
        buffer.fill(0xEE);
        std::int32_t length = capacity;
        Exchange exchange;
        exchange.result =
            dll_.io(0, command, static_cast<std::int32_t>(request.size()),
                    request.empty() ? nullptr : request.data(), &length, buffer.data());
        EXPECT_GE(length, 0);
        EXPECT_LE(length, capacity);
        exchange.data.assign(buffer.begin(), buffer.begin() + std::max(length, 0));
        for (auto i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "written past the caller's capacity at " << i;
        }
        return exchange;
    }

    // One library and one console for the whole program, as one program loads the DLL once.
    // Starts a row from a reader in its first state on a quiet line: a row that left an answer
    // trickling in (a slow fault given up on) must not hand its tail to the next row. The reads
    // that take the tail off the line are the library's own, until one gives the card cleanly.
    void Reset() {
        console_.Run(testing::kTableReset);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto read = Transfer(0x10, 6);
            if (read.result == 0 && read.data == testing::kTableEmCode) {
                return;
            }
        }
        FAIL() << "the reader never answered cleanly after the reset";
    }

    static Library& Dll() {
        static Library library;
        return library;
    }
    static testing::WindowsSimConsole& Console() {
        static testing::WindowsSimConsole console;
        return console;
    }

    Library& dll_ = Dll();
    testing::WindowsSimConsole& console_ = Console();
    testing::TempDir logDir_;
    std::filesystem::path logFile_ = logDir_ / "velmora.log";
};

// The device the harness's sim speaks this run (VELMORA_SIM_DEVICE, native when unset): the
// native protocol's own cases need the native device; every device writes and reads back.
std::string SimDevice() {
    const char* device = std::getenv("VELMORA_SIM_DEVICE");
    return device != nullptr && *device != '\0' ? device : "native";
}

#define VELMORA_NATIVE_ONLY()                                                  \
    if (SimDevice() != "native") {                                             \
        GTEST_SKIP() << "the sim speaks as " << SimDevice() << " in this run"; \
    }

class WindowsResultTest : public WindowsDllTest,
                          public ::testing::WithParamInterface<NativeResultCase> {};

TEST_P(WindowsResultTest, ResultCodeAndData) {
    VELMORA_NATIVE_ONLY();
    const auto& row = GetParam();
    Reset();
    console_.Run(row.arrange);
    const auto exchange = Transfer(row.command, row.capacity);
    EXPECT_EQ(exchange.result, row.result) << ReadWhole(logFile_);
    EXPECT_EQ(exchange.data, row.data);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsResultTest,
                         ::testing::ValuesIn(testing::NativeResultCases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(WindowsDllTest, WriteStepsAnswer55AndTheCardReadsBack) {
    VELMORA_NATIVE_ONLY();
    Reset();
    console_.Run("blank 5557");
    std::uint8_t flag = 0x60;  // 5557, no password, no lock
    std::int32_t length = 0;
    EXPECT_EQ(dll_.io(0, 0x21, 1, &flag, &length, &flag), 0x55);
    const std::vector<std::uint8_t> payload = {0x1A, 0x00, 0x00, 0x7B, 0x00, 0x01, 0x60};
    EXPECT_EQ(dll_.io(0, 0x22, 7, payload.data(), &length, &flag), 0x55);
    EXPECT_EQ(length, 0);
    const auto read = Transfer(0x20, 6);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{0x1A, 0x00, 0x00, 0x7B, 0x00, 0x01}));
}

TEST_F(WindowsDllTest, APortThatIsMissingIs254AndTheLogSaysWhy) {
    VELMORA_NATIVE_ONLY();
    UsePort(9);  // the harness maps COM1 only
    EXPECT_EQ(Transfer(0x10, 6).result, 254);
    const auto log = ReadWhole(logFile_);
    EXPECT_NE(log.find("! result FE: no such serial port \\\\.\\COM9"), std::string::npos) << log;
    UsePort(1);
    Reset();
    EXPECT_EQ(Transfer(0x10, 6).data, testing::kTableEmCode) << "COM1 is found again";
}

bool UnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(WindowsDllTest, APortAnotherProgramHoldsIs254UntilItLetsGo) {
    VELMORA_NATIVE_ONLY();
    if (UnderWine()) {
        // Wine 8 lets a second CreateFileW open a COM port that is open without sharing, where
        // Windows' serial drivers refuse it; the case is real Windows'.
        GTEST_SKIP() << "Wine does not keep a COM port to one opener";
    }
    Reset();
    UsePort(1);  // a new port record closes the library's own line
    HANDLE held = ::CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "COM1 must open: " << ::GetLastError();
    const auto whileHeld = Transfer(0x10, 6).result;
    ::CloseHandle(held);
    EXPECT_EQ(whileHeld, 254);
    const auto log = ReadWhole(logFile_);
    EXPECT_NE(log.find("\\\\.\\COM1 is held by another program"), std::string::npos) << log;
    EXPECT_EQ(Transfer(0x10, 6).data, testing::kTableEmCode) << "free again, COM1 opens";
}

// Whichever device the sim speaks, the library speaks its protocol over the Win32 line: the
// device named in the [Reader] section of the INI file beside the program, as an operator sets it.
TEST_F(WindowsDllTest, AnyDeviceWritesAnEmCardAndReadsItBack) {
    const auto iniFile = ProgramSiblingPath(ProgramFilePath(), ".ini");
    const ScopeExit removeIni([&iniFile] { std::filesystem::remove(iniFile); });
    {
        std::ofstream ini(iniFile, std::ios::binary);
        ini << "[Reader]\r\nDevice=" << SimDevice() << "\r\n";
    }
    // Slow devices (a Flipper Zero's read window lasts seconds) get the time-outs they need.
    const auto port = MakePortParams(1, 8000, 2000);
    ASSERT_EQ(dll_.setPort(&port), 0);  // the next line reads the [Reader] section again
    console_.Run("fault off\nblank 5557");
    std::uint8_t flag = 0x60;  // 5557, no password, no lock
    std::int32_t length = 0;
    EXPECT_EQ(dll_.io(0, 0x11, 1, &flag, &length, &flag), 0x55) << ReadWhole(logFile_);
    const std::vector<std::uint8_t> code = {0x0A, 0x0B, 0x0C, 0x12, 0x34, 0x60};
    EXPECT_EQ(dll_.io(0, 0x12, 6, code.data(), &length, &flag), 0x55) << ReadWhole(logFile_);
    const auto read = Transfer(0x10, 6);
    EXPECT_EQ(read.result, 0) << ReadWhole(logFile_);
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x12, 0x34}));
}

// The serial desk writer takes EM-Marine onto the blank the operator names, and refuses a flag
// it cannot honour before anything reaches the card: the card on the writer keeps its code.
struct DeskWriterRow {
    const char* name;
    const char* blank;  // [Reader] Blank=
    std::uint8_t flag;
    bool written;
};

class WindowsDeskWriterTest : public WindowsDllTest,
                              public ::testing::WithParamInterface<DeskWriterRow> {
  protected:
    // Both write steps, as the program takes them: the first result that is not a success.
    std::uint8_t Issue(std::uint8_t flag, const std::vector<std::uint8_t>& code) {
        std::int32_t length = 0;
        std::uint8_t answer = 0;
        if (const auto step1 = dll_.io(0, 0x11, 1, &flag, &length, &answer); step1 != 0x55) {
            return step1;
        }
        auto payload = code;
        payload.push_back(flag);
        return dll_.io(0, 0x12, static_cast<std::int32_t>(payload.size()), payload.data(), &length,
                       &answer);
    }
};

TEST_P(WindowsDeskWriterTest, WritesOntoItsBlankOrRefusesBeforeSending) {
    if (SimDevice() != "idrw-serial") {
        GTEST_SKIP() << "the sim speaks as " << SimDevice() << " in this run";
    }
    const auto& row = GetParam();
    const auto iniFile = ProgramSiblingPath(ProgramFilePath(), ".ini");
    const ScopeExit removeIni([&iniFile] { std::filesystem::remove(iniFile); });
    {
        std::ofstream ini(iniFile, std::ios::binary);
        ini << "[Reader]\r\nDevice=idrw-serial\r\nBlank=" << row.blank << "\r\n";
    }
    const auto port = MakePortParams(1, 3000, 1000);
    ASSERT_EQ(dll_.setPort(&port), 0);  // the next line reads the [Reader] section again
    // A refused write must leave a card's code as it was; a written one needs its blank.
    const bool em4305 = std::string(row.blank) == "EM4305";
    console_.Run(!row.written ? "fault off\ncard em 0A0B0C 4660"
                 : em4305     ? "fault off\nidrw em4305"
                              : "fault off\nblank 5557");
    const std::vector<std::uint8_t> code = {0x01, 0x02, 0x03, 0x56, 0x78};
    const auto result = Issue(row.flag, code);
    const auto read = Transfer(0x10, 6);
    EXPECT_EQ(read.result, 0) << ReadWhole(logFile_);
    if (row.written) {
        EXPECT_EQ(result, 0x55) << ReadWhole(logFile_);
        EXPECT_EQ(read.data, code);
        return;
    }
    EXPECT_EQ(result, 3) << ReadWhole(logFile_);
    EXPECT_NE(ReadWhole(logFile_).find("nothing was written"), std::string::npos)
        << ReadWhole(logFile_);
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x12, 0x34}));
}

// Flag bytes: the chip in bits 5-7 (Q5 0, T5551 1, T5554 2, T5557 3), bit 0 a password, bit 2
// a lock.
INSTANTIATE_TEST_SUITE_P(Table, WindowsDeskWriterTest,
                         ::testing::Values(DeskWriterRow{"T5557OnT5577", "T5577", 0x60, true},
                                           DeskWriterRow{"T5554OnEm4305", "EM4305", 0x40, true},
                                           DeskWriterRow{"Q5OnT5577", "T5577", 0x00, false},
                                           DeskWriterRow{"PasswordOnEm4305", "EM4305", 0x61,
                                                         false}),
                         [](const auto& row) { return row.param.name; });

TEST_F(WindowsDllTest, NullArgumentsAreRefusedNotFollowed) {
    EXPECT_EQ(dll_.setPort(nullptr), 3);
    EXPECT_EQ(dll_.io(0, 0x20, 0, nullptr, nullptr, nullptr), 251);
}

}  // namespace
}  // namespace velmora
