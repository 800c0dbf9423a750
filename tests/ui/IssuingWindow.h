#pragma once

// The window, the real device library and the virtual reader-writer on a pseudo-terminal, with
// the steps the issuing tests take: start on a card type and flag, type console commands, press
// the write button, look at what the window shows and what the card on the reader carries.

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <memory>
#include <string>

#include "CardTypeFormat.h"
#include "Console.h"
#include "ReaderOperations.h"
#include "ReaderWindowFixture.h"
#include "ResultText.h"
#include "SimFixture.h"

namespace velmora::testing {

inline transponder::Family FamilyOf(TCardType type) {
    return transponder::FamilyOf(FormatOf(type).value());
}

// The INI file the device library reads: the one beside the program that loaded it.
inline std::filesystem::path LibraryIni() {
    return ProgramSiblingPath(ProgramFilePath(), ".ini");
}

inline QString Text(std::uint8_t result) {
    return QString::fromStdString(ResultText(result));
}

class IssuingWindow {
  protected:
    explicit IssuingWindow(SimFixture::Speaks speaks = SimFixture::Speaks::Native)
        : speaks_(speaks) {}

    // A fresh run folder and the reader on its port; false when the folder cannot be made.
    bool StartReader() {
        if (!f_.Reset()) {
            return false;
        }
        sim_ = std::make_unique<SimFixture>(ReaderWindowFixture::Ports(), ReaderWindowFixture::kCom,
                                            speaks_);
        console_ = std::make_unique<sim::Console>(
            sim_->reader(), &sim_->server(),
            speaks_ == SimFixture::Speaks::Proxmark3 ? &sim_->proxmark3() : nullptr,
            speaks_ == SimFixture::Speaks::Chameleon ? &sim_->chameleon() : nullptr,
            speaks_ == SimFixture::Speaks::Flipper ? &sim_->flipper() : nullptr);
        console_->SetIdrwSerial(speaks_ == SimFixture::Speaks::IdrwSerial ? &sim_->idrwSerial()
                                                                          : nullptr);
        return true;
    }

    void StopReader() {
        window_.reset();
        console_.reset();
        sim_.reset();
        f_.Clear();
    }

    // Starts the program with a card type, a card flag and the stored code of that type.
    void Start(TCardType type, int flag, const std::string& code) {
        window_ = f_.Start("Locked=1\nCurrentCardType=" + std::to_string(type) +
                               "\nCardFlag=" + std::to_string(flag) + "\n",
                           std::string("[") + TData::CardSection(type) + "]\n" + code);
    }

    void Console(const QString& lines) {
        for (const auto& line : lines.split(';', Qt::SkipEmptyParts)) {
            console_->Execute(line.trimmed().toStdString());
        }
    }

    void Write() {
        window_->Guarded([this] { window_->btnWriteClick(); });
    }

    QString Shown(const char* name) const {
        if (auto* edit = window_->findChild<QLineEdit*>(name)) {
            return edit->text();
        }
        return window_->findChild<QLabel*>(name)->text();
    }

    // What the card model decodes from the blocks of the card on the reader.
    QByteArray Decoded(TCardType type) const {
        const auto card = sim_->reader().CardOnReader();
        if (!card) {
            return {};
        }
        const auto read = sim::ReadCode(&*card, FamilyOf(type));
        return QByteArray(reinterpret_cast<const char*>(read.data.data()),
                          static_cast<qsizetype>(read.data.size()));
    }

    ReaderWindowFixture f_;
    std::unique_ptr<SimFixture> sim_;
    std::unique_ptr<sim::Console> console_;
    std::unique_ptr<TMainWindow> window_;

  private:
    SimFixture::Speaks speaks_;
};

}  // namespace velmora::testing
