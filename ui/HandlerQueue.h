#pragma once

#include <QTimer>
#include <deque>
#include <functional>

class QObject;

namespace velmora {

class BackgroundDevice;

// The window's handlers one at a time, now that the window's events run while it waits for the
// reader. A handler the operator starts while another runs, or while an exchange is awaited, is
// kept and runs after it, in the order they came; never inside it. A poll runs on its tick unless
// an exchange is awaited or a handler runs without a box open; then one poll is kept for
// afterwards, however many ticks came (as a blocked timer fires once).
class HandlerQueue {
  public:
    HandlerQueue(BackgroundDevice& device, QObject& context);

    void RunInput(std::function<void()> handler);
    void RunPoll(std::function<void()> poll);

    // Whether a handler or poll runs now.
    bool Running() const { return running_ > 0; }

  private:
    // Hands the kept handlers back to the event loop, which runs them once the handler on the
    // stack has returned.
    void Release();
    void RunKept();

    struct Kept {
        bool poll = false;
        std::function<void()> handler;
    };

    BackgroundDevice& device_;
    // Fires once the event loop runs again: the kept handlers run then.
    QTimer release_;
    int running_ = 0;
    std::deque<Kept> kept_;
    bool pollKept_ = false;
};

}  // namespace velmora
