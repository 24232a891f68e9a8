/*
 * Implements a tree node that owns its children and points back to its parent weakly, so a tree
 * holds no ownership cycle. Linking a node touches two objects: the parent pointer under the
 * node's lock and the child list under the receiver's, taken one after the other. The dictionary
 * form nests the whole subtree, each level folding and loading the next, and leaves the parent
 * out.
 */
#include "Orvane/Core/Objects/KLPOutlineObject.h"

#include <algorithm>

namespace {

const QString kOutlineType = QStringLiteral("outline_type");
const QString kChildren = QStringLiteral("children");

// Runs during static initialization, so the class factory can rebuild stored outline nodes. The
// text must equal what class_name() returns.
const KLPModelClassRegistration<KLPOutlineObject> registration(QStringLiteral("KLPOutlineObject"));

} // namespace

std::shared_ptr<KLPOutlineObject> KLPOutlineObject::Root() {
    auto node = std::make_shared<KLPOutlineObject>();
    node->setOutline_type(1);
    return node;
}

std::shared_ptr<KLPOutlineObject> KLPOutlineObject::Object() {
    return std::make_shared<KLPOutlineObject>();
}

std::weak_ptr<KLPOutlineObject> KLPOutlineObject::self() {
    // The base class supplies the weak pointer, so it has to be locked and cast down. The result
    // is empty while no shared_ptr owns the node, as in a constructor.
    return std::static_pointer_cast<KLPOutlineObject>(weak_from_this().lock());
}

// The children list is changed under the receiver's lock, which is never
// held while a child's is taken except to read the children's uuids. A node
// is never its own child.

void KLPOutlineObject::add_children(const std::shared_ptr<KLPOutlineObject>& node) {
    // A node listed under itself would own itself, and reading its uuid under the receiver's lock
    // would take the same non-recursive mutex twice.
    if (!node || node.get() == this)
        return;
    node->setParent(self());
    std::lock_guard lock(m_mutex);
    joinObject(m_childrens, node);
}

void KLPOutlineObject::insert_children(const std::shared_ptr<KLPOutlineObject>& node, qsizetype index) {
    if (!node || node.get() == this)
        return;
    node->setParent(self());
    std::lock_guard lock(m_mutex);
    // With three children, index 9 becomes 3 and -2 becomes 0. The size is read under the same
    // lock as the insertion, so the position stays valid. Unlike add_children, no equal child is
    // looked for.
    m_childrens.insert(std::clamp<qsizetype>(index, 0, m_childrens.size()), node);
}

void KLPOutlineObject::remove_children(const std::shared_ptr<KLPOutlineObject>& node) {
    if (!node)
        return;
    node->setParent({});
    const QString uuid = node->ouuid();
    std::lock_guard lock(m_mutex);
    m_childrens.removeIf(
        [&](const std::shared_ptr<KLPOutlineObject>& child) { return child->ouuid() == uuid; });
}

void KLPOutlineObject::remove_all_children() {
    std::lock_guard lock(m_mutex);
    m_childrens.clear();
}

void KLPOutlineObject::replace_children_at_index(qsizetype index,
                                                 const std::shared_ptr<KLPOutlineObject>& node) {
    if (!node || node.get() == this)
        return;
    {
        // The inner block releases the receiver's lock before setParent takes the node's. A bad
        // index returns before the node's parent is touched.
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= m_childrens.size())
            return;
        m_childrens[index] = node;
    }
    node->setParent(self());
}

KLPOutlineObjectList KLPOutlineObject::childrens() const {
    return locked_get(m_childrens);
}
unsigned KLPOutlineObject::outline_type() const {
    return locked_get(m_outline_type);
}
void KLPOutlineObject::setOutline_type(unsigned outline_type) {
    locked_set(m_outline_type, outline_type);
}
std::shared_ptr<KLPOutlineObject> KLPOutlineObject::parent() const {
    // The weak pointer is copied under the lock and promoted afterwards; the result is null when
    // no parent was set or it no longer exists.
    return locked_get(m_parent).lock();
}
void KLPOutlineObject::setParent(const std::weak_ptr<KLPOutlineObject>& parent) {
    locked_set(m_parent, parent);
}

plat::ValueMap KLPOutlineObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(outline_type(), kOutlineType, dict);
    // Works on a copy of the list, so the receiver's lock is not held while the children build
    // their own dictionaries.
    const KLPOutlineObjectList children = childrens();
    if (!children.isEmpty()) {
        plat::ValueList list;
        list.reserve(children.size());
        for (const auto& child : children)
            list.append(plat::Value(child));
        fold_object(list, kChildren, dict);
    }
    return dict;
}

void KLPOutlineObject::oload_key_value(const plat::ValueMap& dict) {
    KLPGenericObject::oload_key_value(dict);
    setOutline_type(unsigned(dict.value(kOutlineType).to_integer()));
    if (!dict.contains(kChildren))
        return;
    KLPOutlineObjectList children;
    // The factory loads each nested dictionary through this same method, so the subtree is
    // complete before it is attached. Model objects of other classes are dropped.
    for (const plat::Value& child : unfold_klp_obj(kChildren, dict).to_array())
        if (auto node = child.to_object_as<KLPOutlineObject>())
            children.append(node);
    locked_set(m_childrens, std::move(children));
}

QString KLPOutlineObject::class_name() const {
    return QStringLiteral("KLPOutlineObject");
}
