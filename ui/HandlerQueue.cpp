#include "HandlerQueue.h"

#include <QApplication>
#include <QTimer>

#include "BackgroundDevice.h"
#include "ScopeExit.h"

namespace velmora {

HandlerQueue::HandlerQueue(BackgroundDevice& device, QObject& context) : device_(device) {
    release_.setSingleShot(true);
    release_.setInterval(0);
    QObject::connect(&release_, &QTimer::timeout, &context, [this] { RunKept(); });
    device_.SetWaitEnded([this] { Release(); });
}

void HandlerQueue::RunInput(std::function<void()> handler) {
    if (running_ > 0 || device_.Waiting()) {
        kept_.push_back({false, std::move(handler)});
        return;
    }
    ++running_;
    const ScopeExit done([this] {
        --running_;
        Release();
    });
    handler();
}

void HandlerQueue::RunPoll(std::function<void()> poll) {
    // A box or dialog a handler opened lets the polls go on, as it always did; anything else a
    // handler does is not to be interrupted.
    const bool handlerBusy = running_ > 0 && QApplication::activeModalWidget() == nullptr;
    if (device_.Waiting() || handlerBusy) {
        if (!pollKept_) {
            pollKept_ = true;
            kept_.push_back({true, std::move(poll)});
        }
        return;
    }
    ++running_;
    const ScopeExit done([this] {
        --running_;
        Release();
    });
    poll();
}

void HandlerQueue::Release() {
    if (!kept_.empty()) {
        release_.start();
    }
}

void HandlerQueue::RunKept() {
    auto kept = std::move(kept_);
    kept_.clear();
    pollKept_ = false;
    for (auto& item : kept) {
        if (item.poll) {
            RunPoll(std::move(item.handler));
        } else {
            RunInput(std::move(item.handler));
        }
    }
}

}  // namespace velmora
