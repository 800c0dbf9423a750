#pragma once

#include <QGroupBox>
#include <QList>

class QRadioButton;

namespace velmora {

// A captioned set of radio buttons whose choice is stored as a position. The buttons are the
// group's direct children, counted in the order they were made, which is the form's order.
class RadioGroup : public QGroupBox {
    Q_OBJECT

  public:
    explicit RadioGroup(QWidget* parent = nullptr);

    // Position of the checked button; -1 while none is checked.
    int ItemIndex() const;
    // Checks the button at `index`. A position past the last button checks the last one, so a
    // stored value too large for the choices still leaves one chosen; a negative one clears the
    // choice.
    void SetItemIndex(int index);

  private:
    QList<QRadioButton*> Items() const;
};

}  // namespace velmora
