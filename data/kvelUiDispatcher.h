#pragma once
// Hands work from a worker thread to the UI thread. The program's UI thread runs the GLib main
// loop; tests put a dispatcher of their own in its place and run its tasks themselves.

#include <functional>
#include <memory>

namespace qn {

class TUiDispatcher {
  public:
    virtual ~TUiDispatcher() = default;
    // Queues `task` to run on the UI thread and returns without waiting. Safe from any thread;
    // a task is never run inside Post.
    virtual void Post(std::function<void()> task) = 0;
};

// The dispatcher of the GLib default main context: a task runs when the main loop is idle.
std::shared_ptr<TUiDispatcher> MainLoopDispatcher();

} // namespace qn
