#pragma once

#include <atomic>

// The engine's global switches, shared by every note. Each switch is read
// and written whole from any thread.
class KLPOrvaneEngine {
public:
    static KLPOrvaneEngine& shared();

    // Whether the editing hooks turn "# " lines into headings.
    bool use_headings() const { return m_use_headings; }
    void setUse_headings(bool value) { m_use_headings = value; }
    // Whether the editing hooks recognise #tags.
    bool use_tags() const { return m_use_tags; }
    void setUse_tags(bool value) { m_use_tags = value; }
    // Whether the Markdown parser turns bare addresses into links.
    bool automatic_link_detection() const { return m_automatic_link_detection; }
    void setAutomatic_link_detection(bool value) { m_automatic_link_detection = value; }
    // The largest height, in points, of an image shown inline: an image
    // already scaled to the available width shrinks further, keeping its
    // proportions, until it is no higher.
    double image_height() const { return m_image_height; }
    void setImage_height(double value) { m_image_height = value; }

    KLPOrvaneEngine(const KLPOrvaneEngine&) = delete;
    KLPOrvaneEngine& operator=(const KLPOrvaneEngine&) = delete;

private:
    KLPOrvaneEngine() = default;

    std::atomic<bool> m_use_headings{true};
    std::atomic<bool> m_use_tags{true};
    std::atomic<bool> m_automatic_link_detection{true};
    std::atomic<double> m_image_height{500.0};
};
