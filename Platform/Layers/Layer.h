#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Layers/AffineTransform.h"
#include "Platform/Layers/LayerValues.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace plat {

class Animation;
class Constraint;
class Layer;

// Which parts of a layer follow its superlayer's size changes: x has the
// left margin, the width and the right margin; y the margin at the smaller
// y, the height and the margin at the larger y.
enum LayerAutoresizingMask : std::uint32_t {
    LayerNotSizable = 0,
    LayerMinXMargin = 1,
    LayerWidthSizable = 2,
    LayerMaxXMargin = 4,
    LayerMinYMargin = 8,
    LayerHeightSizable = 16,
    LayerMaxYMargin = 32,
};

// Where a layer's contents image goes in its bounds. Top, left and the
// corners are as seen on screen.
enum class ContentsGravity : std::uint8_t {
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Resize,           // stretched over the bounds
    ResizeAspect,     // as large as fits, aspect kept, centred
    ResizeAspectFill, // covering the bounds, aspect kept, centred (the rest is cut when masked)
};

// What a layer does when one of its properties changes.
class LayerAction {
public:
    enum class Kind : std::uint8_t {
        Default,   // no answer here: the next place decides
        None,      // the change appears at once
        Animation, // this animation runs
    };

    static LayerAction defaultAction() { return LayerAction(Kind::Default, nullptr); }
    static LayerAction none() { return LayerAction(Kind::None, nullptr); }
    static LayerAction animation(std::shared_ptr<const Animation> animation);

    Kind kind() const { return m_kind; }
    const std::shared_ptr<const Animation>& animation() const { return m_animation; }

private:
    LayerAction(Kind kind, std::shared_ptr<const Animation> animation)
        : m_kind(kind), m_animation(std::move(animation)) {}
    Kind m_kind;
    std::shared_ptr<const Animation> m_animation;
};

// Answers for a layer: its actions and the layout of its sublayers.
class LayerDelegate {
public:
    virtual ~LayerDelegate();
    // The action for a change of `key` on `layer`; Default lets the layer's
    // actions and its defaults decide.
    virtual LayerAction actionForLayer(Layer& layer, const QString& key);
    // Called by the layer's default layoutSublayers, after its layout
    // manager.
    virtual void layoutSublayersOfLayer(Layer& layer);
};

// Places the sublayers of the layers it is given to.
class LayerLayoutManager {
public:
    virtual ~LayerLayoutManager();
    virtual void layoutSublayersOfLayer(Layer& layer) = 0;
};

// A rectangle of drawing in a tree of layers. Main thread only; create
// layers with std::make_shared (or layer()). The superlayer owns its
// sublayers.
//
// Geometry: a layer's bounds are its own coordinate space (an origin other
// than zero shifts what its sublayers show: a scroller's offset), its
// position is where its anchor point sits in the superlayer's bounds space,
// and its frame is derived from both. A layer's y axis runs the same way as its
// superlayer's unless geometryFlipped is set, which turns it over. At the
// top of a tree y grows upwards, as in a window's base space; a host view
// flips its root layer, so that everything below it is top-left based like
// the views.
//
// Changes of animatable values (see LayerValues) take effect in the model
// at once. Unless the open transaction disables actions, they also start an
// implicit animation from the value on screen (see actionForKey), and the
// renderer draws the presentation values. Setting the value a layer already
// has changes nothing and starts no animation.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static std::shared_ptr<Layer> layer() { return std::make_shared<Layer>(); }
    std::shared_ptr<Layer> shared() { return shared_from_this(); }

    // --- geometry
    Rect bounds() const { return m_model.bounds; }
    void setBounds(const Rect& bounds);
    Point position() const { return m_model.position; }
    void setPosition(Point position);
    // In units of the bounds' size: (0, 0) is the bounds' origin, (0.5, 0.5)
    // (the default) their centre.
    Point anchorPoint() const { return m_model.anchorPoint; }
    void setAnchorPoint(Point anchor);
    Rect frame() const { return m_model.frame(); }
    // Sets the bounds' size and the position; the bounds' origin stays.
    void setFrame(const Rect& frame);
    AffineTransform transform() const { return m_model.transform; }
    void setTransform(const AffineTransform& transform);
    bool isGeometryFlipped() const { return m_geometry_flipped; }
    void setGeometryFlipped(bool flipped);

    // --- the tree
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return m_sublayers; }
    // Replaces every sublayer.
    void setSublayers(const std::vector<std::shared_ptr<Layer>>& sublayers);
    Layer* superlayer() const { return m_superlayer; }
    // Adds on top of the other sublayers (taking the layer from its old
    // superlayer first).
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Inserts at `index` of the sublayers (0: below all others); an index
    // past the end appends.
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void removeFromSuperlayer();
    bool isDescendantOf(const Layer* ancestor) const;
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // --- appearance
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double opacity() const { return m_model.opacity; }
    void setOpacity(double opacity);
    // Clear (the default) draws no background.
    Color backgroundColor() const { return m_model.backgroundColor; }
    void setBackgroundColor(const Color& color);
    Color borderColor() const { return m_model.borderColor; }
    void setBorderColor(const Color& color);
    // The border is drawn inside the bounds, above the sublayers.
    double borderWidth() const { return m_model.borderWidth; }
    void setBorderWidth(double width);
    double cornerRadius() const { return m_model.cornerRadius; }
    void setCornerRadius(double radius);
    // Whether the content of the sublayers is cut at the (rounded) bounds.
    bool masksToBounds() const { return m_masks_to_bounds; }
    void setMasksToBounds(bool masks);
    // A null image shows nothing.
    const Image& contents() const { return m_contents; }
    void setContents(const Image& image);
    ContentsGravity contentsGravity() const { return m_gravity; }
    void setContentsGravity(ContentsGravity gravity);
    // Pixels of drawn content per point; 1 by default. Text and images are
    // drawn at the target's own resolution, so it matters only for where
    // Center and the edge gravities put an image: at its pixel size over
    // this scale.
    double contentsScale() const { return m_contents_scale; }
    void setContentsScale(double scale);

    // --- hit testing and conversion
    // The deepest visible layer under `point` (in the superlayer's space):
    // this one or a descendant, the topmost (last) sublayer first. Hidden
    // layers and their sublayers are skipped; sublayers outside the bounds
    // are found unless the layer masks to its bounds. Null when nothing is
    // there.
    virtual Layer* hitTest(Point point);
    // Whether `point` (in the layer's bounds space) is inside the bounds.
    virtual bool containsPoint(Point point) const;
    // Points and rectangles between the bounds spaces of two layers of one
    // tree; a null layer is the space the root of this layer's tree is
    // placed in.
    Point convertPoint_fromLayer(Point point, const Layer* layer) const;
    Point convertPoint_toLayer(Point point, const Layer* layer) const;
    Rect convertRect_fromLayer(const Rect& rect, const Layer* layer) const;
    Rect convertRect_toLayer(const Rect& rect, const Layer* layer) const;

    // --- layout
    // A layout pass calls layoutSublayers on the layers that need it, from
    // the top of the tree down; renderers run one before drawing. A layer
    // needs layout after setNeedsLayout, when its bounds' size changes, when
    // sublayers come or go, or when the constraints of a sublayer change.
    void setNeedsLayout();
    bool needsLayout() const { return m_needs_layout; }
    // Lays out this layer, when it needs it, and its sublayers that do.
    void layoutIfNeeded();
    // Places the sublayers: the default runs the layout manager and then
    // the delegate's layoutSublayersOfLayer.
    virtual void layoutSublayers();
    const std::shared_ptr<LayerLayoutManager>& layoutManager() const { return m_layout_manager; }
    void setLayoutManager(std::shared_ptr<LayerLayoutManager> manager);
    // Constraints placing this layer, for its superlayer's constraint
    // layout manager.
    const std::vector<std::shared_ptr<Constraint>>& constraints() const { return m_constraints; }
    void setConstraints(std::vector<std::shared_ptr<Constraint>> constraints);
    void addConstraint(std::shared_ptr<Constraint> constraint);

    std::uint32_t autoresizingMask() const { return m_autoresizing; }
    void setAutoresizingMask(std::uint32_t mask) { m_autoresizing = mask; }
    // After the bounds' size changed: resizes each sublayer by its mask.
    virtual void resizeSublayersWithOldSize(Size old_size);
    virtual void resizeWithOldSuperlayerSize(Size old_size);
    // Called after every change of the bounds (origin or size), once the
    // sublayers followed. Empty by default.
    virtual void boundsDidChange(const Rect& old_bounds);

    // --- drawing
    // Asks the host of the tree to draw it again. Changes of the layer's
    // own properties ask by themselves.
    void setNeedsDisplay();

    // --- actions
    const std::weak_ptr<LayerDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LayerDelegate> delegate) { m_delegate = std::move(delegate); }
    // Actions by key; keys not in the map fall through to the defaults.
    const std::map<QString, LayerAction>& actions() const { return m_actions; }
    void setActions(std::map<QString, LayerAction> actions) { m_actions = std::move(actions); }
    // The action for a change of `key`: the delegate's answer, else the
    // layer's actions, else defaultActionForKey. Keys are the property
    // names ("position", "bounds", "opacity", "backgroundColor",
    // "contents", ...) and the tree events "onOrderIn" (added to a
    // superlayer), "onOrderOut" (removed) and "sublayers" (on the
    // superlayer).
    virtual LayerAction actionForKey(const QString& key);
    // A basic animation of the key for every animatable value, else None.
    static LayerAction defaultActionForKey(const QString& key);

    // --- animations
    // Runs a copy of `animation` from now. An animation under the same key
    // is removed first; an empty key gives the animation a key of its own.
    void addAnimation(const Animation& animation, const QString& key = {});
    void removeAnimationForKey(const QString& key);
    void removeAllAnimations();
    // The animation running under `key` (the layer's copy), or null.
    std::shared_ptr<const Animation> animationForKey(const QString& key) const;
    QStringList animationKeys() const;
    // The values on screen now: the model values with every running
    // animation applied at the current clock's time.
    LayerValues presentation() const;
    // Whether any animation is on the layer (running, or holding its end).
    bool hasAnimations() const;
    // The model values.
    const LayerValues& modelValues() const { return m_model; }

    // --- host
    // Called when something in the tree below this layer (a root) needs
    // drawing; a host view installs it on its root layer.
    void setDisplayObserver(std::function<void()> observer) { m_display_observer = std::move(observer); }

    // While one lives, changes on this thread ask no host to draw: for
    // layers the caller knows are away from everything shown, which their
    // host draws from their state once they come into view.
    class UnseenChanges {
    public:
        UnseenChanges();
        ~UnseenChanges();
        UnseenChanges(const UnseenChanges&) = delete;
        UnseenChanges& operator=(const UnseenChanges&) = delete;
    };

protected:
    // Sets an animatable value of the model by key path and runs the action
    // for `key` (the property's name), as the setters do.
    void changeValue(const QString& key, const LayerValue& value);
    // Tells the host that the layer needs drawing.
    void displayChanged();
    // Sets a property that only changes the drawing (no action runs).
    template <class T> void setDrawnProperty(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        displayChanged();
    }

private:
    friend class AnimationDriver;
    struct RunningAnimation;

    void insertAt(const std::shared_ptr<Layer>& layer, std::size_t index);
    void detachFromSuperlayer();
    void markAncestorsForLayout();
    void runActionForKey(const QString& key, const std::optional<LayerValue>& old_presented);
    void addResolvedAnimation(std::shared_ptr<Animation> animation, const QString& key);
    void endAnimationAt(std::size_t index);
    // Ends the animations whose time is over.
    void advanceAnimations(double now);
    bool hasActiveAnimations() const;
    AffineTransform toSuperlayer() const { return m_model.toSuperlayer(m_geometry_flipped); }
    AffineTransform toRootSpace() const;
    bool actionsAllowed() const;

    LayerValues m_model;
    QString m_name;
    Layer* m_superlayer = nullptr;
    std::vector<std::shared_ptr<Layer>> m_sublayers;
    bool m_hidden = false;
    bool m_masks_to_bounds = false;
    bool m_geometry_flipped = false;
    bool m_needs_layout = false;
    bool m_subtree_needs_layout = false;
    Image m_contents;
    ContentsGravity m_gravity = ContentsGravity::Resize;
    double m_contents_scale = 1;
    std::uint32_t m_autoresizing = LayerNotSizable;
    std::weak_ptr<LayerDelegate> m_delegate;
    std::map<QString, LayerAction> m_actions;
    std::shared_ptr<LayerLayoutManager> m_layout_manager;
    std::vector<std::shared_ptr<Constraint>> m_constraints;
    std::vector<RunningAnimation> m_animations;
    std::uint64_t m_anonymous_keys = 0;
    std::uint64_t m_birth_transaction = 0;
    std::function<void()> m_display_observer;
};

} // namespace plat
