#pragma once

#include "Platform/Foundation/Geometry.h"

#include <memory>

namespace plat {

class LayoutManager;
class TextView;

// The region a layout manager fills with text: a width that lines wrap at
// and a height (both unbounded by default), with blank padding at both ends
// of each line. A text view shows one container, placed at its
// textContainerOrigin.
//
// Held by its layout manager (and its text view); refers back to the layout
// manager weakly and to the text view, which clears that when it goes.
class TextContainer : public std::enable_shared_from_this<TextContainer> {
public:
    // A size that does not limit the text.
    static constexpr double LargestSize = 1e7;

    explicit TextContainer(Size size = {LargestSize, LargestSize});
    ~TextContainer();
    TextContainer(const TextContainer&) = delete;
    TextContainer& operator=(const TextContainer&) = delete;

    Size size() const { return m_size; }
    // A new width lays the text out again.
    void setSize(Size size);
    // Blank space at both ends of each line (5 points by default).
    double lineFragmentPadding() const { return m_padding; }
    void setLineFragmentPadding(double padding);

    // Whether the width (height) follows the text view's, less its insets.
    bool widthTracksTextView() const { return m_width_tracks; }
    void setWidthTracksTextView(bool tracks) { m_width_tracks = tracks; }
    bool heightTracksTextView() const { return m_height_tracks; }
    void setHeightTracksTextView(bool tracks) { m_height_tracks = tracks; }

    std::shared_ptr<LayoutManager> layoutManager() const { return m_layout_manager.lock(); }
    // The view showing this container; a view sets and clears it itself.
    TextView* textView() const { return m_text_view; }
    void setTextView(TextView* textView) { m_text_view = textView; }

private:
    friend class LayoutManager;

    Size m_size;
    double m_padding = 5;
    bool m_width_tracks = false;
    bool m_height_tracks = false;
    std::weak_ptr<LayoutManager> m_layout_manager;
    TextView* m_text_view = nullptr;
};

} // namespace plat
