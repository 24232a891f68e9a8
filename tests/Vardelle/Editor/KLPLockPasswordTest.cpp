// The stored form of lock passwords: what each kind of stored value matches.

#include "Vardelle/Editor/KLPLockPassword.h"
#include "Orvane/Core/Export/KLPLockUtilities.h"

#include <gtest/gtest.h>

namespace {

// The work factor is static and outlives a test, hence the reset: 0 brings back
// default_iterations.
class LockPasswordTest : public ::testing::Test {
protected:
    void SetUp() override { KLPLockPassword::set_iterations_for_testing(1000); }
    void TearDown() override { KLPLockPassword::set_iterations_for_testing(0); }
};

TEST_F(LockPasswordTest, EachStoredFormMatchesExactlyItsPassword) {
    EXPECT_EQ(KLPLockPassword::iterations(), 1000);
    // Wraps the text in the envelope that util_unpass opens, so a row can hold contents that
    // stored_form does not write here, such as a bare password.
    const auto sealed = [](const QString& text) { return KLPLockUtilities::util_pass(text).value_or(""); };
    struct Row {
        const char* name;
        QString stored;
        KLPLockVerifier::Form form;
        QString right; // empty: nothing matches
    };
    const Row rows[] = {
        {"hashed", KLPLockPassword::stored_form("Pässwörd 1").value_or(""), KLPLockVerifier::Form::Hashed,
         "Pässwörd 1"},
        {"older build: the password itself", sealed("Pässwörd 1"), KLPLockVerifier::Form::Legacy,
         "Pässwörd 1"},
        {"none stored", "", KLPLockVerifier::Form::None, ""},
        {"not an envelope", "bm90IGFuIGVudmVsb3Bl", KLPLockVerifier::Form::None, ""},
        {"a hash with a cut digest", sealed("pbkdf2-sha256$1000$c2FsdHNhbHRzYWx0c2FsdA==$AAAA"),
         KLPLockVerifier::Form::None, ""},
        {"a work factor past the cap",
         sealed("pbkdf2-sha256$99999999$c2FsdHNhbHRzYWx0c2FsdA==$" + QString(44, u'A')),
         KLPLockVerifier::Form::None, ""},
    };
    for (const Row& row : rows) {
        const KLPLockVerifier verifier = KLPLockVerifier::from_stored(row.stored);
        EXPECT_EQ(verifier.form(), row.form) << row.name;
        if (!row.right.isEmpty()) {
            EXPECT_TRUE(verifier.matches(row.right)) << row.name;
        }
        // Case, a trailing space and a missing ending all count, and the stored value itself must
        // not open the lock. Rows of form None face the same list, so an empty guess has to fail
        // even where the stored value is empty.
        for (const QString& wrong : {QString(), QStringLiteral("pässwörd 1"), QStringLiteral("Pässwörd 1 "),
                                     QStringLiteral("Pässwörd"), row.stored})
            EXPECT_FALSE(verifier.matches(wrong)) << row.name << ": " << wrong.toStdString();
    }
}

TEST_F(LockPasswordTest, AHashKeepsItsOwnWorkFactor) {
    const QString stored = KLPLockPassword::stored_form("pw").value_or("");
    // The count changes after the password was stored. The match still has to succeed, because the
    // hash carries its own 1000 in its second field, while a password stored from here on gets
    // 2000.
    KLPLockPassword::set_iterations_for_testing(2000);
    EXPECT_TRUE(KLPLockVerifier::from_stored(stored).matches("pw"));
    EXPECT_TRUE(KLPLockUtilities::util_unpass(*KLPLockPassword::stored_form("pw"))
                    ->startsWith("pbkdf2-sha256$2000$"));
    KLPLockPassword::set_iterations_for_testing(0);
    EXPECT_EQ(KLPLockPassword::iterations(), KLPLockPassword::default_iterations);
}

} // namespace
