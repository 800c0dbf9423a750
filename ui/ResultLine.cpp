#include "ResultLine.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace velmora {

void ShowResultLine(QLabel& label, const QString& text, ResultTone tone) {
    static const QColor kGood(0, 128, 0);
    static const QColor kBad(255, 0, 0);
    label.setText(text);
    label.setToolTip(label.text());
    if (tone == ResultTone::Plain) {
        label.setAutoFillBackground(false);
        return;
    }
    auto palette = label.palette();
    palette.setColor(QPalette::Window, tone == ResultTone::Good ? kGood : kBad);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
}

void ClearResultLine(QLabel& label, const QString& text) {
    label.setText(text);
    label.setToolTip({});
    auto palette = label.palette();
    const auto* parent = label.parentWidget();
    palette.setColor(QPalette::Window,
                     (parent != nullptr ? parent->palette() : QPalette()).color(QPalette::Window));
    label.setPalette(palette);
}

}  // namespace velmora
