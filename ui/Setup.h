#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "PortName.h"

class QShowEvent;
class Ui_TSetupDialog;

namespace velmora {

class OperatorMessages;

// The parameters dialog: the port, the two serial time-outs, the polling interval, the flags for
// programming a blank and the display format of facility codes. It starts from what AppData holds
// when it is made and stores its settings only when the operator closes it with OK; whoever opens
// it puts the new settings into effect afterwards.
class TSetupDialog : public QDialog {
    Q_OBJECT

  public:
    // What is on COMn, shown beside the port list; by default what this system has there.
    using PortLookUp = std::function<PortFacts(int number)>;
    static PortFacts LookUpSystemPort(int number);

    explicit TSetupDialog(OperatorMessages& messages, QWidget* parent = nullptr,
                          PortLookUp lookUpPort = LookUpSystemPort);
    ~TSetupDialog() override;

    // Fills the controls from AppData; the constructor runs it.
    void FormCreate();
    // When the dialog is closing with OK, stores all six settings. Throws velmora::Error when a
    // number field holds no usable number (nothing is stored then) or when a write fails.
    void FormCloseQuery();

    // OK closes the dialog only once everything is stored; otherwise the error box is shown and
    // the dialog stays open for another try.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowPortName();

    OperatorMessages& messages_;
    PortLookUp lookUpPort_;
    bool centred_ = false;
    std::unique_ptr<Ui_TSetupDialog> ui_;
};

}  // namespace velmora
