#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "OperatorMessages.h"
#include "ReaderDevice.h"
#include "SoundOutput.h"

namespace velmora::testing {

// The texts of the card-type selector's items, in order.
inline QStringList SelectorItems(const QWidget& window) {
    QStringList items;
    const auto* box = window.findChild<QComboBox*>(QStringLiteral("cbType"));
    for (int i = 0; box != nullptr && i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// Does `answer` to the next modal dialog as soon as its own event loop runs, so that a handler
// that opens one can be driven from a test.
inline void AnswerNextDialog(std::function<void(QDialog&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        }
    });
    timer->start();
}

// Answers the capability query as scripted and remembers what the window handed over.
class FakeDevice final : public ReaderDevice {
  public:
    std::uint8_t queryResult = 0;
    std::int32_t queryLength = 40;
    std::uint8_t capabilityByte = 0x3F;
    std::vector<TPortParams> portParams;
    std::vector<TLogParams> logParams;
    int protocolCalls = 0;
    int queries = 0;
    std::int32_t lastCapacity = -1;

    std::uint8_t SetProtocolParams(const TProtocolParams&) override {
        ++protocolCalls;
        return 0;
    }
    std::uint8_t SetPortParams(const TPortParams& params) override {
        portParams.push_back(params);
        return 0;
    }
    std::uint8_t SetLogParams(const TLogParams& params) override {
        logParams.push_back(params);
        return 0;
    }
    std::uint8_t IO(std::uint8_t command, std::int32_t, const std::uint8_t*,
                    std::int32_t* responseLength, std::uint8_t* response) override {
        if (command == 0x00) {
            ++queries;
            lastCapacity = *responseLength;
            // A short answer leaves the rest of the buffer as the caller had it.
            for (std::int32_t i = 0; i < queryLength && i < *responseLength; ++i) {
                response[i] = i == 36 ? capabilityByte : 0x11;
            }
            *responseLength = queryLength;
            return queryResult;
        }
        *responseLength = 0;
        return 6;
    }
};

struct Box {
    QString kind;  // "inform", "warn", "error" or "ask"
    QString text;
};

class FakeMessages final : public OperatorMessages {
  public:
    std::vector<Box> boxes;
    // The answers to the next questions, in order; a question beyond them is answered No, as the
    // box's default button would.
    std::vector<bool> answers;
    void Inform(QWidget*, const QString& text) override { boxes.push_back({"inform", text}); }
    void Warn(QWidget*, const QString& text) override { boxes.push_back({"warn", text}); }
    void ShowError(QWidget*, const QString& text) override { boxes.push_back({"error", text}); }
    bool Ask(QWidget*, const QString& text) override {
        boxes.push_back({"ask", text});
        const auto asked = static_cast<std::size_t>(std::count_if(
            boxes.begin(), boxes.end(), [](const Box& box) { return box.kind == "ask"; }));
        return asked <= answers.size() && answers[asked - 1];
    }
};

// Records "stop" and "play NAME" in order.
class FakeSound final : public SoundOutput {
  public:
    QStringList events;
    void Stop() override { events << "stop"; }
    void Play(const std::filesystem::path& wavFile) override {
        events << "play " + QString::fromStdString(wavFile.filename().string());
    }
};

}  // namespace velmora::testing
