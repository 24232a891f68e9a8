/*
 * Several recorders can write to one Log, which joins their calls into a single sequence that a
 * test can compare. Where a call is also handed to the base class, the entry is written first, so
 * a view's entry stands before those of objects reached through it. Recorders hold the Log by
 * reference, so it must outlive them.
 */
#pragma once

// Views and controllers that record the calls they receive, for routing tests.

#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace plat::test {

// Entries read "name.method": a view named "a" that gets a key adds "a.keyDown".
struct Log {
    QStringList calls;
    void add(const QString& who, const char* what) {
        calls.append(who + QLatin1Char('.') + QLatin1String(what));
    }
};

class RecordingView : public View {
public:
    RecordingView(Log& log, QString name, Rect frame, bool accepts_first_responder = false,
                  bool handles_keys = false)
        : View(frame), m_log(log), m_name(std::move(name)), m_accepts(accepts_first_responder),
          m_handles_keys(handles_keys) {}

    bool acceptsFirstResponder() const override { return m_accepts; }
    void mouseDown(const Event& e) override {
        m_log.add(m_name, "mouseDown");
        // Passing no view means the point is in window coordinates; it is stored in this view's
        // own.
        last_location = convertPoint_fromView(e.locationInWindow(), nullptr);
    }
    void mouseDragged(const Event&) override { m_log.add(m_name, "mouseDragged"); }
    void mouseUp(const Event&) override { m_log.add(m_name, "mouseUp"); }
    void rightMouseUp(const Event&) override { m_log.add(m_name, "rightMouseUp"); }
    void mouseEntered(const Event&) override { m_log.add(m_name, "mouseEntered"); }
    void mouseExited(const Event&) override { m_log.add(m_name, "mouseExited"); }
    void mouseMoved(const Event&) override { m_log.add(m_name, "mouseMoved"); }
    void keyDown(const Event& e) override {
        m_log.add(m_name, "keyDown");
        // A view that does not handle keys still records them, then leaves them to the base class.
        if (!m_handles_keys)
            View::keyDown(e);
    }
    void scrollWheel(const Event& e) override {
        m_log.add(m_name, "scrollWheel");
        View::scrollWheel(e);
    }

    // Set by mouseDown alone; drags and releases leave it as it was.
    Point last_location;

private:
    Log& m_log;
    QString m_name;
    bool m_accepts;
    bool m_handles_keys;
};

class RecordingController : public ViewController {
public:
    RecordingController(Log& log, QString name) : m_log(log), m_name(std::move(name)) {}
    // Supplies a plain view in place of the base class's loading, so the controller needs no other
    // source for one.
    void loadView() override {
        m_log.add(m_name, "loadView");
        setView(std::make_shared<View>(Rect{0, 0, 100, 100}));
    }
    void viewDidLoad() override { m_log.add(m_name, "viewDidLoad"); }
    void viewWillAppear() override { m_log.add(m_name, "viewWillAppear"); }
    void viewDidAppear() override { m_log.add(m_name, "viewDidAppear"); }
    void viewWillDisappear() override { m_log.add(m_name, "viewWillDisappear"); }
    void viewDidDisappear() override { m_log.add(m_name, "viewDidDisappear"); }
    void viewDidLayout() override { m_log.add(m_name, "viewDidLayout"); }
    void keyDown(const Event& e) override {
        m_log.add(m_name, "keyDown");
        ViewController::keyDown(e);
    }

private:
    Log& m_log;
    QString m_name;
};

} // namespace plat::test
