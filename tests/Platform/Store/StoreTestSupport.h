#pragma once

// A small model shaped like the note store's (a base entity with stamps, notes
// and labels linked many-to-many, colour labels below labels), with record
// classes that apply the update-date rule through the store's hooks, and a
// fixture with a store in a temporary folder on manual queues.

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectModel.h"
#include "Platform/Store/StoreQueues.h"
#include "tests/Support/ResultAssertions.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace store_test {

using namespace plat;

// Every willSave call, for tests that look at when the hook ran.
struct WillSaveCall {
    QString zguid;
    bool deleted;
    bool stamped;
};
inline std::vector<WillSaveCall>& will_save_calls() {
    static std::vector<WillSaveCall> calls;
    return calls;
}

class BaseRecord : public ManagedObject {
public:
    QString zguid() const { return value_for_key(QStringLiteral("zguid")).to_string(); }
    Date update_date() const { return value_for_key(QStringLiteral("update_date")).to_date(); }

    void awakeFromInsert() override {
        ManagedObject::awakeFromInsert();
        set_value(QStringLiteral("create_date"), Date::now());
        set_value(QStringLiteral("update_date"), Date::now());
        set_value(QStringLiteral("zguid"), new_uuid_string());
        set_value(QStringLiteral("versionx"), 1);
    }

    // Refreshes update_date unless the record is being deleted, the save set
    // update_date itself, or it changed only keys that don't count.
    void willSave() override {
        // By the changed keys alone: their values would read every member of
        // a changed relationship.
        const bool stamp = !isDeleted() && needs_stamp(changed_keys());
        will_save_calls().push_back({zguid(), isDeleted(), stamp});
        if (stamp)
            setPrimitiveValue(QStringLiteral("update_date"), Date::now());
        ManagedObject::willSave();
    }

private:
    static bool needs_stamp(const QSet<QString>& changed) {
        static const QSet<QString> quiet_keys{QStringLiteral("editor"), QStringLiteral("is_new")};
        if (changed.isEmpty())
            return true;
        if (changed.contains(QStringLiteral("update_date")))
            return false;
        return !quiet_keys.contains(changed);
    }
};

class NoteRecord : public BaseRecord {};
class LabelRecord : public BaseRecord {};
class ColorRecord : public LabelRecord {};

// `extend` declares more before the model is finished (later versions).
inline std::shared_ptr<const ObjectModel> make_model(int version = 1,
                                                     const std::function<void(ObjectModel&)>& extend = {}) {
    ObjectModel model(QStringLiteral("TestNotes"), version);
    const QString base = QStringLiteral("VDLBase"), note = QStringLiteral("VDLNote"),
                  label = QStringLiteral("VDLLabel"), color = QStringLiteral("VDLColor");
    model.add_entity(base, {}, true);
    model.add_attribute(base, {QStringLiteral("zguid"), AttributeType::String, true, {}, true});
    model.add_attribute(base, {QStringLiteral("create_date"), AttributeType::Date});
    model.add_attribute(base, {QStringLiteral("update_date"), AttributeType::Date});
    model.add_attribute(base, {QStringLiteral("versionx"), AttributeType::Integer32});
    model.add_entity(note, base);
    for (const char* name : {"title", "snippet", "editor"})
        model.add_attribute(note, {QLatin1StringView(name), AttributeType::String});
    model.add_attribute(note, {QStringLiteral("date"), AttributeType::Date});
    model.add_attribute(note, {QStringLiteral("is_new"), AttributeType::Boolean});
    for (const char* name : {"is_star", "is_trash", "to_delete"})
        model.add_attribute(note, {QLatin1StringView(name), AttributeType::Integer32, true, 0});
    model.add_entity(label, base);
    for (const char* name : {"name", "unique_name"})
        model.add_attribute(label, {QLatin1StringView(name), AttributeType::String});
    for (const char* name : {"label_typex", "hidden", "order"})
        model.add_attribute(label, {QLatin1StringView(name), AttributeType::Integer32, true, 0});
    model.add_entity(color, label);
    model.add_attribute(color, {QStringLiteral("code"), AttributeType::String});
    model.add_relationship(note, QStringLiteral("labels"), label, QStringLiteral("notes"));
    model.set_factory(note, [] { return std::make_shared<NoteRecord>(); });
    model.set_factory(label, [] { return std::make_shared<LabelRecord>(); });
    model.set_factory(color, [] { return std::make_shared<ColorRecord>(); });
    if (extend)
        extend(model);
    auto finished = ObjectModel::finish(std::move(model));
    EXPECT_OK(finished);
    return finished.value();
}

inline FetchRequest notes(Predicate p = {}, QList<SortDescriptor> sort = {}) {
    return FetchRequest(QStringLiteral("VDLNote"), std::move(p), std::move(sort));
}
inline FetchRequest labels(Predicate p = {}, QList<SortDescriptor> sort = {}) {
    return FetchRequest(QStringLiteral("VDLLabel"), std::move(p), std::move(sort));
}

inline QString str(const ObjectPtr& o, const char* key) {
    return o->value_for_key(QLatin1StringView(key)).to_string();
}

inline QStringList titles(const QList<ObjectPtr>& objects) {
    QStringList out;
    for (const ObjectPtr& o : objects)
        out << str(o, "title");
    return out;
}

// A stack on ManualStoreQueues over a file in a fresh folder, with a manual
// clock. Nothing runs on the queues until the test drains them.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        will_save_calls().clear();
        model = make_model();
        stack = DataStack::create(model, queues);
        auto added = stack->add_storage_sync({path()});
        ASSERT_OK(added);
    }

    QString path() const { return dir.filePath(QStringLiteral("Store/Notes.sqlite")); }

    // Makes notes titled `titles` (and nothing else) in one transaction.
    void make_notes(const QStringList& titles) {
        auto made = stack->perform_sync([&](Transaction& t) -> Result<void> {
            for (const QString& title : titles)
                t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), title);
            return {};
        });
        ASSERT_OK(made);
    }

    QList<ObjectPtr> fetch(const FetchRequest& request) {
        auto r = stack->main_context().fetch_all(request);
        EXPECT_OK(r);
        return r.value_or({});
    }

    ManualClock clock{1000};
    ScopedClock scoped_clock{clock};
    QTemporaryDir dir;
    std::shared_ptr<ManualStoreQueues> queues = std::make_shared<ManualStoreQueues>();
    std::shared_ptr<const ObjectModel> model;
    std::shared_ptr<DataStack> stack;
};

} // namespace store_test
