/*
 * Exercises the stored dictionary form of model objects and the routes back from it: the class
 * factory, property lists, keyed archives, cloning, and the fold and unfold helpers that write and
 * read single entries. The small classes at the top misreport or withhold something on purpose,
 * and their registrations decide which names the factory and the archiver will accept. Most tests
 * follow one path: build an object, take its form or archive it, load it again, then compare
 * class, uuid and form. Because the form's "class" entry decides what is made, a loaded object may
 * have another C++ type than the one that was stored.
 */
#include "Orvane/Core/Objects/KLPGenericObject.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeValues.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Platform/Foundation/TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// Counts the copies made of it.
class CountingObject : public KLPGenericObject {
public:
    QString class_name() const override { return QStringLiteral("CountingObject"); }
    // Runs on the source and receives the finished copy. The hook is const, so the fields it
    // records into have to be mutable.
    void oClonedEvent(const std::shared_ptr<KLPObject>& copy) const override {
        ++clones;
        last_copy = copy;
    }
    // The flag starts false and only this hook sets it, which lets a test tell an object that was
    // loaded from one built with make_shared.
    void deserializedObject() override { deserialized = true; }
    mutable int clones = 0;
    mutable std::shared_ptr<KLPObject> last_copy;
    bool deserialized = false;
};
// Registration happens during static initialisation, before any test body runs. The factory finds
// the class by this string, so it must match the "class" entry in the form.
const KLPModelClassRegistration<CountingObject> counting_registration(QStringLiteral("CountingObject"));

// An object the archiver knows that is not a model object.
class PlainObject : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("PlainObject"); }
    void encodeWithCoder(plat::Coder&) const override {}
    bool initWithCoder(plat::Coder&) override { return true; }
};
// Registered with the platform archiver but not as a model class. The name is therefore known, yet
// the model factory has to refuse it.
const plat::ClassRegistration<PlainObject> plain_registration(QStringLiteral("PlainObject"));

// A model object whose stored form claims another class.
class LiarObject : public KLPGenericObject {
public:
    QString class_name() const override { return QStringLiteral("LiarObject"); }
    // The object is archived as LiarObject while its form says PlainObject. The uuid and the
    // remaining entries stay those of the base form, so the class name is the only reason to
    // refuse it.
    plat::ValueMap okey_value() const override {
        plat::ValueMap form = KLPGenericObject::okey_value();
        form.insert("class", "PlainObject");
        return form;
    }
};
const KLPModelClassRegistration<LiarObject> liar_registration(QStringLiteral("LiarObject"));

// A model object whose stored form names another model class.
class TurncoatObject : public KLPGenericObject {
public:
    QString class_name() const override { return QStringLiteral("TurncoatObject"); }
    // Unlike LiarObject, this form names a class the factory can make, so loading succeeds and
    // gives a CountingObject that carries this object's uuid.
    plat::ValueMap okey_value() const override {
        plat::ValueMap form = KLPGenericObject::okey_value();
        form.insert("class", "CountingObject");
        return form;
    }
};
const KLPModelClassRegistration<TurncoatObject> turncoat_registration(QStringLiteral("TurncoatObject"));

// Tags whose stored forms differ from a plain tag's: one more key, or
// another class named in the form.
class WideTag : public KLPTagObject {
public:
    QString class_name() const override { return QStringLiteral("WideTag"); }
    // The form names the plain tag class, so a WideTag comes back as a KLPTagObject. The extra key
    // checks that reading a tag copes with entries a plain tag's form does not have.
    plat::ValueMap okey_value() const override {
        plat::ValueMap form = KLPTagObject::okey_value();
        form.insert("class", "KLPTagObject");
        form.insert("colour", "blue");
        return form;
    }
};
const KLPModelClassRegistration<WideTag> wide_tag_registration(QStringLiteral("WideTag"));
class TurncoatTag : public KLPTagObject {
public:
    QString class_name() const override { return QStringLiteral("TurncoatTag"); }
    // Loading this form gives an object that is not a tag at all, so a decoder that assumes a tag
    // because a tag was archived would return the wrong type.
    plat::ValueMap okey_value() const override {
        plat::ValueMap form = KLPTagObject::okey_value();
        form.insert("class", "CountingObject");
        return form;
    }
};
const KLPModelClassRegistration<TurncoatTag> turncoat_tag_registration(QStringLiteral("TurncoatTag"));

// Neither archivable nor a model object.
class Opaque : public plat::Object {
public:
    // Has a class name but no coding interface, which makes archiving it fail.
    QString class_name() const override { return QStringLiteral("Opaque"); }
};

} // namespace

TEST(KLPObjectTest, UuidAndClassAreAlwaysInTheForm) {
    auto object = std::make_shared<KLPGenericObject>();
    const QString uuid = object->ouuid();
    // Repeated calls must return the same uuid, since other objects find this one by it. With no
    // name set, oname() falls back to the uuid.
    EXPECT_TRUE(plat::is_canonical_uuid(uuid));
    EXPECT_EQ(object->ouuid(), uuid);
    EXPECT_EQ(object->oname(), uuid);

    ValueMap form = object->okey_value();
    EXPECT_EQ(form.value("uuid"), Value(uuid));
    EXPECT_EQ(form.value("class"), Value("KLPGenericObject"));
    EXPECT_FALSE(form.contains("name")) << "no name, no key";

    // QLatin1String("") gives a QString that is empty but not null. Only a null name leaves the
    // key out, so the two states stay distinct in the form.
    object->setName(QLatin1String(""));
    EXPECT_EQ(object->okey_value().value("name"), Value("")) << "an empty name is still a name";

    // A form read without a uuid makes one on demand.
    auto made = KLPObject::CreateObject(ValueMap{{"class", "KLPGenericObject"}});
    ASSERT_TRUE(made);
    EXPECT_TRUE(plat::is_canonical_uuid(made->ouuid()));

    object->createNewUuid();
    EXPECT_NE(object->ouuid(), uuid);
    // The text ends right after "name=" because the name was set to the empty string above.
    EXPECT_EQ(object->description(), "KLPGenericObject uuid=" + object->ouuid() + " name=");
}

TEST(KLPObjectTest, FactoryMakesOnlyRegisteredModelClasses) {
    struct Row {
        const char* what;
        // Held as a Value rather than a ValueMap so that the rows can also pass null and a bare
        // string to the factory.
        Value dict;
    } refused[] = {
        {"nothing", Value()},
        {"not a dictionary", Value("KLPTagObject")},
        {"empty", ValueMap{}},
        {"no class", ValueMap{{"uuid", "A"}, {"name", "x"}}},
        {"class not a string", ValueMap{{"class", 3}}},
        {"unknown class", ValueMap{{"class", "KLPNoSuchObject"}}},
        {"platform class that is no model object", ValueMap{{"class", "PlainObject"}}},
    };
    // A refusal is a null pointer, so the caller has to test the result before using it.
    for (const Row& row : refused)
        EXPECT_FALSE(KLPObject::CreateObject(row.dict)) << row.what;

    const QSet<QString> names = KLPObject::model_class_names();
    for (const char* name : {"KLPObject", "KLPGenericObject", "KLPInfoObject", "KLPPreferenceObject",
                             "KLPOutlineObject", "KLPTagObject"})
        EXPECT_TRUE(names.contains(name)) << name;
    // Being registered with the archiver does not put a class in this set. That matters because
    // the same set serves as the whitelist when archives are decoded.
    EXPECT_FALSE(names.contains("PlainObject"));

    // The stored class decides, and the new object is told it was loaded.
    auto made = KLPObject::CreateObject(ValueMap{{"class", "CountingObject"}, {"uuid", "U"}});
    // The cast shows that the object really has the registered C++ type and does not merely report
    // its name.
    auto counting = std::dynamic_pointer_cast<CountingObject>(made);
    ASSERT_TRUE(counting);
    EXPECT_TRUE(counting->deserialized);
    EXPECT_EQ(counting->ouuid(), "U");
}

TEST(KLPObjectTest, EveryModelClassRoundTripsThroughItsForm) {
    auto info = std::make_shared<KLPInfoObject>();
    info->setLocked(true);
    info->setLock_pass("ZW52ZWxvcGU=");
    info->setDoc_web_guid("page");

    auto pref = std::make_shared<KLPPreferenceObject>();
    pref->setColor_code("blue");
    // These channels are exact in binary and need at most two decimals, so neither floating point
    // nor decimal text can alter them on the round trip.
    pref->setColor(plat::Color::device_rgb(0.25, 0.5, 0.75, 1));
    // The half second is exact in a double, so the forms can be compared below without a
    // tolerance, and a date cut to whole seconds would show up.
    pref->setLast_edited_date(plat::Date(1'700'000'000.5));
    pref->setVersion(7);

    auto root = KLPOutlineObject::Root();
    auto heading = KLPOutlineObject::Object();
    heading->setName("Title");
    heading->setOutline_type(10);
    // The child makes the root's form nested, so the round trip also covers objects stored inside
    // objects.
    root->add_children(heading);

    auto base = std::make_shared<KLPObject>();
    auto generic = std::make_shared<KLPGenericObject>();
    generic->setName("g");

    // Held through the base pointer, so class_name() and okey_value() are reached by virtual
    // dispatch, as in code that does not know the concrete class.
    const std::shared_ptr<KLPObject> objects[] = {base, generic, info, pref, root, make_tag("#work", 3)};
    for (const auto& object : objects) {
        SCOPED_TRACE(object->class_name().toStdString());
        const ValueMap form = object->okey_value();
        // Through a property list and back, as the files hold it.
        auto plist = plat::property_list_data(form);
        ASSERT_OK(plist);
        auto read = plat::property_list_value(plist.value());
        ASSERT_OK(read);
        auto made = KLPObject::CreateObject(read.value());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->class_name(), object->class_name());
        EXPECT_EQ(made->ouuid(), object->ouuid());
        // Comparing whole forms catches a field lost on the way, which a match on class and uuid
        // alone would miss.
        EXPECT_EQ(Value(made->okey_value()), Value(form));
        EXPECT_TRUE(made->isEqual(object.get()));
    }
}

TEST(KLPObjectTest, CopiesAreSeparateEqualObjects) {
    auto source = std::make_shared<CountingObject>();
    source->setName("before");
    auto copy = std::dynamic_pointer_cast<CountingObject>(source->oClone());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    // A clone keeps the uuid, so it stands for the same stored object. Code that needs an
    // independent object has to call createNewUuid() on the copy.
    EXPECT_EQ(copy->ouuid(), source->ouuid());
    EXPECT_TRUE(copy->isEqual(source.get()));
    EXPECT_EQ(Value(copy), Value(source)) << "values compare model objects by uuid";
    EXPECT_EQ(source->clones, 1);
    EXPECT_EQ(source->last_copy, copy);

    // Changing the copy must not reach the source, which shows that the name is not shared between
    // them.
    copy->setName("after");
    EXPECT_EQ(source->name(), "before");

    auto other = std::make_shared<CountingObject>();
    // Filling takes over the uuid as well as the name, so the identity this object had before is
    // gone.
    other->ofill_from_object(*source);
    EXPECT_EQ(other->ouuid(), source->ouuid());
    EXPECT_EQ(other->name(), "before");

    EXPECT_FALSE(std::make_shared<KLPTagObject>()->isEqual(source.get()));
    // Comparing with null is allowed and simply gives false.
    EXPECT_FALSE(source->isEqual(nullptr));
}

TEST(KLPObjectTest, KeyedArchivesGiveBackEqualObjects) {
    auto t = make_tag("#home", 2);
    auto root = KLPOutlineObject::Root();
    root->add_children(KLPOutlineObject::Object());
    const ValueList list{Value(t), Value(root)};

    auto data = plat::archived_data(list);
    ASSERT_OK(data);
    // The decoder makes only classes named in this set, so the model class names have to be passed
    // for the tag and the outline object to be accepted.
    auto back = plat::unarchived_value(data.value(), KLPObject::model_class_names());
    ASSERT_OK(back);
    const ValueList objects = back.value().to_array();
    ASSERT_EQ(objects.size(), 2);
    auto t2 = objects[0].to_object_as<KLPTagObject>();
    ASSERT_TRUE(t2);
    // A different address shows that decoding built a new object, so the equality below rests on
    // content and not on identity.
    EXPECT_NE(t2.get(), t.get());
    EXPECT_EQ(t2->name(), "#home");
    EXPECT_EQ(t2->count(), 2);
    EXPECT_TRUE(t2->isEqual(t.get()));
    auto root2 = objects[1].to_object_as<KLPOutlineObject>();
    ASSERT_TRUE(root2);
    EXPECT_EQ(root2->childrens().size(), 1);

    // Decoding without the model classes in the whitelist refuses the archive.
    EXPECT_FALSE(plat::unarchived_value(data.value(), {}).ok());

    // Decoded objects are loaded and told so, whether the form names the
    // archived class or another model class (which the factory then makes).
    const auto counting = std::make_shared<CountingObject>();
    const auto turncoat = std::make_shared<TurncoatObject>();
    auto pair =
        plat::unarchived_value(plat::archived_data(ValueList{Value(counting), Value(turncoat)}).value(),
                               KLPObject::model_class_names());
    ASSERT_OK(pair);
    for (const Value& decoded : pair.value().to_array()) {
        // TurncoatObject does not derive from CountingObject, so this cast succeeds for the second
        // element only if the factory followed the form's class and not the archived one.
        const auto object = decoded.to_object_as<CountingObject>();
        ASSERT_TRUE(object);
        EXPECT_TRUE(object->deserialized);
        EXPECT_EQ(object->class_name(), "CountingObject");
    }
    EXPECT_EQ(pair.value().to_array()[0].to_object_as<KLPObject>()->ouuid(), counting->ouuid());
    // The class changed but the uuid did not, so references by uuid still find the object after
    // loading.
    EXPECT_EQ(pair.value().to_array()[1].to_object_as<KLPObject>()->ouuid(), turncoat->ouuid());

    // An archived form whose "class" names no model class is refused too.
    auto forged = plat::archived_data(Value(std::make_shared<LiarObject>()));
    // Writing the archive succeeds. The clash between the archived class and the form is found
    // only on reading, so a successful archive is no proof that it can be loaded.
    ASSERT_OK(forged);
    EXPECT_FALSE(plat::unarchived_value(forged.value(), KLPObject::model_class_names()).ok());
}

// Tags read straight from the archive come back as the class factory
// makes them from their stored form, whatever that form holds.
TEST(KLPObjectTest, ArchivedTagsLoadAsTheFactoryLoadsTheirForm) {
    auto unnamed = std::make_shared<KLPTagObject>();
    // A tag with no name and a negative count checks that a missing key stays missing and that the
    // sign is kept.
    unnamed->setCount(-4);
    auto wide = std::make_shared<WideTag>();
    wide->setName("#wide");
    wide->setCount(7);
    auto turncoat = std::make_shared<TurncoatTag>();
    turncoat->setName("#turncoat");
    // The second tag has a name outside ASCII and a count of 1LL << 40, which is 1099511627776 and
    // does not fit in 32 bits.
    const std::shared_ptr<KLPTagObject> tags[] = {make_tag("#home", 2), make_tag("#über", 1LL << 40), unnamed,
                                                  wide, turncoat};
    ValueList list;
    for (const auto& tag : tags)
        list.append(Value(tag));
    auto data = plat::archived_data(list);
    ASSERT_OK(data);
    auto back = plat::unarchived_value(data.value(), KLPObject::model_class_names());
    ASSERT_OK(back);
    const ValueList decoded = back.value().to_array();
    // Asserted before the loop because the loop indexes decoded by positions taken from tags.
    ASSERT_EQ(decoded.size(), std::size(tags));
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        SCOPED_TRACE(tags[i]->class_name().toStdString());
        // The reference result goes from form to factory without an archive in between, so a
        // difference below comes from the archive path.
        const auto expected = KLPObject::CreateObject(tags[i]->okey_value());
        // Read as the base type because the last element comes back as a CountingObject, for which
        // a cast to a tag would give null.
        const auto read = decoded[qsizetype(i)].to_object_as<KLPObject>();
        ASSERT_TRUE(expected && read);
        EXPECT_EQ(read->class_name(), expected->class_name());
        EXPECT_EQ(read->okey_value(), expected->okey_value());
        EXPECT_EQ(read->ouuid(), tags[i]->ouuid());
    }
    EXPECT_EQ(decoded[0].to_object_as<KLPTagObject>()->name(), "#home");
    EXPECT_EQ(decoded[1].to_object_as<KLPTagObject>()->count(), 1LL << 40);
    // The name must be null and not just empty, otherwise saving the loaded tag would add a "name"
    // key that the original form did not have.
    EXPECT_TRUE(decoded[2].to_object_as<KLPTagObject>()->name().isNull());
    EXPECT_EQ(decoded[3].to_object_as<KLPObject>()->class_name(), "KLPTagObject");
    EXPECT_EQ(decoded[4].to_object_as<KLPObject>()->class_name(), "CountingObject");
    EXPECT_TRUE(decoded[4].to_object_as<CountingObject>()->deserialized);
}

TEST(KLPObjectTest, FoldingRules) {
    KLPObject o;
    ValueMap dict;
    // Folding a null value or a null string adds no key, so absence is how a form records "not
    // set".
    o.fold_object(Value(), "null", dict);
    o.fold_object(QString(), "null string", dict);
    EXPECT_TRUE(dict.isEmpty());

    const plat::Date when(1'234'567'890.123456);
    o.fold_object(when, "date", dict);
    EXPECT_TRUE(dict.value("date").is_real());
    // Exact equality is meant here: the date is stored as a real number, so its fraction is not
    // rounded to whole seconds.
    EXPECT_EQ(o.unfold_date("date", dict), when);
    EXPECT_EQ(o.unfold_date("missing", dict), std::nullopt);

    o.fold_color(plat::Color::device_rgb(0.123456, 0.5, 1, 0.25), "color", dict);
    // Each channel is written with six decimals and joined by semicolons, so 1 becomes "1.000000"
    // and 0.25 becomes "0.250000".
    EXPECT_EQ(dict.value("color"), Value("0.123456;0.500000;1.000000;0.250000"));
    const plat::Rgba c = o.unfold_color_obj("color", dict).rgba().value();
    // The tolerance is half a unit in the sixth decimal, the largest error that rounding to six
    // decimals can bring in.
    EXPECT_NEAR(c.red, 0.123456, 5e-7);
    EXPECT_NEAR(c.alpha, 0.25, 5e-7);
    // A colour wrapped in a Value folds to the same text as one passed to fold_color, so either
    // call may write an entry that unfold_color_obj reads.
    o.fold_object(plat::color_value(plat::Color::device_rgb(0.123456, 0.5, 1, 0.25)), "color object", dict);
    EXPECT_EQ(dict.value("color object"), dict.value("color"));
    o.fold_color(std::nullopt, "no color", dict);
    EXPECT_FALSE(dict.contains("no color"));
    // Three channels where four are needed. An unreadable colour and a missing one both unfold to
    // black, so a caller cannot tell them apart from the result.
    dict.insert("bad color", "1;0;0");
    for (const char* key : {"bad color", "missing"})
        EXPECT_EQ(o.unfold_color_obj(key, dict), plat::Color::named(plat::NamedColor::Black)) << key;

    // Lists of model objects fold to their forms and come back as objects.
    o.fold_object(ValueList{Value(make_tag("#a")), Value(make_tag("#b"))}, "tags", dict);
    const ValueList forms = dict.value("tags").to_array();
    ASSERT_EQ(forms.size(), 2);
    EXPECT_EQ(forms[1].value("name"), Value("#b"));
    const ValueList tags = o.unfold_klp_obj("tags", dict).to_array();
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0].to_object_as<KLPTagObject>()->name(), "#a");

    // Elements that are not model objects pass through folding unchanged, so the list is stored as
    // it was given.
    o.fold_object(ValueList{"x", "y"}, "strings", dict);
    EXPECT_EQ(dict.value("strings"), Value(ValueList{"x", "y"}));
    o.fold_object(Value(make_tag("#one")), "one", dict);
    EXPECT_EQ(dict.value("one").value("class"), Value("KLPTagObject"));
    EXPECT_EQ(o.unfold_klp_obj("one", dict).to_object_as<KLPTagObject>()->name(), "#one");

    // Unfolding a mixed list keeps objects, rebuilds forms, drops the rest.
    auto present = make_tag("#present");
    dict.insert("mixed", ValueList{Value(present), make_tag("#form")->okey_value(),
                                   ValueMap{{"class", "Nope"}}, "text"});
    const ValueList mixed = o.unfold_klp_obj("mixed", dict).to_array();
    // Two of the four elements survive: the object and the tag's form. The unknown class and the
    // text are dropped without leaving null entries, so positions can shift.
    ASSERT_EQ(mixed.size(), 2);
    // The same pointer comes back, so an element that is already an object is not copied.
    EXPECT_EQ(mixed[0].to_object().get(), present.get());
    EXPECT_EQ(mixed[1].to_object_as<KLPTagObject>()->name(), "#form");

    dict.insert("refused", ValueMap{{"class", "Nope"}});
    EXPECT_TRUE(o.unfold_klp_obj("refused", dict).is_null());
    EXPECT_TRUE(o.unfold_klp_obj("missing", dict).is_null());
    // A list with nothing usable gives an empty list, whereas a single refused form gives null.
    EXPECT_EQ(o.unfold_klp_obj("strings", dict), Value(ValueList{})) << "unfolding keeps model objects only";
}

TEST(KLPObjectTest, Base64ArchivedValues) {
    // Has to exist before the calls below so that it catches their warnings.
    LogCapture log;
    KLPObject o;
    ValueMap dict;
    o.fold_archive_object(Value(make_tag("#kept", 4)), "archived", dict);
    o.fold_archive_object(Value(), "nothing", dict);
    EXPECT_FALSE(dict.contains("nothing"));
    const QString text = dict.value("archived").to_string();
    // The text must be one unbroken line, without the line breaks some base64 encoders insert.
    EXPECT_FALSE(text.contains('\n'));
    auto back = o.unfold_unarchive_object("archived", dict).to_object_as<KLPTagObject>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 4);

    dict.insert("empty", "");
    EXPECT_TRUE(o.unfold_unarchive_object("empty", dict).is_null());
    EXPECT_TRUE(o.unfold_unarchive_object("missing", dict).is_null());
    // An empty or missing entry counts as "no value" and stays quiet. This is checked before the
    // failing inputs below, because the captured log keeps growing.
    EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char(10)).toStdString();

    // The percent sign is outside the base64 alphabet, so this input fails at the first stage,
    // before any archive is read.
    dict.insert("not base64", "%%%");
    EXPECT_TRUE(o.unfold_unarchive_object("not base64", dict).is_null());
    EXPECT_TRUE(log.contains("cannot initWithBase64EncodedString", KLPLogFlagWarning));

    // This one is valid base64 whose bytes are no archive, so it passes the first stage and fails
    // at the second, with its own message.
    dict.insert("not an archive", plat::base64_encoded("plain bytes"));
    EXPECT_TRUE(o.unfold_unarchive_object("not an archive", dict).is_null());
    EXPECT_TRUE(log.contains("cannot unarchiveObjectWithData", KLPLogFlagWarning));

    o.fold_archive_object(Value(std::make_shared<Opaque>()), "opaque", dict);
    // A failed archive adds no key, so a later unfold sees a missing entry and not a damaged one.
    EXPECT_FALSE(dict.contains("opaque"));
    EXPECT_TRUE(log.contains("cannot archivedDataWithRootObject", KLPLogFlagWarning));
}
