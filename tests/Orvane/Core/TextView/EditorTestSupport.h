/*
 * Sets up a wired editor for tests and offers small helpers to build and read attributed text. The
 * constructor links view, controller and configuration, then takes the body attributes from the
 * configuration and gives them to the view as its typing attributes. A test loads its text with
 * use(), runs the code on the view and reads the outcome through text(), font_at() or color_at().
 */
#pragma once

// An editor as the link, restyling and re-colouring code sees it: a view
// with an editor text view, a recording content controller and the default
// engine configuration (the "Classic" theme over the pinned fonts).

#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/EditorTextView.h"
#include "tests/Orvane/Support/RecordingControllers.h"

namespace editor_test {

// A missing font marks the test as failed but does not stop it: the caller goes on with a default
// Font, so later checks may fail as a result.
inline plat::Font font(const char* postscript, double size = 17) {
    const std::optional<plat::Font> f =
        plat::FontManager::shared().font_named(QString::fromLatin1(postscript), size);
    EXPECT_TRUE(f.has_value()) << postscript;
    return f.value_or(plat::Font());
}

// Takes the map by value, so the caller's own attributes stay as they are.
inline plat::ValueMap with(plat::ValueMap attributes, const QString& key, const plat::Value& value) {
    attributes.insert(key, value);
    return attributes;
}

inline plat::AttributedString concat(std::initializer_list<plat::AttributedString> parts) {
    plat::MutableAttributedString joined;
    for (const plat::AttributedString& part : parts)
        joined.appendAttributedString(part);
    return joined;
}

inline std::optional<plat::Font> font_at(const plat::AttributedString& text, plat::Index index) {
    return plat::font_of(text.attribute(plat::AttributeKey::Font, index));
}

inline std::optional<plat::Color> color_at(const plat::AttributedString& text, plat::Index index,
                                           const QString& key = plat::AttributeKey::ForegroundColor) {
    return plat::color_of(text.attribute(key, index));
}

class EditorTest : public themes_test::SharedStyleSettings {
protected:
    // The members have their initial objects before this body runs. The links come first, then
    // body, which is empty until it is filled here.
    EditorTest() {
        configuration->setText_view(view);
        controller->setOrvane_configuration(configuration);
        controller->setText_view(view);
        view->setContent_controller(controller);
        body = configuration->original_typing_attributes();
        view->setOriginal_typing_attributes(body);
    }

    void use(const plat::AttributedString& text) { storage().setAttributedString(text); }
    plat::TextStorage& storage() { return *view->klp_textStorage(); }
    // Returns a separate copy, so a test can keep it and compare it with the text after a change.
    plat::AttributedString text() { return storage().attributedSubstringFromRange({0, storage().length()}); }
    // Body text with `key` set to `value`.
    plat::AttributedString body_text(const QString& string, const QString& key = {},
                                     const plat::Value& value = {}) {
        // Without a key the text gets the plain body attributes, and a value passed along is
        // ignored.
        return plat::AttributedString(string, key.isEmpty() ? body : with(body, key, value));
    }

    std::shared_ptr<EditorTextView> view = std::make_shared<EditorTextView>();
    std::shared_ptr<RecordingContentController> controller = std::make_shared<RecordingContentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    plat::ValueMap body;
};

} // namespace editor_test
