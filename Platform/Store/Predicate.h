#pragma once

#include "Platform/Foundation/Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace plat {

// BeginsWith compares texts only; its value is a literal prefix, never a
// pattern ("%" and "_" are themselves).
enum class Comparison { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, BeginsWith };

// A condition on records: comparisons of attributes with values, IN lists,
// AND, OR, NOT, and ANY over a to-many relationship. The store compiles it to
// SQL in which every value is a bound parameter.
//
// Comparisons follow two-valued logic: an empty attribute equals only an
// empty value (Value()), differs from every other value, and is neither less
// nor greater than anything; so NOT (a == 1) and a != 1 select the same
// records. Case-insensitive comparisons fold case with full Unicode case
// folding ("STRASSE" equals "straße").
class Predicate {
public:
    struct Node;

    // Matches every record.
    Predicate();

    static Predicate compare(const QString& key, Comparison op, const Value& value,
                             bool case_insensitive = false);
    // The attribute equals one of the values. An empty list matches nothing.
    static Predicate in(const QString& key, const ValueList& values, bool case_insensitive = false);
    // Some member of the to-many relationship matches `member` (a predicate
    // on the destination entity).
    static Predicate any(const QString& relationship, const Predicate& member);
    // An empty AND matches everything, an empty OR nothing.
    static Predicate all_of(const QList<Predicate>& parts);
    static Predicate any_of(const QList<Predicate>& parts);
    static Predicate negation(const Predicate& part);
    static Predicate none();

    friend Predicate operator&&(const Predicate& a, const Predicate& b) { return all_of({a, b}); }
    friend Predicate operator||(const Predicate& a, const Predicate& b) { return any_of({a, b}); }
    friend Predicate operator!(const Predicate& a) { return negation(a); }

    // True for the predicate that matches everything without looking.
    bool is_always_true() const;
    // A readable form for logs and test messages (values shown, not bound).
    QString description() const;

    const Node& node() const { return *m_node; }

private:
    explicit Predicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

struct Predicate::Node {
    enum class Kind { True, False, Compare, And, Or, Not, Any };
    Kind kind = Kind::True;
    QString key; // Compare: the attribute; Any: the relationship
    Comparison op = Comparison::Equal;
    Value value; // Compare: the value, or the list for In
    bool case_insensitive = false;
    QList<Predicate> parts; // And, Or, Not (one), Any (one: the member predicate)
};

// An attribute name to write comparisons with:
//   Key("to_delete") == 1 && Key("update_date") <= cutoff
//   Key("zguid").in(list), Key("name").case_insensitive() == text
class Key {
public:
    explicit Key(QString name) : m_name(std::move(name)) {}

    Key case_insensitive() const {
        Key k(*this);
        k.m_case_insensitive = true;
        return k;
    }
    Predicate operator==(const Value& v) const { return cmp(Comparison::Equal, v); }
    Predicate operator!=(const Value& v) const { return cmp(Comparison::NotEqual, v); }
    Predicate operator<(const Value& v) const { return cmp(Comparison::Less, v); }
    Predicate operator<=(const Value& v) const { return cmp(Comparison::LessOrEqual, v); }
    Predicate operator>(const Value& v) const { return cmp(Comparison::Greater, v); }
    Predicate operator>=(const Value& v) const { return cmp(Comparison::GreaterOrEqual, v); }
    Predicate in(const ValueList& values) const { return Predicate::in(m_name, values, m_case_insensitive); }
    Predicate begins_with(const QString& prefix) const { return cmp(Comparison::BeginsWith, prefix); }
    Predicate is_null() const { return cmp(Comparison::Equal, Value()); }

private:
    Predicate cmp(Comparison op, const Value& v) const {
        return Predicate::compare(m_name, op, v, m_case_insensitive);
    }
    QString m_name;
    bool m_case_insensitive = false;
};

// One key of a fetch's order. Empty values sort before all others in
// ascending order. Records that tie on every key keep the order in which
// they were inserted.
struct SortDescriptor {
    enum class Compare {
        Default,         // numbers and dates by value, texts by UTF-16 code units
        CaseInsensitive, // texts with full Unicode case folding
        Localized,       // texts by the current locale's collation, ignoring case
    };
    QString key;
    bool ascending = true;
    Compare compare = Compare::Default;

    static SortDescriptor asc(QString key, Compare compare = Compare::Default) {
        return {std::move(key), true, compare};
    }
    static SortDescriptor desc(QString key, Compare compare = Compare::Default) {
        return {std::move(key), false, compare};
    }
};

// What to fetch: the records of an entity (and, unless told otherwise, of its
// sub-entities) that match a predicate, in an order, optionally a window.
struct FetchRequest {
    QString entity;
    Predicate predicate;
    QList<SortDescriptor> sort;
    qsizetype offset = 0;
    qsizetype limit = 0; // 0: no limit
    // Records are loaded in batches of this size when first read, instead of
    // all at once with the fetch; 0 loads them with the fetch.
    qsizetype batch_size = 0;
    bool include_subentities = true;
    // To-many relationships whose members are loaded for all fetched records
    // at once (one query per relationship), instead of one query per record
    // when each is first read.
    QStringList prefetch_relationships;

    FetchRequest() = default;
    explicit FetchRequest(QString entity_, Predicate predicate_ = {}, QList<SortDescriptor> sort_ = {})
        : entity(std::move(entity_)), predicate(std::move(predicate_)), sort(std::move(sort_)) {}
};

} // namespace plat
