#include "RadioGroup.h"

#include <QRadioButton>
#include <algorithm>

namespace velmora {

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) {}

QList<QRadioButton*> RadioGroup::Items() const {
    return findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

int RadioGroup::ItemIndex() const {
    const auto items = Items();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->isChecked()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void RadioGroup::SetItemIndex(int index) {
    const auto items = Items();
    if (items.isEmpty()) {
        return;
    }
    if (index >= 0) {
        items[std::min<qsizetype>(index, items.size() - 1)]->setChecked(true);
        return;
    }
    // Exclusive buttons refuse to be unchecked one by one; the group lets go of them for a moment.
    for (auto* item : items) {
        item->setAutoExclusive(false);
        item->setChecked(false);
        item->setAutoExclusive(true);
    }
}

}  // namespace velmora
