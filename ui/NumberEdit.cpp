#include "NumberEdit.h"

#include <QValidator>
#include <limits>

namespace velmora {
namespace {

// Calling a text Invalid makes the line edit refuse the keystroke or undo the paste that led to
// it; every state the operator may pass through on the way to a number is Acceptable.
class WholeNumberValidator final : public QValidator {
  public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        qsizetype i = 0;
        if (i < input.size() && (input[i] == u'-' || input[i] == u'+')) {
            ++i;
        }
        for (; i < input.size(); ++i) {
            // Only ASCII digits: other scripts' digits would pass a wider test but not toLongLong.
            if (input[i] < u'0' || input[i] > u'9') {
                return Invalid;
            }
        }
        return Acceptable;
    }
};

}  // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new WholeNumberValidator(this));
}

std::optional<std::int32_t> NumberEdit::Value() const {
    const auto content = text();
    if (content.isEmpty()) {
        return std::nullopt;
    }
    if (content == u"-" || content == u"+") {
        return 0;
    }
    // Base 10 explicitly: a leading zero is no octal prefix here. More digits than 64 bits hold
    // fail the conversion, which is out of range all the same.
    bool converted = false;
    const auto number = content.toLongLong(&converted, 10);
    if (!converted || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
}

void NumberEdit::SetValue(std::int32_t value) {
    setText(QString::number(value));
}

}  // namespace velmora
