#include "data/kvelUiDispatcher.h"

#include <glib.h>

namespace qn {

namespace {

class TMainLoopDispatcher : public TUiDispatcher {
  public:
    void Post(std::function<void()> task) override {
        auto *held = new std::function<void()>(std::move(task));
        // An idle source, not g_main_context_invoke: that one runs the task on the calling
        // thread whenever it can take the context, which a worker can while the loop is idle.
        GSource *source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                try {
                    (*static_cast<std::function<void()> *>(data))();
                } catch (...) {
                    // A failure must not unwind into the main loop.
                }
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
};

} // namespace

std::shared_ptr<TUiDispatcher> MainLoopDispatcher() {
    static const auto dispatcher = std::make_shared<TMainLoopDispatcher>();
    return dispatcher;
}

} // namespace qn
