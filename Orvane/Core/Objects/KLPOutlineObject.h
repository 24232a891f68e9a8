#pragma once

#include "Orvane/Core/Objects/KLPGenericObject.h"

#include <QList>

class KLPOutlineObject;
using KLPOutlineObjectList = QList<std::shared_ptr<KLPOutlineObject>>;

// One node of a heading outline. Children are held strongly, the parent
// weakly.
class KLPOutlineObjectProtocol {
public:
    virtual ~KLPOutlineObjectProtocol() = default;
    // Makes the receiver the node's parent and appends it, unless an equal
    // child (same uuid) is present: that child's name then gets the node's
    // name appended (joinObject).
    virtual void add_children(const std::shared_ptr<KLPOutlineObject>& node) = 0;
    // An index past the end appends.
    virtual void insert_children(const std::shared_ptr<KLPOutlineObject>& node, qsizetype index) = 0;
    // Clears the node's parent and removes every equal child.
    virtual void remove_children(const std::shared_ptr<KLPOutlineObject>& node) = 0;
    // The children's parents are left as they were.
    virtual void remove_all_children() = 0;
    // An index outside the children changes nothing.
    virtual void replace_children_at_index(qsizetype index,
                                           const std::shared_ptr<KLPOutlineObject>& node) = 0;
    virtual KLPOutlineObjectList childrens() const = 0;
    // 0 plain node, 1 root, 10 to 15 headings of levels 1 to 6.
    virtual unsigned outline_type() const = 0;
    virtual void setOutline_type(unsigned outline_type) = 0;
    virtual std::shared_ptr<KLPOutlineObject> parent() const = 0;
    virtual void setParent(const std::weak_ptr<KLPOutlineObject>& parent) = 0;
};

class KLPOutlineObject : public KLPGenericObject, public KLPOutlineObjectProtocol {
public:
    // A new node of type 1 (Root) or 0 (Object).
    static std::shared_ptr<KLPOutlineObject> Root();
    static std::shared_ptr<KLPOutlineObject> Object();

    void add_children(const std::shared_ptr<KLPOutlineObject>& node) override;
    void insert_children(const std::shared_ptr<KLPOutlineObject>& node, qsizetype index) override;
    void remove_children(const std::shared_ptr<KLPOutlineObject>& node) override;
    void remove_all_children() override;
    void replace_children_at_index(qsizetype index, const std::shared_ptr<KLPOutlineObject>& node) override;
    KLPOutlineObjectList childrens() const override;
    unsigned outline_type() const override;
    void setOutline_type(unsigned outline_type) override;
    std::shared_ptr<KLPOutlineObject> parent() const override;
    void setParent(const std::weak_ptr<KLPOutlineObject>& parent) override;

    // "outline_type", and "children" only when there is a child.
    plat::ValueMap okey_value() const override;
    // Loaded children get no parent.
    void oload_key_value(const plat::ValueMap& dict) override;
    QString class_name() const override;

private:
    std::weak_ptr<KLPOutlineObject> self();

    unsigned m_outline_type = 0;
    std::weak_ptr<KLPOutlineObject> m_parent;
    KLPOutlineObjectList m_childrens; // my_childrens
};
