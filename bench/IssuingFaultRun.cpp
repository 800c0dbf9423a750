// A long issuing run through the real program on a display, as an operator at a faulty desk would
// make it: a blank on the virtual reader-writer for each card, a fault of a random kind on many
// writes, the program killed at random while it writes, the repeat question answered yes or no at
// random, and a card whose write failed sometimes put back to try again. Every card that leaves
// the reader is decoded. At the end, a code on more cards than the operator's yes answers allow is
// a card that nobody meant to issue: the run prints how many there are and fails if any.
//
// Usage: velmora_fault_run --program-dir DIR [--writes N] [--seed S] [--kill-percent P]
//                          [--yes-percent P] [--verbose]
// DIR holds the built program, its device library and cues; DISPLAY must name an X server with
// xdotool able to reach it (bench/fault-run.sh starts Xvfb when there is none).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtyServer.h"
#include "ReaderOperations.h"
#include "Transponder.h"
#include "VirtualReader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::sim::Fault;

constexpr std::uint8_t kFacility3 = 0x4D;  // the run's own facility code 00 00 4D
constexpr std::uint8_t kStranger = 0xEE;   // facility of factory cards swapped in by a fault
constexpr int kEnumX = 228, kEnumY = 95;   // the card number field, in window coordinates

struct Options {
    fs::path programDir;
    int writes = 200;
    unsigned seed = 1;
    int killPercent = 12;
    int yesPercent = 30;
    bool verbose = false;
};

std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

// The windows of one process: a killed program's window can outlive it on the display for a
// moment, and a click on it goes nowhere.
std::vector<std::string> Windows(pid_t pid) {
    std::vector<std::string> ids;
    const auto out = Run("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                         " --name '^Velmora$' 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        ids.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return ids;
}

// The program as a child process with its run folder, started and killed as an operator's
// session would be.
class Program {
  public:
    explicit Program(fs::path folder) : folder_(std::move(folder)) {}
    ~Program() { Kill(); }

    void Start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            const auto path = (folder_ / "velmora").string();
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 300 && Windows(pid_).empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        const auto windows = Windows(pid_);
        if (windows.empty()) {
            throw std::runtime_error("the program's window did not appear");
        }
        window_ = windows.front();
        // A click before the window is drawn goes nowhere.
        std::this_thread::sleep_for(300ms);
        FocusNumber();
    }

    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void FocusNumber() const {
        Run("xdotool mousemove --window " + window_ + " " + std::to_string(kEnumX) + " " +
            std::to_string(kEnumY) + " click 1");
    }
    void TypeNumber(int number) const {
        FocusNumber();
        Run("xdotool key ctrl+a type " + std::to_string(number));
    }
    void Key(const std::string& keys) const { Run("xdotool key " + keys); }
    std::size_t WindowCount() const { return Windows(pid_).size(); }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::string window_;
};

// What the register says: a signature that changes whenever a write records its end, and the yes
// answers per card number.
class RegisterView {
  public:
    explicit RegisterView(const fs::path& file) {
        db_ = QSqlDatabase::addDatabase("QSQLITE", "fault-run");
        db_.setDatabaseName(QString::fromStdString(file.string()));
    }
    std::string Signature() {
        if (!Open()) {
            return {};
        }
        QSqlQuery query(db_);
        if (!query.exec("SELECT COUNT(*), COALESCE(MAX(time_utc), '') FROM card_register WHERE "
                        "outcome <> 'reserved'") ||
            !query.next()) {
            return {};
        }
        return query.value(0).toString().toStdString() + "/" +
               query.value(1).toString().toStdString();
    }
    // Attempts under way (or left so by a killed program). Taking over an attempt makes its row
    // one again, which changes the signature long before that write ends.
    int Pending() {
        const auto counts =
            Count("SELECT 'pending', COUNT(*) FROM card_register WHERE outcome = 'reserved'");
        return counts.empty() ? 0 : counts.begin()->second;
    }
    // Every row of one card number, oldest first, one line each.
    std::vector<std::string> Rows(int number) {
        std::vector<std::string> rows;
        if (!Open()) {
            return rows;
        }
        QSqlQuery query(db_);
        query.prepare(
            "SELECT time_utc, outcome, COALESCE(failed_step, ''), result_text, "
            "approved_repeat FROM card_register WHERE card_number = ? ORDER BY rowid");
        query.addBindValue(number);
        if (query.exec()) {
            while (query.next()) {
                std::string row;
                for (int column = 0; column < 5; ++column) {
                    row += query.value(column).toString().toStdString() + " | ";
                }
                rows.push_back(row);
            }
        }
        return rows;
    }
    std::map<std::string, int> Count(const char* select) {
        std::map<std::string, int> counts;
        if (!Open()) {
            return counts;
        }
        QSqlQuery query(db_);
        if (query.exec(select)) {
            while (query.next()) {
                counts[query.value(0).toString().toStdString()] = query.value(1).toInt();
            }
        }
        return counts;
    }

  private:
    bool Open() {
        return db_.isOpen() || (fs::exists(db_.databaseName().toStdString()) && db_.open());
    }
    QSqlDatabase db_;
};

void WaitQuiet(const velmora::sim::PtyServer& server) {
    auto activity = server.Requests() + server.AnswersSent();
    for (int quietTicks = 0, tick = 0; quietTicks < 50 && tick < 250; ++tick) {
        std::this_thread::sleep_for(20ms);
        const auto seen = server.Requests() + server.AnswersSent();
        quietTicks = seen == activity ? quietTicks + 1 : 0;
        activity = seen;
    }
}

struct Tally {
    std::mutex mutex;
    std::map<int, int> cardsByNumber;  // cards with the run's facility that left the reader
    std::map<int, std::vector<int>> leftAtWrite;  // per number: the writes its cards left in
    int strangers = 0;
    int write = 0;  // the write under way, for the above
};

// What happened in each write, to trace a code found on too many cards back to its writes.
class Journal {
  public:
    void Add(int write, std::string line) {
        std::lock_guard lock(mutex_);
        lines_[write] += line + "; ";
    }
    void Print(int from, int to) {
        std::lock_guard lock(mutex_);
        for (auto it = lines_.lower_bound(from); it != lines_.end() && it->first <= to; ++it) {
            std::printf("    write %d: %s\n", it->first, it->second.c_str());
        }
    }

  private:
    std::mutex mutex_;
    std::map<int, std::string> lines_;
};

Fault RandomFault(std::mt19937& random, std::string& name) {
    Fault fault;
    fault.remaining = 1;
    const std::uint8_t commands[] = {0x10, 0x11, 0x12};  // read-back, step 1, step 2
    fault.command = commands[random() % 3];
    switch (random() % 11) {
        case 0:
            fault.kind = Fault::Kind::Nack;
            fault.nack = static_cast<std::uint8_t>(1 + random() % 7);
            name = "nack " + std::to_string(fault.nack);
            break;
        case 1:
            fault.kind = Fault::Kind::Silence;
            name = "silence";
            break;
        case 2:
            fault.kind = Fault::Kind::Garbage;
            name = "garbage";
            break;
        case 3:
            fault.kind = Fault::Kind::BadChecksum;
            name = "checksum";
            break;
        case 4:
            fault.kind = Fault::Kind::Short;
            name = "short";
            break;
        case 5:
            fault.kind = Fault::Kind::Long;
            name = "long";
            break;
        case 6:
            fault.kind = Fault::Kind::Empty;
            name = "empty";
            break;
        case 7:
            fault.kind = Fault::Kind::Stray;
            name = "stray";
            break;
        case 8:
            fault.kind = Fault::Kind::Slow;
            fault.pause = 700ms;
            name = "slow";
            break;
        case 9:
            fault.kind = Fault::Kind::Trickle;
            fault.pause = 120ms;
            name = "trickle";
            break;
        default:
            fault.kind = Fault::Kind::None;
            name = "none";
            break;
    }
    char on[8];
    std::snprintf(on, sizeof on, " on %02X", *fault.command);
    name += on;
    return fault;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--verbose") {
            options.verbose = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::runtime_error("option " + key + " needs a value");
        }
        const std::string value = argv[i + 1];
        if (key == "--program-dir") {
            options.programDir = value;
        } else if (key == "--writes") {
            options.writes = std::stoi(value);
        } else if (key == "--seed") {
            options.seed = static_cast<unsigned>(std::stoul(value));
        } else if (key == "--kill-percent") {
            options.killPercent = std::stoi(value);
        } else if (key == "--yes-percent") {
            options.yesPercent = std::stoi(value);
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    if (options.programDir.empty()) {
        throw std::runtime_error("--program-dir is required");
    }
    return options;
}

fs::path MakeRunFolder(const fs::path& programDir) {
    std::string pattern = (fs::temp_directory_path() / "velmora-fault-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const fs::path folder = pattern;
    for (const char* name :
         {"velmora", "liblurenta232.so", "READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
        fs::copy_file(programDir / name, folder / name);
    }
    fs::create_directory(folder / "ports");
    std::ofstream(folder / "velmora.ini")
        << "[Common]\nLocked=0\nCurrentCardType=1\nCardFlag=96\nReadInterval=0\n"
        << "[EM4100]\nFacility1=0\nFacility2=0\nFacility3=" << int{kFacility3} << "\nNumber=1\n";
    return folder;
}

int RunFaults(const Options& options) {
    const auto folder = MakeRunFolder(options.programDir);
    std::printf("run folder %s, seed %u\n", folder.c_str(), options.seed);
    std::mt19937 random(options.seed);

    Tally tally;
    velmora::sim::VirtualReader reader;
    Journal journal;
    reader.OnCardLeaving([&tally, &journal](const velmora::transponder::Transponder& card) {
        const auto read = velmora::sim::ReadCode(&card, velmora::transponder::Family::EmMarine);
        if (read.status != 0 || read.data.size() != 5) {
            return;  // a blank, or a card the write left unreadable
        }
        std::lock_guard lock(tally.mutex);
        if (read.data[2] == kStranger) {
            ++tally.strangers;
        } else {
            const int number = read.data[3] * 256 + read.data[4];
            ++tally.cardsByNumber[number];
            tally.leftAtWrite[number].push_back(tally.write);
            journal.Add(tally.write, "card out carrying " + std::to_string(number));
        }
    });
    velmora::sim::PtyServer server(reader, velmora::sim::TimingModel{}, folder / "ports" / "COM1");
    reader.PutCard(velmora::transponder::MakeBlank(velmora::transponder::Chip::T5557));

    RegisterView view(folder / "velmora.db");
    Program program(folder);
    program.Start();

    std::map<std::string, int> faultsUsed;
    int kills = 0, questions = 0, yes = 0, putBack = 0, timeouts = 0, unrecorded = 0;
    int nextFresh = 2;  // a number nobody has written yet, for the operator who says no
    for (int write = 0; write < options.writes; ++write) {
        {
            std::lock_guard lock(tally.mutex);
            tally.write = write;
        }
        // A card whose write went wrong goes back on the reader half of the time; otherwise, and
        // after every good write, the next blank.
        if (write > 0 && random() % 2 == 0 && reader.CardOnReader()) {
            ++putBack;
            journal.Add(write, "card put back");
        } else {
            reader.PutCard(velmora::transponder::MakeBlank(velmora::transponder::Chip::T5557));
            journal.Add(write, "blank");
        }
        std::string faultName = "none";
        const int dice = static_cast<int>(random() % 100);
        if (dice < 45) {
            reader.SetFault(RandomFault(random, faultName));
        } else if (dice < 50) {
            reader.SetAfterWrite(std::nullopt);
            faultName = "after-write remove";
        } else if (dice < 55) {
            reader.SetAfterWrite(
                velmora::transponder::MakeBlank(velmora::transponder::Chip::T5557));
            faultName = "after-write blank";
        } else if (dice < 60) {
            reader.SetAfterWrite(velmora::transponder::MakeCoded(
                velmora::transponder::Format::EmMarine, {0, 0, kStranger, 1}));
            faultName = "after-write card";
        }
        ++faultsUsed[faultName];
        journal.Add(write, "fault " + faultName);

        const auto before = view.Signature();
        const int pendingBefore = view.Pending();
        const int requestsBefore = server.Requests();
        program.Key("Return");
        if (static_cast<int>(random() % 100) < options.killPercent) {
            const auto delay = std::chrono::milliseconds(random() % 400);
            std::this_thread::sleep_for(delay);
            program.Kill();
            ++kills;
            journal.Add(write, "killed " + std::to_string(delay.count()) + " ms after Return, " +
                                   std::to_string(server.Requests() - requestsBefore) +
                                   " requests taken");
            reader.SetFault({});
            reader.ClearAfterWrite();
            // An answer the reader was still sending goes on after the program died; a program
            // started into it finds no reader and offers no card type until it is started again.
            WaitQuiet(server);
            program.Start();
            continue;
        }
        // The write is over once the register has its end and the line has gone quiet (no
        // polling in this run). Changing the card before that would swap it between the
        // program's look at the card and its write, quicker than any hand could.
        bool ended = false;
        auto activity = server.Requests() + server.AnswersSent();
        auto lastActivity = std::chrono::steady_clock::now();
        const auto start = lastActivity;
        for (;;) {
            std::this_thread::sleep_for(20ms);
            const auto now = std::chrono::steady_clock::now();
            if (const auto seen = server.Requests() + server.AnswersSent(); seen != activity) {
                activity = seen;
                lastActivity = now;
            }
            if (program.WindowCount() > 1) {
                ++questions;
                if (static_cast<int>(random() % 100) < options.yesPercent) {
                    ++yes;
                    journal.Add(write, "question: yes");
                    program.Key("Tab space");  // from "Нет", the default, to "Да"
                } else {
                    program.Key("Escape");
                    for (int i = 0; i < 100 && program.WindowCount() > 1; ++i) {
                        std::this_thread::sleep_for(20ms);
                    }
                    // The operator goes on with a number of the stack that nobody has used.
                    program.TypeNumber(nextFresh);
                    journal.Add(write, "question: no, typed " + std::to_string(nextFresh));
                    ended = true;
                }
                lastActivity = std::chrono::steady_clock::now();
                continue;
            }
            ended = ended || (view.Signature() != before && view.Pending() <= pendingBefore);
            const auto quiet = now - lastActivity;
            if ((ended && quiet >= 300ms) || quiet >= 3s || now - start >= 30s) {
                break;
            }
        }
        if (!ended) {
            const bool talked = server.Requests() != requestsBefore;
            ++(talked ? unrecorded : timeouts);
            journal.Add(write,
                        talked ? "no end in the register" : "no request: the key went elsewhere");
            if (options.verbose) {
                std::printf("  write %d: %s\n", write, talked ? "no end" : "no request");
                journal.Print(write - 1, write);
            }
            program.FocusNumber();
        }
        reader.SetFault({});
        reader.ClearAfterWrite();
        // Numbers the program stepped on to are taken: the operator's fresh numbers lie beyond.
        const auto numbers = view.Count("SELECT MAX(card_number), 0 FROM card_register");
        if (!numbers.empty() && !numbers.begin()->first.empty()) {
            nextFresh = std::max(nextFresh, std::stoi(numbers.begin()->first) + 2);
        }
    }
    program.Kill();
    reader.RemoveCard();

    const auto outcomes =
        view.Count("SELECT outcome, COUNT(*) FROM card_register GROUP BY outcome");
    const auto repeats = view.Count(
        "SELECT card_number, COUNT(*) FROM card_register WHERE approved_repeat = 1 "
        "GROUP BY card_number");
    int cards = 0, shared = 0, unintended = 0;
    for (const auto& [number, count] : tally.cardsByNumber) {
        cards += count;
        if (count < 2) {
            continue;
        }
        ++shared;
        const auto approved = repeats.find(std::to_string(number));
        const int yesFor = approved == repeats.end() ? 0 : approved->second;
        if (count - 1 > yesFor) {
            ++unintended;
            std::printf("  code 00 00 %02X / %d on %d cards with %d yes\n", kFacility3, number,
                        count, yesFor);
            for (const auto& row : view.Rows(number)) {
                std::printf("    register: %s\n", row.c_str());
            }
            for (const int left : tally.leftAtWrite[number]) {
                journal.Print(left - 3, left);
            }
        }
    }
    std::printf(
        "writes pressed: %d, programs killed: %d, questions: %d (yes %d), cards put "
        "back: %d, writes without an end in the register: %d (Return not taken: %d)\n",
        options.writes, kills, questions, yes, putBack, unrecorded, timeouts);
    std::printf("faults:");
    for (const auto& [name, count] : faultsUsed) {
        std::printf(" [%s] %d", name.c_str(), count);
    }
    std::printf("\nregister rows:");
    for (const auto& [outcome, count] : outcomes) {
        std::printf(" %s %d", outcome.c_str(), count);
    }
    std::printf("\ncards out with the run's codes: %d (%zu codes), factory cards swapped in: %d\n",
                cards, tally.cardsByNumber.size(), tally.strangers);
    std::printf("codes on two or more cards: %d; of them without a yes for each extra card: %d\n",
                shared, unintended);
    if (unintended == 0) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else {
        std::printf("run folder kept: %s\n", folder.c_str());
    }
    return unintended == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        return RunFaults(Parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora_fault_run: %s\n", error.what());
        return 2;
    }
}
