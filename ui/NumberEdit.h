#pragma once

#include <QLineEdit>
#include <cstdint>
#include <optional>

namespace velmora {

// A field for one whole number, or for nothing. Its text is always empty, a lone sign or an
// optionally signed run of digits: a keystroke or a paste that would make it anything else is
// refused as a whole, so the field never holds a fraction or a stray character.
class NumberEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit NumberEdit(QWidget* parent = nullptr);

    // The number the text stands for; a lone sign stands for 0. None when the field is empty or
    // when its number lies outside the 32-bit signed range.
    std::optional<std::int32_t> Value() const;
    void SetValue(std::int32_t value);
};

}  // namespace velmora
