#include "Platform/Store/StoreQueues.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cassert>
#include <condition_variable>
#include <future>
#include <thread>

namespace plat {

StoreQueues::~StoreQueues() = default;

namespace {

// A serial queue on a thread of its own. The thread shares the queue's state,
// so the owner may go away on that very thread (the last reference to a
// stack dropped by its own transaction).
class SerialThread {
public:
    SerialThread() : m_state(std::make_shared<State>()) {
        m_thread = std::thread([state = m_state] { state->loop(); });
        m_id = m_thread.get_id();
    }
    ~SerialThread() {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->ready.notify_one();
        if (std::this_thread::get_id() == m_id)
            m_thread.detach();
        else
            m_thread.join();
    }
    void post(StoreQueues::Work work) {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->work.push_back(std::move(work));
        }
        m_state->ready.notify_one();
    }
    bool is_current() const { return std::this_thread::get_id() == m_id; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<StoreQueues::Work> work;
        bool stop = false;

        void loop() {
            for (;;) {
                StoreQueues::Work next;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [this] { return stop || !work.empty(); });
                    if (work.empty())
                        return;
                    next = std::move(work.front());
                    work.pop_front();
                }
                next();
            }
        }
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_id;
};

class DefaultStoreQueues final : public StoreQueues {
public:
    void store_async(Work work) override { m_store.post(std::move(work)); }
    void store_sync(Work work) override {
        assert(!on_store_queue() && "store_sync on the store queue would wait for itself");
        std::promise<void> done;
        auto finished = done.get_future();
        m_store.post([&] {
            work();
            done.set_value();
        });
        finished.wait();
    }
    bool on_store_queue() const override { return m_store.is_current(); }
    void main_async(Work work) override {
        QCoreApplication* app = QCoreApplication::instance();
        assert(app && "the store delivers on the main queue: create the application object first");
        if (app)
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
    bool on_main_thread() const override {
        const QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    void background_async(Work work) override { std::thread(std::move(work)).detach(); }

private:
    SerialThread m_store;
};

} // namespace

std::shared_ptr<StoreQueues> StoreQueues::make_default() {
    return std::make_shared<DefaultStoreQueues>();
}

void ManualStoreQueues::store_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_store.push_back(std::move(work));
}

void ManualStoreQueues::store_sync(Work work) {
    assert(!m_on_store && "store_sync on the store queue would wait for itself");
    run_store();
    m_on_store = true;
    work();
    m_on_store = false;
}

void ManualStoreQueues::main_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_main.push_back(std::move(work));
}

void ManualStoreQueues::background_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_background.push_back(std::move(work));
}

bool ManualStoreQueues::run_one(std::deque<Work>& queue, bool store) {
    Work next;
    {
        std::lock_guard lock(m_mutex);
        if (queue.empty())
            return false;
        next = std::move(queue.front());
        queue.pop_front();
    }
    m_on_store = store;
    next();
    m_on_store = false;
    return true;
}

void ManualStoreQueues::run_store() {
    while (run_one(m_store, true)) {
    }
}

void ManualStoreQueues::run_main() {
    while (run_one(m_main, false)) {
    }
}

void ManualStoreQueues::drain() {
    for (;;) {
        run_store();
        const bool background = run_one(m_background, false);
        const bool main = run_one(m_main, false);
        if (!background && !main && pending_store() == 0)
            return;
    }
}

std::size_t ManualStoreQueues::pending_store() const {
    std::lock_guard lock(m_mutex);
    return m_store.size();
}

std::size_t ManualStoreQueues::pending_main() const {
    std::lock_guard lock(m_mutex);
    return m_main.size();
}

std::size_t ManualStoreQueues::pending_background() const {
    std::lock_guard lock(m_mutex);
    return m_background.size();
}

} // namespace plat
