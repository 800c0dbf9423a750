#pragma once

#include <QString>
#include <exception>

#include "Errors.h"
#include "OperatorMessages.h"

namespace velmora {

// Every event handler runs its body through this, so that no exception ever reaches Qt: the
// silent abort ends the handler quietly, any other failure shows the standard error box.
template <typename Body>
void RunGuarded(OperatorMessages& messages, QWidget* parent, Body&& body) noexcept {
    try {
        try {
            body();
        } catch (const SilentAbort&) {
        } catch (const std::exception& error) {
            messages.ShowError(parent, QString::fromUtf8(error.what()));
        } catch (...) {
            messages.ShowError(parent, QStringLiteral("Unknown error."));
        }
    } catch (...) {
        // Showing the box failed as well; there is no one left to tell.
    }
}

}  // namespace velmora
