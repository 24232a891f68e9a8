#include "Platform/Store/FetchCompiler.h"

#include "Platform/Store/EntityDescription.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/StoreSchema.h"

#include <QStringList>

#include <algorithm>

namespace plat {

namespace {

// Longer IN lists go in as one bound list read by lk_values
// (ValueListTable.h), under SQLite's limit on the number of parameters.
constexpr qsizetype MaxInlineInValues = 200;

// A relationship's members lead a fetch a sorted index could list when they
// are fewer than 1/8 of the table's records: reading each one's row and
// sorting them then costs less than reading the index through. Measured in
// a library of 100,000 notes: a tag of 7% of them listed in 20 ms from its
// members against 33 ms from the index, the label of all notes in 172 ms
// against 70 ms.
constexpr std::int64_t MembersLeadBelow = 8;

const char* type_name(AttributeType type) {
    switch (type) {
    case AttributeType::String:
        return "string";
    case AttributeType::Date:
        return "date";
    case AttributeType::Integer32:
        return "integer";
    case AttributeType::Boolean:
        return "Boolean";
    }
    return "";
}

// The value as the attribute's column holds it, or an error when the two
// cannot be compared.
Result<Value> comparable(const EntityDescription& entity, const AttributeDescription& attribute,
                         const Value& v) {
    bool ok = false;
    switch (attribute.type) {
    case AttributeType::String:
        ok = v.is_string();
        break;
    case AttributeType::Date:
        ok = v.is_date();
        break;
    case AttributeType::Integer32:
        ok = v.is_number() || v.is_bool();
        break;
    case AttributeType::Boolean:
        ok = v.is_bool() || v.is_integer();
        if (ok)
            return Value(v.to_bool() ? 1 : 0);
        break;
    }
    if (!ok)
        return store_error(StoreError::InvalidValue,
                           QStringLiteral("%1.%2 (%3) cannot be compared with a %4 value")
                               .arg(entity.name(), attribute.name,
                                    QLatin1StringView(type_name(attribute.type)),
                                    QLatin1StringView(kind_name(v.kind()))));
    return v;
}

class Compiler {
public:
    Compiler(const StoreSchema& schema, MemberTest member_test)
        : m_schema(schema), m_member_test(member_test) {}

    ValueList binds;
    // Set when another way to the fetch's records is better than their
    // relationships' members (an index that lists them in the fetch's order,
    // a lookup by an indexed attribute): the records' own relationship tests
    // then check the records found that way instead of leading to them.
    bool members_follow = false;
    // The fetched records' own memberships (not those of members), each as
    // a count of its members up to a bound, with the count's values.
    struct Members {
        QString count;
        ValueList binds;
    };
    QList<Members> memberships;
    // Attributes of the fetched records whose equality no index answers.
    QSet<QString> unindexed;

    Result<QString> predicate(const EntityDescription& entity, const QString& alias, const Predicate& p) {
        const Predicate::Node& n = p.node();
        switch (n.kind) {
        case Predicate::Node::Kind::True:
            return QStringLiteral("1");
        case Predicate::Node::Kind::False:
            return QStringLiteral("0");
        case Predicate::Node::Kind::Compare:
            return comparison(entity, alias, n);
        case Predicate::Node::Kind::And:
        case Predicate::Node::Kind::Or: {
            QStringList parts;
            for (const Predicate& part : n.parts) {
                auto sql = predicate(entity, alias, part);
                if (!sql)
                    return sql;
                parts << sql.value();
            }
            if (parts.isEmpty())
                return QString(n.kind == Predicate::Node::Kind::And ? QStringLiteral("1")
                                                                    : QStringLiteral("0"));
            const QString glue =
                n.kind == Predicate::Node::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
            return QLatin1Char('(') + parts.join(glue) + QLatin1Char(')');
        }
        case Predicate::Node::Kind::Not: {
            auto sql = predicate(entity, alias, n.parts.first());
            if (!sql)
                return sql;
            return QStringLiteral("NOT (%1)").arg(sql.value());
        }
        case Predicate::Node::Kind::Any:
            return any(entity, alias, n);
        }
        return QStringLiteral("0");
    }

private:
    Result<QString> comparison(const EntityDescription& entity, const QString& alias,
                               const Predicate::Node& n) {
        const AttributeDescription* attribute = entity.attribute(n.key);
        if (!attribute)
            return store_error(StoreError::UnknownKey,
                               QStringLiteral("%1 has no attribute %2").arg(entity.name(), n.key));
        if (n.case_insensitive && attribute->type != AttributeType::String)
            return store_error(
                StoreError::InvalidValue,
                QStringLiteral("%1.%2 is not a string; it has no case").arg(entity.name(), n.key));
        const QString column = alias + QLatin1Char('.') + StoreSchema::quoted(attribute->name);
        const QString compared = n.case_insensitive ? column + QStringLiteral(" COLLATE lk_fold") : column;

        if (n.op == Comparison::In)
            return in_list(entity, *attribute, column, compared, n.value);
        if (n.op == Comparison::BeginsWith)
            return begins_with(entity, *attribute, column, n);
        if (n.value.is_null()) {
            // Empty equals only empty, and is neither less nor greater than anything.
            switch (n.op) {
            case Comparison::Equal:
                return column + QStringLiteral(" IS NULL");
            case Comparison::NotEqual:
                return column + QStringLiteral(" IS NOT NULL");
            case Comparison::Less:
            case Comparison::LessOrEqual:
            case Comparison::Greater:
            case Comparison::GreaterOrEqual:
            case Comparison::In:
            case Comparison::BeginsWith:
                return QStringLiteral("0");
            }
        }
        auto value = comparable(entity, *attribute, n.value);
        if (!value)
            return value.error();
        binds << value.value();
        switch (n.op) {
        case Comparison::Equal:
            // "+" keeps an index from answering the comparison.
            if (alias == QLatin1String("t") && unindexed.contains(attribute->name))
                return QLatin1Char('+') + compared + QStringLiteral(" IS ?");
            return compared + QStringLiteral(" IS ?");
        case Comparison::NotEqual:
            return compared + QStringLiteral(" IS NOT ?");
        case Comparison::Less:
            return ordered(column, compared, "<");
        case Comparison::LessOrEqual:
            return ordered(column, compared, "<=");
        case Comparison::Greater:
            return ordered(column, compared, ">");
        case Comparison::GreaterOrEqual:
            return ordered(column, compared, ">=");
        case Comparison::In:
        case Comparison::BeginsWith:
            break;
        }
        return QStringLiteral("0");
    }

    // "NULL < x" is NULL in SQL, which NOT would keep NULL; the IS NOT NULL
    // guard makes the result plain false instead.
    static QString ordered(const QString& column, const QString& compared, const char* op) {
        return QStringLiteral("(%1 IS NOT NULL AND %2 %3 ?)").arg(column, compared, QLatin1StringView(op));
    }

    // The prefix is bound and compared by lk_begins_with (StoreConnection),
    // never handed to LIKE or GLOB: no character of it is a wildcard.
    Result<QString> begins_with(const EntityDescription& entity, const AttributeDescription& attribute,
                                const QString& column, const Predicate::Node& n) {
        if (attribute.type != AttributeType::String || !n.value.is_string())
            return store_error(StoreError::InvalidValue,
                               QStringLiteral("BEGINSWITH on %1.%2 needs a string attribute and a string")
                                   .arg(entity.name(), attribute.name));
        binds << n.value;
        return QStringLiteral("(%1 IS NOT NULL AND lk_begins_with(%1, ?, %2))")
            .arg(column, n.case_insensitive ? QStringLiteral("1") : QStringLiteral("0"));
    }

    Result<QString> in_list(const EntityDescription& entity, const AttributeDescription& attribute,
                            const QString& column, const QString& compared, const Value& list) {
        if (!list.is_array())
            return store_error(StoreError::InvalidValue,
                               QStringLiteral("IN on %1.%2 needs a list").arg(entity.name(), attribute.name));
        bool has_null = false;
        ValueList values;
        for (const Value& v : *list.array_if()) {
            if (v.is_null()) {
                has_null = true;
                continue;
            }
            auto value = comparable(entity, attribute, v);
            if (!value)
                return value.error();
            values << value.value();
        }
        QString sql;
        if (values.isEmpty()) {
            sql = QStringLiteral("0");
        } else if (values.size() <= MaxInlineInValues) {
            QStringList marks;
            for (const Value& v : values) {
                marks << QStringLiteral("?");
                binds << v;
            }
            sql = QStringLiteral("(%1 IS NOT NULL AND %2 IN (%3))")
                      .arg(column, compared, marks.join(QLatin1Char(',')));
        } else {
            binds << Value(values);
            sql = QStringLiteral("(%1 IS NOT NULL AND %2 IN (SELECT value FROM lk_values(?)))")
                      .arg(column, compared);
        }
        if (has_null)
            sql = QStringLiteral("(%1 OR %2 IS NULL)").arg(sql, column);
        return sql;
    }

    Result<QString> any(const EntityDescription& entity, const QString& alias, const Predicate::Node& n) {
        const int r = entity.relationship_index(n.key);
        if (r < 0)
            return store_error(StoreError::UnknownKey,
                               QStringLiteral("%1 has no relationship %2").arg(entity.name(), n.key));
        const EntityDescription& destination = *entity.destination(r);
        const StoreSchema::Join& join = m_schema.join(entity, r);
        const int depth = ++m_depth;
        const QString member = QStringLiteral("m%1").arg(depth);
        const QString link = QStringLiteral("j%1").arg(depth);
        const qsizetype first_bind = binds.size();
        auto condition = predicate(destination, member, n.parts.first());
        if (!condition)
            return condition;
        if (m_member_test == MemberTest::PerRecord)
            return QStringLiteral("EXISTS (SELECT 1 FROM %1 %2 JOIN %3 %4 ON %4.z_pk = %2.%5 WHERE %2.%6 = "
                                  "%7.z_pk AND %8)")
                .arg(join.table, link, m_schema.table(destination).name, member,
                     QLatin1StringView(join.other_column()), QLatin1StringView(join.this_column()), alias,
                     condition.value());
        const bool own = alias == QLatin1String("t"); // of the fetched records
        const QString members =
            QStringLiteral("SELECT %1.%2 FROM %3 %1 JOIN %4 %5 ON %5.z_pk = %1.%6 WHERE %7")
                .arg(link, QLatin1StringView(join.this_column()), join.table,
                     m_schema.table(destination).name, member, QLatin1StringView(join.other_column()),
                     condition.value());
        if (own)
            memberships.append(
                {QStringLiteral("SELECT count(*) FROM (%1 LIMIT ?)").arg(members), binds.mid(first_bind)});
        // The members that match, listed once: SQLite reads them before the
        // records and looks each record up in that list. Asked as EXISTS per
        // record, it ran the join again for every record (all of a label's
        // notes: one lookup of the label per note).
        //
        // SQLite guesses such a list short whatever its length, and with its
        // statistics it then reads the records by number from the list and
        // sorts them all (a label of all notes: every note's row read, then
        // sorted). Where an index gives the order or a lookup finds the
        // records, "+" keeps the list from leading: the records found are
        // each looked up in the list.
        return QStringLiteral("%1%2.z_pk IN (%3)")
            .arg(members_follow && own ? QStringLiteral("+") : QString(), alias, members);
    }

    const StoreSchema& m_schema;
    const MemberTest m_member_test;
    int m_depth = 0;
};

void collect_roots(const EntityDescription& entity, const Predicate& p,
                   QSet<const EntityDescription*>& roots) {
    const Predicate::Node& n = p.node();
    if (n.kind == Predicate::Node::Kind::Any) {
        const int r = entity.relationship_index(n.key);
        if (r >= 0) {
            roots.insert(entity.destination(r)->root());
            collect_roots(*entity.destination(r), n.parts.first(), roots);
        }
        return;
    }
    for (const Predicate& part : n.parts)
        collect_roots(entity, part, roots);
}

// Whether the predicate, at its top level, looks an attribute with an index
// of its own up by one value or by a list of values.
bool looks_up_indexed(const EntityDescription& entity, const Predicate& p) {
    const Predicate::Node& n = p.node();
    if (n.kind == Predicate::Node::Kind::And)
        return std::any_of(n.parts.begin(), n.parts.end(),
                           [&](const Predicate& part) { return looks_up_indexed(entity, part); });
    if (n.kind != Predicate::Node::Kind::Compare || n.case_insensitive || n.value.is_null())
        return false;
    if (n.op != Comparison::Equal && !(n.op == Comparison::In && n.value.is_array()))
        return false;
    const AttributeDescription* attribute = entity.attribute(n.key);
    return attribute && attribute->indexed;
}

// The top-level parts of a predicate that are joined by AND.
QList<const Predicate*> conjuncts(const Predicate& p) {
    if (p.node().kind != Predicate::Node::Kind::And)
        return {&p};
    QList<const Predicate*> out;
    for (const Predicate& part : p.node().parts)
        out += conjuncts(part);
    return out;
}

// The sorted index of the entity (or of an ancestor) that lists the fetch's
// records in the fetch's order, if any: the predicate compares each of the
// index's equal attributes with one value and the sort is the index's order.
const SortedIndex* sorted_index_serving(const EntityDescription& entity, const FetchRequest& request) {
    if (request.sort.isEmpty())
        return nullptr;
    QSet<QString> compared;
    for (const Predicate* part : conjuncts(request.predicate)) {
        const Predicate::Node& n = part->node();
        if (n.kind == Predicate::Node::Kind::Compare && n.op == Comparison::Equal && !n.case_insensitive &&
            !n.value.is_null())
            compared.insert(n.key);
    }
    for (const EntityDescription* e = &entity; e; e = e->parent()) {
        for (const SortedIndex& index : e->sorted_indexes()) {
            if (index.order.size() != request.sort.size())
                continue;
            bool same = std::all_of(index.equal.begin(), index.equal.end(),
                                    [&](const QString& a) { return compared.contains(a); });
            for (qsizetype i = 0; same && i < index.order.size(); ++i) {
                const SortDescriptor& sort = request.sort[i];
                const AttributeDescription* attribute = entity.attribute(sort.key);
                same = sort.key == index.order[i].attribute && sort.ascending == index.order[i].ascending &&
                       attribute &&
                       (attribute->type != AttributeType::String ||
                        sort.compare == SortDescriptor::Compare::Default);
            }
            if (same)
                return &index;
        }
    }
    return nullptr;
}

} // namespace

Result<CompiledFetch> compile_fetch(const StoreSchema& schema, const EntityDescription& entity,
                                    const FetchRequest& request, MemberTest member_test) {
    CompiledFetch out;
    Compiler compiler(schema, member_test);
    const QString alias = QStringLiteral("t");
    out.from = QStringLiteral(" FROM %1 t").arg(schema.table(entity).name);

    QString filter = schema.entity_filter(entity, request.include_subentities, alias);
    // In a shared table SQLite's statistics give a flag's index many rows per
    // value (an average, blind to the rare value looked for), no fewer than
    // the entity's index, and it took the entity's: every record of the
    // entity read to find the few flagged ones. A lookup by an indexed
    // attribute goes through that attribute's index; the entity number ("+"
    // keeps it from its index) only checks the rows found. So does a lookup
    // by a list of values (the notes a search found): with the entity number
    // usable, SQLite took a sorted index for its order and read every note.
    const bool looks_up = looks_up_indexed(entity, request.predicate);
    if (!filter.isEmpty() && looks_up)
        filter.prepend(QLatin1Char('+'));
    const SortedIndex* sorted = looks_up ? nullptr : sorted_index_serving(entity, request);
    compiler.members_follow = looks_up || sorted;
    const auto where = [&](Compiler& c, const QString& entity_filter) -> Result<QString> {
        QStringList all;
        if (!entity_filter.isEmpty())
            all << entity_filter;
        if (!request.predicate.is_always_true()) {
            auto sql = c.predicate(entity, alias, request.predicate);
            if (!sql)
                return sql.error();
            all << sql.value();
        }
        return all.isEmpty() ? QString() : QStringLiteral(" WHERE ") + all.join(QStringLiteral(" AND "));
    };
    auto main_where = where(compiler, filter);
    if (!main_where)
        return main_where.error();
    out.where = main_where.value();
    // With one membership, its members may be few enough to lead after all
    // (choose_way): then the sorted index answers nothing (SQLite would take
    // it for its order without statistics), and a count decides.
    if (sorted && compiler.memberships.size() == 1) {
        Compiler leading(schema, member_test);
        leading.unindexed = QSet<QString>(sorted->equal.begin(), sorted->equal.end());
        auto other = where(leading, filter.isEmpty() ? filter : QLatin1Char('+') + filter);
        if (!other)
            return other.error();
        out.where_members_lead = other.value();
        out.count_members = compiler.memberships.first().count;
        out.count_binds = compiler.memberships.first().binds;
    }

    QStringList order;
    for (const SortDescriptor& sort : request.sort) {
        const AttributeDescription* attribute = entity.attribute(sort.key);
        if (!attribute)
            return store_error(
                StoreError::UnknownKey,
                QStringLiteral("%1 has no attribute %2 to sort by").arg(entity.name(), sort.key));
        QString term = alias + QLatin1Char('.') + StoreSchema::quoted(attribute->name);
        if (attribute->type == AttributeType::String) {
            switch (sort.compare) {
            case SortDescriptor::Compare::Default:
                break;
            case SortDescriptor::Compare::CaseInsensitive:
                term += QStringLiteral(" COLLATE lk_fold");
                break;
            case SortDescriptor::Compare::Localized:
                term += QStringLiteral(" COLLATE lk_locale");
                break;
            }
        }
        // Nor may an index lead a lookup for its order ("+" makes the term
        // an expression no index answers): SQLite, which cannot know how few
        // records the lookup finds, took a sorted index for the order of a
        // search's notes with a window and read every note's row.
        if (looks_up)
            term.prepend(QLatin1Char('+'));
        order << term + (sort.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    order << QStringLiteral("t.z_pk ASC");
    out.order_by = QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));

    out.binds = std::move(compiler.binds);
    if (request.limit > 0 || request.offset > 0) {
        out.window = QStringLiteral(" LIMIT ? OFFSET ?");
        out.binds << Value(static_cast<long long>(request.limit > 0 ? request.limit : -1))
                  << Value(static_cast<long long>(std::max<qsizetype>(request.offset, 0)));
    }
    return out;
}

Result<void> choose_way(SqlDatabase& db, const StoreSchema& schema, const EntityDescription& entity,
                        CompiledFetch& fetch) {
    if (fetch.where_members_lead.isEmpty())
        return {};
    // The highest record number given out: about the table's records.
    auto records = db.cached(QStringLiteral("SELECT max FROM z_primary_keys WHERE name = ?"));
    if (!records)
        return records.error();
    records.value()->bind_text(1, schema.table(entity).key);
    auto found = records.value()->step();
    if (!found)
        return found.error();
    const std::int64_t bound = found.value() ? records.value()->column_int64(0) / MembersLeadBelow : 0;
    records.value()->reset();
    if (bound < 1)
        return {};
    auto count = db.cached(fetch.count_members);
    if (!count)
        return count.error();
    for (int i = 0; i < fetch.count_binds.size(); ++i) {
        if (auto bound_value = count.value()->bind(i + 1, fetch.count_binds[i]); !bound_value)
            return bound_value.error();
    }
    if (auto bound_value =
            count.value()->bind(int(fetch.count_binds.size()) + 1, Value(static_cast<long long>(bound)));
        !bound_value)
        return bound_value.error();
    auto row = count.value()->step();
    if (!row)
        return row.error();
    const std::int64_t members = row.value() ? count.value()->column_int64(0) : 0;
    count.value()->reset();
    if (members < bound)
        fetch.where = fetch.where_members_lead;
    return {};
}

QSet<const EntityDescription*> roots_read(const EntityDescription& entity, const Predicate& predicate) {
    QSet<const EntityDescription*> roots{entity.root()};
    collect_roots(entity, predicate, roots);
    return roots;
}

} // namespace plat
