/*
 * Stands in for the editor's main view controller and its parts, so that a document controller can
 * be driven without the real ones. Editor makes one log and gives the same shared pointer to its
 * content, outline, tag and editing parts, so calls to different parts land in one sequence. An
 * entry is the method's name, followed by a title, name, code, identifier or count where one is
 * recorded. The text and selection live in View, which Content hands out through text_view(), and
 * a test can set or read them directly. Queries and selection changes leave no entry.
 */
#pragma once

// The editor as a note's document controller reaches it, recording what it
// is told, in order, in one log.

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/ViewController.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"

#include <QStringList>

namespace editor_double {

using Log = std::shared_ptr<QStringList>;

// A text view that keeps a selection and loses it when its whole text is
// replaced, as a real one does.
class View : public KLPMarkdownDummyTextView {
public:
    // Location and length, so {5, 3} covers the three characters from index 5.
    plat::Range selection{0, 0};
    // The storage has to exist from the start, because assign_content_controller writes into it
    // without a check.
    View() { setStorage(std::make_shared<plat::TextStorage>()); }
    plat::Range klp_selected_range() const override { return selection; }
    // Keeps the range as given, without clamping it to the length of the text.
    void klp_set_selected_range(plat::Range range) override { selection = range; }
};

// One object plays all these roles: Editor hands it out as the content view controller, and a
// dynamic cast from that pointer reaches the other protocols.
class Content : public KLPWindowlessContentController,
                public KLPContentViewsProtocol,
                public KLPContentPreferenceProtocol,
                public KLPContentRequestsProtocol {
public:
    Log log;
    std::shared_ptr<View> view = std::make_shared<View>();
    explicit Content(Log log_) : log(std::move(log_)) {}
    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return view; }
    int text_container_y_inset() const override { return 0; }
    int text_container_x_min_inset() const override { return 0; }
    // Null whatever was set before, since the setter below drops its argument.
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override {
        return nullptr;
    }
    void setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>&) override {}
    // Fills the existing storage instead of swapping it, so a storage pointer taken earlier still
    // sees the new text. The selection goes back to the start because the old range may lie beyond
    // a shorter text.
    void assign_content_controller(const plat::AttributedString& text) override {
        log->append("assign_content_controller");
        view->storage()->setAttributedString(text);
        view->selection = {0, 0};
    }
    void updated_doc_theme_preference() override { log->append("updated_doc_theme_preference"); }
    void updated_doc_color_preference() override { log->append("updated_doc_color_preference"); }
    // The sheet is only recorded, not shown; it must not be null, as its title is read.
    void content_presentViewControllerAsSheet(const std::shared_ptr<plat::ViewController>& sheet) override {
        log->append("content_presentViewControllerAsSheet " + sheet->title());
    }
    void content_select_object(const std::shared_ptr<KLPObject>& object) override {
        log->append("content_select_object " + object->ouuid());
    }
    void content_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                 const std::shared_ptr<KLPOutlineObject>& after) override {
        log->append("content_did_move_object " + object->name() + " " + after->name());
    }
};

class Outline : public KLPOutlineViewControllerProtocol {
public:
    Log log;
    explicit Outline(Log log_) : log(std::move(log_)) {}
    void outline_refresh_data() override { log->append("outline_refresh_data"); }
    void outline_add_heading(const std::shared_ptr<KLPOutlineObject>& h) override {
        log->append("outline_add_heading " + h->name());
    }
    void outline_update_heading(const std::shared_ptr<KLPOutlineObject>& h) override {
        log->append("outline_update_heading " + h->name());
    }
    // Only the number of headings is kept, so the log tells how many went but not which; an empty
    // list gives 0.
    void outline_remove_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings) override {
        log->append("outline_remove_headings " + QString::number(headings.size()));
    }
    void outline_select_heading(const std::shared_ptr<KLPOutlineObject>& h) override {
        log->append("outline_select_heading " + h->name());
    }
};

class Tags : public KLPTagViewControllerProtocol {
public:
    Log log;
    explicit Tags(Log log_) : log(std::move(log_)) {}
    void tag_refresh_data() override { log->append("tag_refresh_data"); }
};

// None of Editor's own methods hands this one out; a test that wants these events in the log
// passes on the delegate field itself.
class EditingDelegate : public KLPBaseEditingDocumentControllerProtocol {
public:
    Log log;
    explicit EditingDelegate(Log log_) : log(std::move(log_)) {}
    void doc_updated_preference_event(const std::shared_ptr<KLPPreferenceObject>& p) override {
        log->append("doc_updated_preference_event " + p->color_code());
    }
    void doc_updated_preference_color_event(const std::shared_ptr<const KLPColorName>& c) override {
        log->append("doc_updated_preference_color_event " + c->code());
    }
};

// Holds every part; the document controller holds them weakly. A view
// controller, as the editor's main view controller is, so that it heads the
// note's responder chain.
class Editor : public plat::ViewController,
               public KLPMainViewControllerProtocol,
               public KLPMacDocumentControllerProxyProtocol {
public:
    // Weak, so that the editor doesn't keep its document controller alive; the getter gives null
    // before one is set and after it has gone.
    std::weak_ptr<KLPDocumentControllerProtocol> proxy;
    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& p) override {
        proxy = p;
    }

    // Must stay above the parts: members are initialised in the order they are declared, and each
    // part copies this pointer while it is being made.
    Log log = std::make_shared<QStringList>();
    std::shared_ptr<Content> content = std::make_shared<Content>(log);
    std::shared_ptr<Outline> outline = std::make_shared<Outline>(log);
    std::shared_ptr<Tags> tags = std::make_shared<Tags>(log);
    std::shared_ptr<EditingDelegate> delegate = std::make_shared<EditingDelegate>(log);

    void main_close() override {}
    std::shared_ptr<KLPOutlineViewControllerProtocol> main_outline_view_controller() const override {
        return outline;
    }
    std::shared_ptr<KLPContentViewControllerProtocol> main_content_view_controller() const override {
        return content;
    }
    std::shared_ptr<KLPTagViewControllerProtocol> main_tag_view_controller() const override { return tags; }
    void main_outline_toggle(plat::UserInterfaceItem*) override { log->append("main_outline_toggle"); }
};

} // namespace editor_double
