#pragma once

#include "Vardelle/Store/VDLBase.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <optional>

class VDLNote;

// The kind of a label, stored as its raw value in label_typex.
enum class label_type : std::int32_t {
    generic = 0, // a #tag written in notes
    color = 1,   // a note colour (a VDLColor record)
    trash = 20,
    recents = 30,
    shared = 40,
    star = 60,
    all = 100, // the Notes list of all notes
};
// No kind for a number outside the table.
std::optional<label_type> label_type_from_raw(std::int32_t raw);

// One label of any kind: a #tag, a colour, or a system list. A fetch of
// labels returns the colour labels too.
class VDLLabel : public VDLBase {
public:
    static plat::FetchRequest fetch_request();

    QString name() const;
    void set_name(const QString& value);
    QString unique_name() const;
    void set_unique_name(const QString& value);
    int label_typex() const;
    void set_label_typex(int value);
    int hidden() const;
    void set_hidden(int value);
    int order() const;
    void set_order(int value);
    int note_count() const;
    void set_note_count(int value);
    QString image_name() const;
    void set_image_name(const QString& value);

    QList<std::shared_ptr<VDLNote>> notes() const;
    // One member at a time; the note's labels follow.
    void add_note(const std::shared_ptr<VDLNote>& note);
    void remove_note(const std::shared_ptr<VDLNote>& note);
};

// A colour label (label_typex 1).
class VDLColor : public VDLLabel {
public:
    static plat::FetchRequest fetch_request();

    // The code of the framework's colour name.
    QString code() const;
    void set_code(const QString& value);
    // The colour in its stored text form.
    QString color() const;
    void set_color(const QString& value);
};
