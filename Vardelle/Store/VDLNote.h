#pragma once

#include "Vardelle/Store/VDLBase.h"

#include <QList>

#include <memory>

class VDLLabel;

// One note. Its text lives in its document file; the record holds what the
// note list, the sidebar, search and sync need. The 0/1 flags are integers.
class VDLNote : public VDLBase {
public:
    static plat::FetchRequest fetch_request();

    // The modification date shown to users.
    std::optional<plat::Date> date() const;
    void set_date(std::optional<plat::Date> value);
    QString title() const;
    void set_title(const QString& value);
    QString snippet() const;
    void set_snippet(const QString& value);
    QString doc_guid() const;
    void set_doc_guid(const QString& value);
    QString doc_last_edit_guid() const;
    void set_doc_last_edit_guid(const QString& value);
    QString editor() const;
    void set_editor(const QString& value);
    QString sync_guid() const;
    void set_sync_guid(const QString& value);
    QString web_guid() const;
    void set_web_guid(const QString& value);
    bool is_new() const;
    void set_is_new(bool value);
    int is_pinned() const;
    void set_is_pinned(int value);
    int is_published() const;
    void set_is_published(int value);
    int is_star() const;
    void set_is_star(int value);
    int is_trash() const;
    void set_is_trash(int value);
    int to_delete() const;
    void set_to_delete(int value);

    // The labels the note belongs to. A note joins or leaves a label through
    // the label (VDLLabel::add_note); this side follows.
    QList<std::shared_ptr<VDLLabel>> labels() const;
};
