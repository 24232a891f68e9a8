/*
 * Gives store tests a fixture that writes labels and notes and reads labels back. make_label and
 * make_note need a transaction, so they are called inside the body handed to in_transaction; once
 * that returns, stored_labels and stored_label show what was saved.
 */
#pragma once

#include "Platform/Store/DataStack.h"
#include "Platform/Store/EntityDescription.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreFixture.h"

#include <functional>

namespace vardelle_test {

// A store with helpers to make labels and notes and to read labels back.
class LabelFixture : public StoreFixture {
protected:
    // Runs `body` in one transaction, which is saved.
    void in_transaction(const std::function<void(plat::Transaction&)>& body) {
        // The body has no result to hand on, so the transaction succeeds whatever its checks say:
        // an ASSERT_ failing inside it ends the body, not the save.
        auto done = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            body(t);
            return {};
        });
        ASSERT_OK(done);
    }

    static std::shared_ptr<VDLLabel> make_label(plat::Transaction& t, label_type kind, const QString& name,
                                                int hidden = 0, int order = 0) {
        // A colour label is stored under an entity of its own but handled through the same class.
        // The unique name is the lower-case name, so "Work" and "work" share one.
        auto label = kind == label_type::color ? t.create_as<VDLLabel>(QStringLiteral("VDLColor"))
                                               : t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name(name);
        label->set_unique_name(name.toLower());
        label->set_label_typex(int(kind));
        label->set_hidden(hidden);
        label->set_order(order);
        return label;
    }

    static std::shared_ptr<VDLNote> make_note(plat::Transaction& t, int is_trash,
                                              const QList<std::shared_ptr<VDLLabel>>& labels) {
        auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        note->set_is_trash(is_trash);
        for (const auto& label : labels)
            label->add_note(note);
        return note;
    }

    // The stored labels, as the main context sees them, in insertion order.
    QList<std::shared_ptr<VDLLabel>> stored_labels() {
        // A failed fetch fails the test but still gives an empty list, so callers can loop over
        // it.
        auto labels = stack->main_context().fetch_all(VDLLabel::fetch_request());
        EXPECT_OK(labels);
        return plat::objects_as<VDLLabel>(labels.value_or({}));
    }
    // The comparison is case-sensitive. Callers must expect nullptr when no label has the name.
    std::shared_ptr<VDLLabel> stored_label(const QString& name) {
        for (const auto& label : stored_labels())
            if (label->name() == name)
                return label;
        return nullptr;
    }
};

} // namespace vardelle_test
