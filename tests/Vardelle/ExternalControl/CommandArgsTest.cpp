/*
 * Tests how a command's arguments are read from JSON and how colour names are resolved. args_of()
 * turns a JSON text into arguments, and refusal_of() turns a thrown VDLCommandError into its
 * message, so accepted and refused input go through the same comparison. Refusals are compared
 * word for word: rewording one in the reader or the colour lookup breaks these tests.
 */
#include "Vardelle/ExternalControl/VDLCommandArgs.h"

#include "Platform/Foundation/Json.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

namespace {

// `json` must be a valid JSON object, since its value is used right after the check. The "cmd"
// value becomes the name that opens a refusal, as in `c: "k" must be a number.`, and the whole map
// is passed on with "cmd" still in it.
VDLCommandArgs args_of(const char* json) {
    const auto parsed = plat::json_value(QByteArray(json));
    EXPECT_OK(parsed) << json;
    const plat::ValueMap raw = parsed.value().to_dictionary();
    return VDLCommandArgs(raw.value(QStringLiteral("cmd")).to_string(), raw);
}

// Runs `read` and gives the refusal text, or "" when it read without one.
template <class Read> QString refusal_of(Read read) {
    // Only VDLCommandError counts as a refusal; another exception passes through and fails the
    // test.
    try {
        read();
    } catch (const VDLCommandError& error) {
        return error.message;
    }
    return {};
}

struct ReaderCase {
    const char* json;
    // Takes the arguments and may hold expectations of its own, so a row can check the value read
    // as well as its acceptance.
    std::function<void(const VDLCommandArgs&)> read;
    const char* refusal; // "" when the value is accepted
};

TEST(CommandArgs, ReadersAcceptAndRefuseAsClientsExpect) {
    const QString k = QStringLiteral("k");
    // Values are not converted between types: "3" and true are no integers, and 1 is no boolean.
    // 3.0 does pass as an integer, because it is whole. The integer limit lies between
    // 999999999999999, accepted, and 1e15, refused in either spelling. A lone string is read as a
    // list of one, a blank required string is refused unless the second argument allows it, and
    // one_of() minds case, so "Main" is not "main".
    const std::vector<ReaderCase> cases = {
        {R"({"cmd":"c","k":3})", [&](auto& a) { EXPECT_EQ(a.integer(k), 3); }, ""},
        {R"({"cmd":"c","k":3.0})", [&](auto& a) { EXPECT_EQ(a.integer(k), 3); }, ""},
        {R"({"cmd":"c","k":999999999999999})", [&](auto& a) { (void)a.integer(k); }, ""},
        {R"({"cmd":"c","k":3.5})", [&](auto& a) { (void)a.integer(k); }, R"(c: "k" must be an integer.)"},
        {R"({"cmd":"c","k":true})", [&](auto& a) { (void)a.integer(k); }, R"(c: "k" must be an integer.)"},
        {R"({"cmd":"c","k":"3"})", [&](auto& a) { (void)a.integer(k); }, R"(c: "k" must be an integer.)"},
        {R"({"cmd":"c","k":1e15})", [&](auto& a) { (void)a.integer(k); }, R"(c: "k" must be an integer.)"},
        {R"({"cmd":"c","k":1000000000000000})", [&](auto& a) { (void)a.integer(k); },
         R"(c: "k" must be an integer.)"},
        {R"({"cmd":"c","k":0})", [&](auto& a) { (void)a.integer(k, 1, 500); },
         R"(c: "k" must be 1 or more.)"},
        {R"({"cmd":"c","k":501})", [&](auto& a) { (void)a.integer(k, 1, 500); },
         R"(c: "k" must be 500 or less.)"},
        {R"({"cmd":"c","k":0.25})", [&](auto& a) { (void)a.number(k, 0.5, 4); },
         R"(c: "k" must be 0.5 or more.)"},
        {R"({"cmd":"c","k":5})", [&](auto& a) { (void)a.number(k, 0.5, 4); },
         R"(c: "k" must be 4.0 or less.)"},
        {R"({"cmd":"c","k":"2"})", [&](auto& a) { (void)a.number(k); }, R"(c: "k" must be a number.)"},
        {R"({"cmd":"c","k":1})", [&](auto& a) { (void)a.boolean(k); }, R"(c: "k" must be true or false.)"},
        {R"({"cmd":"c","k":"true"})", [&](auto& a) { (void)a.boolean(k); },
         R"(c: "k" must be true or false.)"},
        {R"({"cmd":"c","k":null})",
         [&](auto& a) {
             // Null reads like a missing key: boolean() gives false and has() denies it.
             EXPECT_FALSE(a.boolean(k));
             EXPECT_FALSE(a.has(k));
         },
         ""},
        {R"({"cmd":"c","k":"x"})", [&](auto& a) { EXPECT_EQ(a.string_list(k), QStringList{"x"}); }, ""},
        {R"({"cmd":"c","k":[]})", [&](auto& a) { EXPECT_EQ(a.string_list(k), QStringList{}); }, ""},
        {R"({"cmd":"c","k":["x",1]})", [&](auto& a) { (void)a.string_list(k); },
         R"(c: "k" must be an array of strings.)"},
        {R"({"cmd":"c","k":1})", [&](auto& a) { (void)a.string(k); }, R"(c: "k" must be a string.)"},
        {R"({"cmd":"c"})", [&](auto& a) { (void)a.required_string(k); }, R"(c requires "k".)"},
        {R"({"cmd":"c","k":" \n"})", [&](auto& a) { (void)a.required_string(k); }, R"(c: "k" is empty.)"},
        {R"({"cmd":"c","k":" \n"})", [&](auto& a) { EXPECT_EQ(a.required_string(k, true), " \n"); }, ""},
        {R"({"cmd":"c","k":"Main"})",
         [&](auto& a) {
             (void)a.one_of(k, {"main", "detached"});
         },
         "c: \"k\" is \u201CMain\u201D; it must be one of \"main\", \"detached\"."},
    };
    for (const ReaderCase& c : cases) {
        const VDLCommandArgs args = args_of(c.json);
        // The expected texts are decoded as UTF-8 because one of them holds curly quotes. The
        // arguments are built outside refusal_of(), so it sees just what the reader throws.
        EXPECT_EQ(refusal_of([&] { c.read(args); }), QString::fromUtf8(c.refusal)) << c.json;
    }
}

TEST(CommandArgs, UnknownKeysAreListedSortedAndNullStillCounts) {
    // "x" comes first in the JSON but "a" comes first in the message. "a" is listed although its
    // value is null, and "cmd" is not reported even though no key is allowed.
    EXPECT_EQ(refusal_of([] { args_of(R"({"cmd":"ping","x":1,"a":null})").check_unknown_keys({}); }),
              R"(ping: unknown argument "a", "x". It takes: none.)");
    EXPECT_EQ(refusal_of([] {
                  // Keys are compared with their case, so "Zguid" is unknown while "zguid" is
                  // allowed.
                  args_of(R"({"cmd":"star","Zguid":"A"})").check_unknown_keys({"zguid", "starred"});
              }),
              R"(star: unknown argument "Zguid". It takes: "zguid", "starred".)");
    EXPECT_EQ(refusal_of([] {
                  // "starred" is absent and that is no refusal: this check looks for keys too
                  // many, while required_string() deals with missing ones.
                  args_of(R"({"cmd":"star","zguid":"A"})").check_unknown_keys({"zguid", "starred"});
              }),
              "");
}

} // namespace

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/ExternalControl/VDLReferences.h"

namespace {

TEST(References, ColoursByCodeOrDisplayedNameInAnyCase) {
    const auto& colours = KLPColorsHelper::util_color_objects();
    // The test relies on the order of the list: yellow first and white last.
    const auto yellow = colours.front();
    // Three ways to the same object: the code with a capital, the code with blanks around it, and
    // the displayed name in capitals. Comparing with `yellow` itself shows that the shared colour
    // object is returned.
    for (const QString& text :
         {QStringLiteral("Yellow"), QStringLiteral("  yellow \n"), yellow->name().toUpper()})
        EXPECT_EQ(color_named(text, QStringLiteral("set_color")), yellow) << text.toStdString();
    EXPECT_EQ(color_named(QStringLiteral("white"), QStringLiteral("set_color")), colours.back());
}

TEST(References, AnUnknownColourListsTheCodesAndTakesTheTextLiterally) {
    // A text holding SQL stays a text: it only ever meets a comparison.
    EXPECT_EQ(
        refusal_of([] { (void)color_named(QStringLiteral("x' OR '1'='1"), QStringLiteral("list_notes")); }),
        "list_notes: \u201Cx' OR '1'='1\u201D is not a note colour. The colours are: yellow, red, orange, "
        "green, blue, cyan, magenta, purple, brown, black, white.");
}

} // namespace
