/*
 * Builds conditions as trees of immutable nodes and renders them as readable text. Nodes are held
 * through shared pointers, so copying a predicate or nesting it in another does not copy the tree
 * below it. all_of and any_of simplify while they build, so a caller can get back one of its own
 * parts, or a True or False node, instead of an And or Or node.
 */
#include "Platform/Store/Predicate.h"

#include <QStringList>

namespace plat {

namespace {

std::shared_ptr<const Predicate::Node> make_node(Predicate::Node node) {
    return std::make_shared<const Predicate::Node>(std::move(node));
}

const char* op_text(Comparison op) {
    switch (op) {
    case Comparison::Equal:
        return "==";
    case Comparison::NotEqual:
        return "!=";
    case Comparison::Less:
        return "<";
    case Comparison::LessOrEqual:
        return "<=";
    case Comparison::Greater:
        return ">";
    case Comparison::GreaterOrEqual:
        return ">=";
    case Comparison::In:
        return "IN";
    case Comparison::BeginsWith:
        return "BEGINSWITH";
    }
    return "?";
}

QString value_text(const Value& v) {
    if (v.is_null())
        return QStringLiteral("nil");
    if (v.is_string())
        return QLatin1Char('"') + v.to_string() + QLatin1Char('"');
    return v.description();
}

QString join_parts(const QList<Predicate>& parts, const char* glue) {
    QStringList texts;
    for (const Predicate& p : parts)
        texts << QLatin1Char('(') + p.description() + QLatin1Char(')');
    return texts.join(QLatin1StringView(glue));
}

} // namespace

Predicate::Predicate() {
    // A default Node is of kind True with an empty parts list, so making it does not call this
    // constructor again. The static is built once, thread-safely, and default predicates share it.
    static const std::shared_ptr<const Node> always = make_node({});
    m_node = always;
}

Predicate Predicate::none() {
    Node n;
    n.kind = Node::Kind::False;
    return Predicate(make_node(std::move(n)));
}

Predicate Predicate::compare(const QString& key, Comparison op, const Value& value, bool case_insensitive) {
    Node n;
    n.kind = Node::Kind::Compare;
    n.key = key;
    n.op = op;
    n.value = value;
    n.case_insensitive = case_insensitive;
    return Predicate(make_node(std::move(n)));
}

Predicate Predicate::in(const QString& key, const ValueList& values, bool case_insensitive) {
    return compare(key, Comparison::In, Value(values), case_insensitive);
}

Predicate Predicate::any(const QString& relationship, const Predicate& member) {
    Node n;
    n.kind = Node::Kind::Any;
    n.key = relationship;
    n.parts = {member};
    return Predicate(make_node(std::move(n)));
}

// Always-true parts are dropped because they cannot change an AND: {True, a == 1} leaves one part,
// which is returned as it is, and {True, True} leaves none, which gives the always-true predicate.
// False parts are kept, not folded.
Predicate Predicate::all_of(const QList<Predicate>& parts) {
    QList<Predicate> kept;
    for (const Predicate& p : parts) {
        if (!p.is_always_true())
            kept << p;
    }
    if (kept.size() == 1)
        return kept.first();
    if (kept.isEmpty())
        return Predicate();
    Node n;
    n.kind = Node::Kind::And;
    n.parts = std::move(kept);
    return Predicate(make_node(std::move(n)));
}

// Unlike all_of, this keeps always-true parts: {True, a == 1} becomes an Or node, for which
// is_always_true() answers false.
Predicate Predicate::any_of(const QList<Predicate>& parts) {
    if (parts.isEmpty())
        return none();
    if (parts.size() == 1)
        return parts.first();
    Node n;
    n.kind = Node::Kind::Or;
    n.parts = parts;
    return Predicate(make_node(std::move(n)));
}

Predicate Predicate::negation(const Predicate& part) {
    Node n;
    n.kind = Node::Kind::Not;
    n.parts = {part};
    return Predicate(make_node(std::move(n)));
}

bool Predicate::is_always_true() const {
    return m_node->kind == Node::Kind::True;
}

QString Predicate::description() const {
    const Node& n = *m_node;
    switch (n.kind) {
    case Node::Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Node::Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Node::Kind::Compare: {
        QString op = QLatin1StringView(op_text(n.op));
        if (n.case_insensitive)
            op += QStringLiteral("[c]");
        if (n.op == Comparison::In) {
            QStringList items;
            for (const Value& v : n.value.to_array())
                items << value_text(v);
            return QStringLiteral("%1 %2 {%3}").arg(n.key, op, items.join(QStringLiteral(", ")));
        }
        // The three-argument arg() replaces its markers in one pass, so a value text such as "%1"
        // is shown as it stands and not filled in again.
        return QStringLiteral("%1 %2 %3").arg(n.key, op, value_text(n.value));
    }
    case Node::Kind::And:
        return join_parts(n.parts, " AND ");
    case Node::Kind::Or:
        return join_parts(n.parts, " OR ");
    case Node::Kind::Not:
        // negation() and any() store exactly one part, which first() relies on here and in the Any
        // case.
        return QStringLiteral("NOT (%1)").arg(n.parts.first().description());
    case Node::Kind::Any:
        return QStringLiteral("ANY %1 (%2)").arg(n.key, n.parts.first().description());
    }
    return {};
}

} // namespace plat
