// A Qt thread with an event loop and one context object living in it, for the sound devices
// whose Qt objects must be made, used and deleted on a thread of their own.
#pragma once

#include <QObject>
#include <QThread>

#include <memory>

namespace platform {

class QtContextThread {
public:
    QtContextThread() : thread_(std::make_unique<QThread>()), context_(new QObject) {
        thread_->start();
        context_->moveToThread(thread_.get());
    }
    // Ends the event loop, joins the thread, then deletes the context (its thread has ended, so
    // any thread may). Whatever lives in the thread must be gone before.
    ~QtContextThread() {
        thread_->quit();
        thread_->wait();
        delete context_;
    }
    QtContextThread(const QtContextThread&) = delete;
    QtContextThread& operator=(const QtContextThread&) = delete;

    // The object to run calls on the thread with (QMetaObject::invokeMethod).
    QObject* context() const { return context_; }

private:
    std::unique_ptr<QThread> thread_;
    QObject* context_;
};

}  // namespace platform
