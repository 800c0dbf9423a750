#pragma once

#include <QString>

class QWidget;

namespace velmora {

// The message boxes the operator sees. A seam, so that tests can read what would be shown.
class OperatorMessages {
  public:
    virtual ~OperatorMessages() = default;
    // A plain box with an OK button.
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    // A warning about a rejected entry or a limit reached.
    virtual void Warn(QWidget* parent, const QString& text) = 0;
    // The application's standard error box for a failure no handler dealt with.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // A yes-or-no question; No is the default button and Esc answers No. True for yes.
    virtual bool Ask(QWidget* parent, const QString& text) = 0;
};

// Real, modal message boxes.
class MessageBoxes final : public OperatorMessages {
  public:
    void Inform(QWidget* parent, const QString& text) override;
    void Warn(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
    bool Ask(QWidget* parent, const QString& text) override;
};

}  // namespace velmora
