#include "Data.h"

#include <stdexcept>
#include <system_error>

#include "AtomicFile.h"
#include "Errors.h"
#include "IniDocument.h"
#include "NumberRules.h"
#include "ProgramPath.h"

namespace velmora {

std::unique_ptr<TData> AppData;

namespace {

constexpr const char* kCommon = "Common";

void CheckFacilityIndex(std::int32_t index) {
    if (index < 1 || index > 3) {
        throw Error("Invalid facility index.");
    }
}

void CheckCardType(TCardType cardType) {
    if (!IsCardType(cardType)) {
        throw Error("Invalid card type.");
    }
}

std::size_t Row(TCardType cardType) {
    return static_cast<std::size_t>(cardType - kFirstCardType);
}

}  // namespace

TData::TData() : TData(ProgramSiblingPath(ProgramFilePath(), ".ini")) {}

TData::TData(std::filesystem::path iniFileName) : iniFileName_(std::move(iniFileName)) {
    Load();
}

const char* TData::CardSection(TCardType cardType) {
    switch (cardType) {
        case ctEM4100:
            return "EM4100";
        case ctHID26:
            return "HID26";
        case ctHID34:
            return "HID34";
        case ctHID37:
            return "HID37";
        case ctMotorola:
            return "Motorolla";
        default:
            throw Error("Invalid card type.");
    }
}

void TData::Load() {
    IniDocument ini;
    try {
        ini = IniDocument(ReadFileIfExists(iniFileName_));
    } catch (const std::system_error& error) {
        // Every setting takes its default; the program tells the operator why, and every write
        // fails rather than replace a file whose other settings it could not read.
        loadFailure_ = error.code().message();
    }
    const auto read = [&](const char* section, const char* key, std::int32_t fallback) {
        const auto text = ini.Get(section, key);
        const auto value = text ? ParseInteger(*text) : std::nullopt;
        return value.value_or(fallback);
    };
    // Each field keeps only as many low-order bits as it holds.
    const auto low8 = [](std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); };

    port_ = read(kCommon, "Port", port_);
    totalTimeout_ = read(kCommon, "TotalTimeout", totalTimeout_);
    nextCharTimeout_ = read(kCommon, "NextCharTimeout", nextCharTimeout_);
    readInterval_ = read(kCommon, "ReadInterval", readInterval_);
    currentCardType_ = low8(read(kCommon, "CurrentCardType", currentCardType_));
    locked_ = low8(read(kCommon, "Locked", locked_ ? 1 : 0)) != 0;
    identifyFormat_ = low8(read(kCommon, "IdentifyFormat", identifyFormat_ ? 1 : 0)) != 0;
    cardFlag_ = low8(read(kCommon, "CardFlag", cardFlag_));
    facilityFormat_ = low8(read(kCommon, "FacilityFormat", facilityFormat_));
    countOk_ = read(kCommon, "CountOk", countOk_);
    for (TCardType type = kFirstCardType; type <= kLastCardType; ++type) {
        const char* section = CardSection(type);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto key = "Facility" + std::to_string(i + 1);
            facility_[Row(type)][i] = low8(read(section, key.c_str(), 0));
        }
        number_[Row(type)] = static_cast<std::uint16_t>(read(section, "Number", 0) & 0xFFFF);
    }
    registerDriver_ = ini.Get("Register", "Driver").value_or("");
    registerService_ = ini.Get("Register", "Service").value_or("");
    reader_ = ReaderSettings::From(ini);
}

void TData::WriteValues(const std::vector<KeyValue>& values) {
    try {
        // The file is read again for every write, so that lines edited by hand since start-up
        // are kept and only these keys change; under the folder's lock, so that another program
        // writing the same file cannot slip its change in between and lose it.
        const auto target = FinalTarget(iniFileName_);
        const FolderWriteLock lock(target.parent_path());
        IniDocument ini(ReadFileIfExists(target));
        // A key whose text is already what it would be written as needs no write; one the file
        // holds in another form ("$10", "+7") is written, so that every key the program set
        // reads in plain decimal.
        bool changed = false;
        for (const auto& [section, key, value] : values) {
            const auto text = std::to_string(value);
            if (ini.Get(section, key) != text) {
                ini.Set(section, key, text);
                changed = true;
            }
        }
        if (changed) {
            ReplaceFileAtomically(target, ini.ToString());
        }
    } catch (const std::system_error&) {
        throw Error("Unable to write to " + Utf8Path(iniFileName_));
    }
}

template <typename Field>
void TData::Change(std::string section, std::string key, std::int32_t written, Field& field,
                   Field value) {
    if (batch_ == nullptr) {
        WriteValues({{std::move(section), std::move(key), written}});
        field = value;
        return;
    }
    batch_->changes_.push_back(
        {std::move(section), std::move(key), written, [&field, old = field] { field = old; }});
    field = value;
}

TData::Batch::Batch(TData& data) : data_(data) {
    if (data_.batch_ != nullptr) {
        throw std::logic_error("a settings batch is open already");
    }
    data_.batch_ = this;
}

TData::Batch::~Batch() {
    Undo();
    data_.batch_ = nullptr;
}

void TData::Batch::Undo() {
    // Backwards, so that a key set twice gets its value from before the batch.
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
        change->undo();
    }
    changes_.clear();
}

void TData::Batch::Commit() {
    std::vector<KeyValue> values;
    values.reserve(changes_.size());
    for (const auto& change : changes_) {
        values.push_back({change.section, change.key, change.value});
    }
    data_.WriteValues(values);  // on failure the destructor puts the values back
    changes_.clear();
}

void TData::SetPort(std::int32_t value) {
    Change(kCommon, "Port", value, port_, value);
}

void TData::SetTotalTimeout(std::int32_t value) {
    Change(kCommon, "TotalTimeout", value, totalTimeout_, value);
}

void TData::SetNextCharTimeout(std::int32_t value) {
    Change(kCommon, "NextCharTimeout", value, nextCharTimeout_, value);
}

void TData::SetReadInterval(std::int32_t value) {
    Change(kCommon, "ReadInterval", value, readInterval_, value);
}

void TData::SetCountOk(std::int32_t value) {
    Change(kCommon, "CountOk", value, countOk_, value);
}

void TData::SetCurrentCardType(TCardType value) {
    Change(kCommon, "CurrentCardType", value, currentCardType_, value);
}

void TData::SetLocked(bool value) {
    Change(kCommon, "Locked", value ? 1 : 0, locked_, value);
}

void TData::SetIdentifyFormat(bool value) {
    Change(kCommon, "IdentifyFormat", value ? 1 : 0, identifyFormat_, value);
}

void TData::SetCardFlag(std::uint8_t value) {
    Change(kCommon, "CardFlag", value, cardFlag_, value);
}

void TData::SetFacilityFormat(std::uint8_t value) {
    Change(kCommon, "FacilityFormat", value, facilityFormat_, value);
}

std::uint8_t TData::GetFacility(TCardType cardType, std::int32_t index) const {
    CheckFacilityIndex(index);
    CheckCardType(cardType);
    return facility_[Row(cardType)][static_cast<std::size_t>(index - 1)];
}

void TData::SetFacility(TCardType cardType, std::int32_t index, std::uint8_t value) {
    CheckFacilityIndex(index);
    CheckCardType(cardType);
    Change(CardSection(cardType), "Facility" + std::to_string(index), value,
           facility_[Row(cardType)][static_cast<std::size_t>(index - 1)], value);
}

std::uint16_t TData::GetNumber(TCardType cardType) const {
    CheckCardType(cardType);
    return number_[Row(cardType)];
}

void TData::SetNumber(TCardType cardType, std::uint16_t value) {
    CheckCardType(cardType);
    Change(CardSection(cardType), "Number", value, number_[Row(cardType)], value);
}

AppDataScope::AppDataScope() {
    const auto ini = ProgramSiblingPath(ProgramFilePath(), ".ini");
    RemoveLeftoverTemporaries(ini);
    AppData = std::make_unique<TData>(ini);
}

AppDataScope::AppDataScope(std::filesystem::path iniFileName) {
    AppData = std::make_unique<TData>(std::move(iniFileName));
}

AppDataScope::~AppDataScope() {
    AppData.reset();
}

}  // namespace velmora
